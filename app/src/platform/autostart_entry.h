#pragma once

#include "platform/run_value.h"

#include <optional>
#include <string>
#include <string_view>

namespace telvora {

// The Exec value of a desktop entry that runs the command text: the path between the command's
// outer quotes escaped as a quoted argument, "%" doubled, then escaped as a desktop-entry string.
std::string desktopExecValue(const std::string& command);

// The command text that an Exec value carries, undoing both escapes; none when it is malformed.
std::optional<std::string> commandFromDesktopExec(std::string_view value);

// Linux's place for the command that starts the program at login: an XDG autostart entry.
class AutostartEntry : public RunValue {
public:
    explicit AutostartEntry(std::string path);

    // "<config home>/autostart/telvora.desktop" for the current user.
    static std::string defaultPath();

    std::optional<std::string> read() override;
    void write(const std::string& command) override;
    void remove() override;

private:
    std::string path_;
};

} // namespace telvora
