#pragma once

#include "host/windows/app_engine_win.h"
#include "host/windows/win32_window_win.h"

#include <memory>
#include <string_view>

namespace telvora::host {

// The program's one window: it carries the application library's content and the host's half
// of the system channel, hides on the close box and closes for good only on a quit request or
// at the end of the Windows session.
class HostWindow : public Win32Window {
public:
    HostWindow(HostProject project, bool startHidden);
    ~HostWindow() override;

    // Calls the method on the application without waiting for an answer; nothing once the
    // channel is gone.
    void SendSystemEvent(std::string_view name);

    // Why the window could not be opened with its content, once Open has failed.
    StartFailure OpenFailure() const;

protected:
    LRESULT MessageHandler(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
    bool AfterCreate() override;
    void BeforeDestroy() override;

private:
    void bringToFront();
    void requestQuit();
    // Ends the application library: it finishes a print in flight, then closes its screens.
    void stopEngine();
    void handleSystemCall(const HostMessenger::Bytes& message, const HostMessenger::Answer& answer);

    HostProject project_;
    bool startHidden_;
    bool quittingRequested_ = false;
    bool sessionNotificationsRegistered_ = false;
    std::unique_ptr<AppEngine> engine_;
    bool systemChannelOpen_ = false;
    std::optional<StartFailure> engineFailure_;
};

} // namespace telvora::host
