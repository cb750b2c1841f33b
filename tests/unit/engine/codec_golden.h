#pragma once

// Messages in their exact wire form, checked by the Linux tests and by the same checks built
// with mingw and run under wine, so both hosts' compilers agree on every byte.

#include "engine/method_codec.h"

#include <string>
#include <vector>

namespace telvora::engine::codec::golden {

struct Case {
    const char* name;
    Bytes bytes;
    MethodCall call;
};

inline Bytes text(const std::string& s) {
    Bytes b = {std::uint8_t(s.size()), 0, 0, 0};
    b.insert(b.end(), s.begin(), s.end());
    return b;
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

inline std::vector<Case> calls() {
    return {
        {"no argument", cat({text("showWindow"), {0}}), {"showWindow", {}}},
        {"map of texts, keys ascending",
         cat({text("notify"),
              {7, 2, 0, 0, 0},
              text("body"),
              {5},
              text("b\xE2\x80\x94"),
              text("title"),
              {5},
              text("T")}),
         {"notify", Value::Map{{"title", "T"}, {"body", "b\xE2\x80\x94"}}}},
        {"scalars in a list",
         cat({text("x"), {6, 5,    0,    0,    0,                            //
                          3, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, // -2
                          4, 0,    0,    0,    0,    0,    0,    0xF8, 0x3F, // 1.5
                          2, 1,    0}}),
         {"x", Value::List{std::int64_t(-2), 1.5, true, false, nullptr}}},
    };
}

inline Bytes errorAnswerBytes() {
    return cat({{1}, text("E"), text("bad"), {3, 7, 0, 0, 0, 0, 0, 0, 0}});
}

} // namespace telvora::engine::codec::golden
