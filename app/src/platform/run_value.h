#pragma once

#include <optional>
#include <string>

namespace telvora {

// Where the platform keeps the command that starts the program at login: the user's Run value
// on Windows, an autostart entry on Linux. Texts are UTF-8. Failures are not reported: the next
// read shows what the platform holds.
class RunValue {
public:
    virtual ~RunValue() = default;
    virtual std::optional<std::string> read() = 0;
    virtual void write(const std::string& command) = 0;
    virtual void remove() = 0;
};

} // namespace telvora
