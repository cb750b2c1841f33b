/*
 * Builds the User-Agent text from the program's version, the operating system's name and the
 * number cut out of its version text.
 */
#include "config/user_agent.h"

namespace telvora {

namespace {
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
} // namespace

std::string parseOsVersion(std::string_view text) {
    // The first digit decides: the function returns from that match and never looks for a longer
    // one later. "6.1.0-18-amd64" gives "6.1.0" because the dash ends the run, and "build 7 of
    // 10.2" gives "7".
    for (std::size_t start = 0; start < text.size(); ++start) {
        if (!isDigit(text[start]))
            continue;
        std::size_t end = start;
        while (end < text.size() && isDigit(text[end]))
            ++end;
        // Extend by ".digits" groups; a dot without digits after it ends the match before it.
        while (end + 1 < text.size() && text[end] == '.' && isDigit(text[end + 1])) {
            end += 1;
            while (end < text.size() && isDigit(text[end]))
                ++end;
        }
        return std::string(text.substr(start, end - start));
    }
    return "unknown";
}

std::string userAgentFor(const OsIdentity& os) {
    std::string value = "Telvora-Desktop/";
    value += appVersion;
    value += " (";
    value += os.name;
    value += " ";
    value += parseOsVersion(os.versionText);
    value += ")";
    return value;
}

std::string desktopUserAgent() {
    return userAgentFor(currentOsIdentity());
}

} // namespace telvora
