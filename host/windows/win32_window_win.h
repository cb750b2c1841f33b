#pragma once

#include <windows.h>

#include <string>

namespace telvora::host {

// A top-level window that does the generic Win32 work: class registration, creation scaled to
// the monitor's DPI, the title bar following the user's light or dark choice, and one child
// window that fills the client area.
class Win32Window {
public:
    Win32Window();
    virtual ~Win32Window();
    Win32Window(const Win32Window&) = delete;
    Win32Window& operator=(const Win32Window&) = delete;

    // Creates the window, invisible, at the origin and size given in 96-per-inch pixels, made
    // smaller and moved where needed to lie within the work area of its monitor.
    bool Open(const std::wstring& title, POINT origin, SIZE size);
    // The system's error when Open could not create the window; 0 otherwise.
    DWORD CreateError() const { return createError_; }
    void ShowNormal();
    void Destroy();

    void SetEndLoopOnDestroy(bool endLoop) { endLoopOnDestroy_ = endLoop; }
    void AttachContent(HWND content);

    HWND GetHandle() const { return window_; }
    RECT GetClientArea() const;

protected:
    virtual LRESULT MessageHandler(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    virtual bool AfterCreate() { return true; }
    virtual void BeforeDestroy() {}

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static void registerClass();
    static void unregisterClass();
    void applyTitleBarTheme();

    HWND window_ = nullptr;
    HWND content_ = nullptr;
    bool endLoopOnDestroy_ = false;
    DWORD createError_ = 0;

    static int liveWindows_;
    static bool classRegistered_;
};

} // namespace telvora::host
