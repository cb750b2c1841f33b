#pragma once

#include <string>
#include <string_view>

namespace telvora {

inline constexpr std::string_view appVersion = "1.0.1";

// The operating system as the User-Agent names it: "Linux" or "Windows", and the platform's own
// version text from which parseOsVersion takes the number.
struct OsIdentity {
    std::string name;
    std::string versionText;
};

OsIdentity currentOsIdentity();

// The first version number in a version text: a dotted run of numbers where one starts, else a
// single number; "unknown" when the text holds no digit.
std::string parseOsVersion(std::string_view text);

// "Telvora-Desktop/1.0.1 (<os name> <version>)" for the given operating system.
std::string userAgentFor(const OsIdentity& os);

// The User-Agent of every request this program sends.
std::string desktopUserAgent();

} // namespace telvora
