/*
 * Turns name/value pairs into form-encoded text and back, and escapes single URI components. Both
 * encoders walk the bytes and either copy one or pass it to the same escaper; they differ in which
 * bytes they keep and in how they write a space. Decoding splits on "&" and "=" before it
 * unescapes, so an escaped separator stays part of its name or value.
 */
#include "common/url_encoding.h"

namespace telvora {

namespace {

constexpr char hexDigits[] = "0123456789ABCDEF";

// Fixed ASCII ranges, unlike std::isalnum, whose answer depends on the C locale. Bytes from 0x80
// up never match, so UTF-8 sequences are escaped byte by byte.
bool isAlnum(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The byte has to be unsigned, because a negative char would index before the table. For 0xC3 the
// high half is 12 and the low half 3, which gives "%C3".
void appendEscaped(std::string& out, unsigned char c) {
    out += '%';
    out += hexDigits[c >> 4];
    out += hexDigits[c & 0xF];
}

void appendFormPart(std::string& out, std::string_view text) {
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (isAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~')
            out += ch;
        else if (c == ' ')
            out += '+';
        else
            appendEscaped(out, c);
    }
}

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::optional<std::string> decodeFormPart(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%') {
            // Both hex digits must be present: "%4" has size 2, so at i = 0 the test 2 >= 2
            // rejects it, while "%41" passes.
            if (i + 2 >= text.size())
                return std::nullopt;
            const int hi = hexValue(text[i + 1]);
            const int lo = hexValue(text[i + 2]);
            if (hi < 0 || lo < 0)
                return std::nullopt;
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace

std::string formEncode(const FormPairs& pairs) {
    std::string out;
    for (const auto& [name, value] : pairs) {
        // A pair writes at least its "=", so out is no longer empty after the first one, even if
        // its name and value both are.
        if (!out.empty())
            out += '&';
        appendFormPart(out, name);
        out += '=';
        appendFormPart(out, value);
    }
    return out;
}

std::optional<FormPairs> formDecode(std::string_view text) {
    FormPairs pairs;
    std::size_t start = 0;
    // The last piece sets start to size + 1, which ends the loop. Text ending in "&" brings start
    // to exactly size and yields one more empty piece, which is skipped.
    while (start <= text.size()) {
        std::size_t end = text.find('&', start);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view piece = text.substr(start, end - start);
        if (!piece.empty()) {
            const std::size_t eq = piece.find('=');
            // Only the first "=" splits, so "a=b=c" is the name "a" with the value "b=c". Without
            // one, eq is npos and the whole piece is the name.
            auto name = decodeFormPart(piece.substr(0, eq));
            auto value = eq == std::string_view::npos ? std::optional<std::string>("")
                                                      : decodeFormPart(piece.substr(eq + 1));
            if (!name || !value)
                return std::nullopt;
            pairs.emplace_back(std::move(*name), std::move(*value));
        }
        start = end + 1;
    }
    return pairs;
}

std::string encodeUriComponent(std::string_view text) {
    std::string out;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (isAlnum(c) || c == '-' || c == '_' || c == '.' || c == '!' || c == '~' || c == '*' ||
            c == '\'' || c == '(' || c == ')')
            out += ch;
        else
            appendEscaped(out, c);
    }
    return out;
}

std::optional<std::string> pathSegment(std::string_view text) {
    // Addresses drop or resolve these (a percent-encoded dot is still a dot), so no escaping can
    // make them name a resource of their own.
    if (text.empty() || text == "." || text == "..")
        return std::nullopt;
    return encodeUriComponent(text);
}

std::optional<std::string> formValue(const FormPairs& pairs, std::string_view name) {
    for (const auto& [n, v] : pairs) {
        if (n == name)
            return v;
    }
    return std::nullopt;
}

} // namespace telvora
