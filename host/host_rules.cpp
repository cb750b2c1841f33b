/*
 * Turns raw values from the platform into plain answers: UTF-16 into UTF-8, message codes into
 * channel method names, a theme value into a dark or light choice, a window box into one that
 * fits. The functions keep no state between calls, so they can be used in any order. Codes without
 * a known meaning give an empty optional, which tells the caller to send nothing.
 */
#include "host/host_rules.h"

#include <algorithm>

namespace telvora::host {

namespace {

constexpr std::uint64_t powerSuspend = 4;          // PBT_APMSUSPEND
constexpr std::uint64_t powerResumeAutomatic = 18; // PBT_APMRESUMEAUTOMATIC
constexpr std::uint64_t sessionLock = 7;           // WTS_SESSION_LOCK
constexpr std::uint64_t sessionUnlock = 8;         // WTS_SESSION_UNLOCK

bool isHighSurrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool isLowSurrogate(char16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// The lead byte's high bits give the length of the sequence, and each later byte carries six bits.
// For example, U+20AC takes the three-byte branch and becomes E2 82 AC. The caller must not pass a
// lone surrogate, since nothing here refuses one.
void appendUtf8(std::string& out, char32_t codePoint) {
    if (codePoint < 0x80) {
        out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        out += static_cast<char>(0xC0 | (codePoint >> 6));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        out += static_cast<char>(0xE0 | (codePoint >> 12));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (codePoint >> 18));
        out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

} // namespace

bool startsHidden(const std::vector<std::string>& arguments) {
    return std::find(arguments.begin(), arguments.end(), backgroundArgument) != arguments.end();
}

std::string utf8FromUtf16(std::u16string_view text) {
    if (text.size() > maxArgumentLength) {
        // Reading text[length] below is within bounds because the text is longer than the limit
        // here. The cut comes before the conversion, so invalid units beyond it do not make the
        // result empty.
        std::size_t length = maxArgumentLength;
        // Cutting between the halves of a pair would make valid text invalid.
        if (isHighSurrogate(text[length - 1]) && isLowSurrogate(text[length]))
            --length;
        text = text.substr(0, length);
    }
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        if (isHighSurrogate(unit)) {
            if (i + 1 == text.size() || !isLowSurrogate(text[i + 1]))
                return {};
            const char16_t low = text[++i];
            // The pair's two ten-bit halves are joined above 0x10000. D83D DE00 gives 0x10000 +
            // (0x3D << 10) + 0x200 = 0x1F600. The increment above has already consumed the low
            // half.
            appendUtf8(out, 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(low) - 0xDC00));
        } else if (isLowSurrogate(unit)) {
            // A low half met here has no high half before it, because the branch above steps over
            // paired ones.
            return {};
        } else {
            appendUtf8(out, unit);
        }
    }
    return out;
}

std::optional<std::string_view> powerBroadcastEvent(std::uint64_t wParam) {
    if (wParam == powerSuspend)
        return "sleep";
    if (wParam == powerResumeAutomatic)
        return "wake";
    return std::nullopt;
}

std::optional<std::string_view> sessionChangeEvent(std::uint64_t wParam) {
    if (wParam == sessionLock)
        return "locked";
    if (wParam == sessionUnlock)
        return "unlocked";
    return std::nullopt;
}

std::optional<bool> darkTitleBar(std::optional<std::uint32_t> appsUseLightTheme) {
    if (!appsUseLightTheme)
        return std::nullopt;
    // Zero means dark; any other number counts as light.
    return *appsUseLightTheme == 0;
}

HostMethod hostMethodFor(std::string_view method) {
    if (method == "showWindow")
        return HostMethod::showWindow;
    if (method == "quit")
        return HostMethod::quit;
    return HostMethod::notImplemented;
}

// The size is reduced first: std::clamp needs its lower bound not to exceed its upper one, which
// holds once the box is no wider or higher than the area. In an area from 0 to 1920, a box 800
// wide at x = 1800 moves to 1120.
WindowBox fitInto(WindowBox box, const WindowBox& area) {
    box.width = std::min(box.width, area.width);
    box.height = std::min(box.height, area.height);
    box.x = std::clamp(box.x, area.x, area.x + area.width - box.width);
    box.y = std::clamp(box.y, area.y, area.y + area.height - box.height);
    return box;
}

std::string startFailureText(std::string_view what, std::string_view systemReason) {
    std::string text(what);
    if (!systemReason.empty())
        text += "\n\nWindows says: " + std::string(systemReason);
    text += "\n\nReinstall Telvora Connect to put its files back, then start it from the Start "
            "menu.";
    return text;
}

} // namespace telvora::host
