#include "host/windows/host_window_win.h"

#include "engine/method_codec.h"
#include "host/host_rules.h"
#include "host/windows/instance_messages_win.h"

#include <wtsapi32.h>

#include <utility>

namespace telvora::host {

namespace codec = engine::codec;

namespace {

// Posted once the library's content is in place: the window then has something to show.
constexpr UINT firstFrameMessage = WM_APP + 2;

constexpr const wchar_t* shutdownBlockReason = L"Sending a fax to the printer";

bool isRegistered(UINT message, UINT registered) {
    return registered != 0 && message == registered;
}

} // namespace

HostWindow::HostWindow(HostProject project, bool startHidden)
    : project_(std::move(project)), startHidden_(startHidden) {}

// The window goes while this object is still whole, so that BeforeDestroy reaches this class.
HostWindow::~HostWindow() {
    Destroy();
}

void HostWindow::SendSystemEvent(std::string_view name) {
    if (!engine_ || !systemChannelOpen_)
        return;
    engine_->messenger().send(std::string(systemChannel),
                              codec::encodeMethodCall({std::string(name), codec::Value()}));
}

bool HostWindow::AfterCreate() {
    if (!Win32Window::AfterCreate())
        return false;
    StartFailure failure;
    engine_ = AppEngine::start(
        project_, GetHandle(), [this](HWND content) { AttachContent(content); }, failure);
    if (!engine_) {
        engineFailure_ = std::move(failure);
        return false;
    }
    engine_->messenger().setHandler(
        std::string(systemChannel),
        [this](const HostMessenger::Bytes& message, const HostMessenger::Answer& answer) {
            handleSystemCall(message, answer);
        });
    systemChannelOpen_ = true;
    sessionNotificationsRegistered_ =
        ::WTSRegisterSessionNotification(GetHandle(), NOTIFY_FOR_THIS_SESSION) != FALSE;
    ::PostMessageW(GetHandle(), firstFrameMessage, 0, 0);
    return true;
}

StartFailure HostWindow::OpenFailure() const {
    if (engineFailure_)
        return *engineFailure_;
    return {"Telvora Connect could not open its window.", CreateError()};
}

void HostWindow::BeforeDestroy() {
    stopEngine();
    Win32Window::BeforeDestroy();
}

void HostWindow::stopEngine() {
    if (engine_)
        engine_->messenger().setHandler(std::string(systemChannel), {});
    systemChannelOpen_ = false;
    // The library lets a print in flight finish here, while the window is still whole.
    engine_.reset();
}

void HostWindow::handleSystemCall(const HostMessenger::Bytes& message,
                                  const HostMessenger::Answer& answer) {
    const std::optional<codec::MethodCall> call =
        codec::decodeMethodCall(message.data(), message.size());
    if (!call) {
        answer(codec::encodeResult(
            codec::MethodResult::error("malformed", "The call could not be read.")));
        return;
    }
    switch (hostMethodFor(call->method)) {
    case HostMethod::showWindow:
        bringToFront();
        answer(codec::encodeResult(codec::MethodResult::success()));
        return;
    case HostMethod::quit:
        // The answer goes out first, so the application hears it before the program ends.
        answer(codec::encodeResult(codec::MethodResult::success()));
        requestQuit();
        return;
    case HostMethod::notImplemented:
        answer(codec::encodeResult(codec::MethodResult::notImplemented()));
        return;
    }
}

void HostWindow::bringToFront() {
    HWND window = GetHandle();
    if (!window)
        return;
    ::ShowWindow(window, ::IsIconic(window) ? SW_RESTORE : SW_SHOW);
    ::SetForegroundWindow(window);
}

void HostWindow::requestQuit() {
    quittingRequested_ = true;
    ::PostMessageW(GetHandle(), WM_CLOSE, 0, 0);
}

LRESULT HostWindow::MessageHandler(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (isRegistered(message, showMessage())) {
        bringToFront();
        return 0;
    }
    if (isRegistered(message, quitMessage())) {
        requestQuit();
        return 0;
    }
    switch (message) {
    case firstFrameMessage:
        if (!startHidden_)
            ShowNormal();
        return 0;
    case WM_DESTROY:
        if (sessionNotificationsRegistered_)
            ::WTSUnRegisterSessionNotification(window);
        sessionNotificationsRegistered_ = false;
        break;
    case WM_CLOSE:
        if (!quittingRequested_) {
            // The program keeps running in the tray.
            ::ShowWindow(window, SW_HIDE);
            return 0;
        }
        stopEngine();
        break;
    case WM_QUERYENDSESSION:
        quittingRequested_ = true;
        // Shown by Windows only if the end of the session has to wait for this program, which
        // happens only while a fax is on its way to the printer.
        ::ShutdownBlockReasonCreate(window, shutdownBlockReason);
        return TRUE;
    case WM_ENDSESSION:
        if (wParam) {
            stopEngine();
            Destroy();
        } else {
            quittingRequested_ = false; // someone cancelled the log-off
            ::ShutdownBlockReasonDestroy(window);
        }
        return 0;
    case WM_POWERBROADCAST:
        if (const auto event = powerBroadcastEvent(wParam))
            SendSystemEvent(*event);
        break;
    case WM_WTSSESSION_CHANGE:
        if (const auto event = sessionChangeEvent(wParam))
            SendSystemEvent(*event);
        break;
    default:
        break;
    }
    return Win32Window::MessageHandler(window, message, wParam, lParam);
}

} // namespace telvora::host
