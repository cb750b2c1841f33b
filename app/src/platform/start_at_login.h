#pragma once

#include "platform/login_item.h"
#include "platform/run_value.h"

#include <memory>
#include <string>

namespace telvora {

// "<exe>" --background, the command that starts the program hidden.
std::string loginCommand(const std::string& executablePath);

// A stored command counts as this program's when it equals the command once white space around
// it is dropped and letter case is ignored.
bool isSameLoginCommand(const std::string& stored, const std::string& command);

// Registers the running program to start at login through the platform's run value.
class StartAtLogin {
public:
    StartAtLogin(std::unique_ptr<RunValue> value, std::string executablePath);

    std::string command() const { return loginCommand(executablePath_); }
    QCoro::Task<bool> isEnabled();
    QCoro::Task<void> setEnabled(bool enabled);

private:
    std::unique_ptr<RunValue> value_;
    std::string executablePath_;
};

// The login item over StartAtLogin; the same on every platform, whatever run value it is given.
class WindowsLoginItem : public LoginItem {
public:
    explicit WindowsLoginItem(StartAtLogin startAtLogin);

    QCoro::Task<LoginItemStatus> status() override;
    QCoro::Task<LoginItemStatus> setEnabled(bool enabled) override;

private:
    StartAtLogin startAtLogin_;
};

} // namespace telvora
