#pragma once

// Shared pieces of the fuzz targets: the property check that stops a run, and the generator of
// inputs far beyond what the fuzzer's length limit lets it write by itself.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace telvora::fuzz {

// Stops the run like a sanitizer finding, so libFuzzer keeps the input that broke the property.
inline void check(bool holds, const char* property) {
    if (!holds) {
        std::fprintf(stderr, "property broken: %s\n", property);
        std::abort();
    }
}

inline std::string_view text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// An input that starts with the byte 0xFF is a recipe rather than text: the next two bytes give
// a depth (up to 262,140 levels), the fourth picks lists or objects, and the rest sits in the
// middle, closed again only when the fourth byte's high bit is clear. Anything else is itself.
// Ordinary inputs never start with 0xFF, which is no valid start of UTF-8 text.
inline std::string expandDeepNesting(const std::uint8_t* data, std::size_t size) {
    if (size < 4 || data[0] != 0xFF)
        return std::string(text(data, size));
    const std::size_t depth = (std::size_t(data[1]) | std::size_t(data[2]) << 8) * 4;
    const bool objects = data[3] & 1;
    const bool closed = !(data[3] & 0x80);
    std::string out;
    out.reserve(depth * (objects ? 6 : 2) + size);
    for (std::size_t i = 0; i < depth; ++i)
        out += objects ? "{\"a\":" : "[";
    out.append(text(data + 4, size - 4));
    if (closed)
        out.append(depth, objects ? '}' : ']');
    return out;
}

// The input repeated until it reaches `length` bytes: lines and documents past every size limit.
inline std::string repeatedTo(std::string_view piece, std::size_t length) {
    std::string out;
    if (piece.empty())
        return out;
    out.reserve(length + piece.size());
    while (out.size() < length)
        out.append(piece);
    return out;
}

} // namespace telvora::fuzz
