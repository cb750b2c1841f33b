/*
 * Turns start at login on by storing a command in the run value, and off by removing it. Nothing
 * is cached: each query reads the stored text again and compares it with the command built from
 * the executable path. The login item forwards here and maps the answer to a status.
 */
#include "platform/start_at_login.h"

#include <QString>

namespace telvora {

std::string loginCommand(const std::string& executablePath) {
    // The quotes keep a path with spaces in one piece when the command line is split.
    return "\"" + executablePath + "\" --background";
}

bool isSameLoginCommand(const std::string& stored, const std::string& command) {
    // Unicode-aware, as paths may hold any letter.
    return QString::fromStdString(stored).trimmed().toLower() ==
           QString::fromStdString(command).toLower();
}

StartAtLogin::StartAtLogin(std::unique_ptr<RunValue> value, std::string executablePath)
    : value_(std::move(value)), executablePath_(std::move(executablePath)) {}

QCoro::Task<bool> StartAtLogin::isEnabled() {
    const auto stored = value_->read();
    // A command stored for another path, say from before the program was moved, counts as off.
    co_return stored&& isSameLoginCommand(*stored, command());
}

QCoro::Task<void> StartAtLogin::setEnabled(bool enabled) {
    if (enabled)
        value_->write(command());
    else
        value_->remove();
    co_return;
}

WindowsLoginItem::WindowsLoginItem(StartAtLogin startAtLogin)
    : startAtLogin_(std::move(startAtLogin)) {}

QCoro::Task<LoginItemStatus> WindowsLoginItem::status() {
    const bool enabled = co_await startAtLogin_.isEnabled();
    co_return enabled ? LoginItemStatus::enabled : LoginItemStatus::notRegistered;
}

QCoro::Task<LoginItemStatus> WindowsLoginItem::setEnabled(bool enabled) {
    co_await startAtLogin_.setEnabled(enabled);
    // Read back instead of echoing the request, since a failed write is not reported.
    co_return co_await status();
}

} // namespace telvora
