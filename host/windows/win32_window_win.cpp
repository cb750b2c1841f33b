/*
 * Creates a top-level window sized for its monitor's DPI and routes its messages to the object
 * that owns it. Open registers the shared window class and creates the window; WindowProc stores
 * the object's pointer in it at WM_NCCREATE and from then on hands messages to the virtual
 * MessageHandler. AfterCreate runs once the window exists, BeforeDestroy during WM_DESTROY.
 * Attached content fills the client area and takes the focus. The window count and the class flag
 * are static and have no lock, so windows belong on one thread.
 */
#include "host/windows/win32_window_win.h"

#include "host/host_rules.h"
#include "host/windows/proc_address_win.h"
#include "host/windows/title_bar_theme_win.h"

namespace telvora::host {

namespace {

constexpr const wchar_t* windowClassName = L"TelvoraHostWindow";
constexpr WORD appIconResource = 101;
constexpr UINT defaultDpi = 96;

// Per-monitor DPI as the toolkit sees it: shcore's answer where Windows has it (8.1 and later),
// the screen's DPI otherwise.
UINT monitorDpi(HMONITOR monitor) {
    // Zero stands for no answer yet, so a missing shcore.dll, a missing function and a failed call
    // all lead to the screen's DPI below.
    UINT dpi = 0;
    if (HMODULE shcore = ::LoadLibraryW(L"shcore.dll")) {
        using GetDpiForMonitorFn = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
        auto getDpiForMonitor = procAddress<GetDpiForMonitorFn>(shcore, "GetDpiForMonitor");
        UINT dpiY = 0;
        if (getDpiForMonitor &&
            getDpiForMonitor(monitor, 0 /* MDT_EFFECTIVE_DPI */, &dpi, &dpiY) != S_OK)
            dpi = 0;
        ::FreeLibrary(shcore);
    }
    if (dpi == 0) {
        HDC screen = ::GetDC(nullptr);
        dpi = static_cast<UINT>(::GetDeviceCaps(screen, LOGPIXELSX));
        ::ReleaseDC(nullptr, screen);
    }
    return dpi == 0 ? defaultDpi : dpi;
}

// The fraction is cut off: at 120 DPI the scale is 1.25, so 800 becomes 1000 and 10 becomes 12.
int scaled(LONG logical, double scale) {
    return static_cast<int>(logical * scale);
}

// The non-client area follows the monitor's DPI only where Windows offers it (Windows 10 1607
// and later); elsewhere it stays at the system DPI.
void enableNonClientDpiScaling(HWND window) {
    HMODULE user32 = ::LoadLibraryW(L"User32.dll");
    if (!user32)
        return;
    using EnableNonClientDpiScalingFn = BOOL(WINAPI*)(HWND);
    if (auto enable = procAddress<EnableNonClientDpiScalingFn>(user32, "EnableNonClientDpiScaling"))
        enable(window);
    ::FreeLibrary(user32);
}

} // namespace

int Win32Window::liveWindows_ = 0;
bool Win32Window::classRegistered_ = false;

Win32Window::Win32Window() {
    ++liveWindows_;
}

Win32Window::~Win32Window() {
    --liveWindows_;
    // Overrides of a derived class can no longer run here, so one that needs its BeforeDestroy
    // must call Destroy in its own destructor. The window has to be gone before its class can be
    // unregistered.
    Destroy();
    if (liveWindows_ == 0)
        unregisterClass();
}

bool Win32Window::Open(const std::wstring& title, POINT origin, SIZE size) {
    Destroy();
    registerClass();

    // The origin picks the monitor unscaled, since the scale depends on that monitor.
    HMONITOR monitor = ::MonitorFromPoint(origin, MONITOR_DEFAULTTONEAREST);
    const double scale = monitorDpi(monitor) / double(defaultDpi);
    WindowBox box{scaled(origin.x, scale), scaled(origin.y, scale), scaled(size.cx, scale),
                  scaled(size.cy, scale)};
    // A large DPI on a small screen makes the scaled window larger than the screen itself.
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (::GetMonitorInfoW(monitor, &info)) {
        const RECT& work = info.rcWork;
        box = fitInto(
            box, WindowBox{work.left, work.top, work.right - work.left, work.bottom - work.top});
    }
    // Stays 0 if the window is created and AfterCreate then fails.
    createError_ = 0;
    // The last argument reaches WindowProc in the creation data. The style lacks WS_VISIBLE, so
    // the window stays hidden until something such as ShowNormal shows it.
    HWND window = ::CreateWindowExW(0, windowClassName, title.c_str(), WS_OVERLAPPEDWINDOW, box.x,
                                    box.y, box.width, box.height, nullptr, nullptr,
                                    ::GetModuleHandleW(nullptr), this);
    if (!window) {
        createError_ = ::GetLastError();
        return false;
    }
    applyTitleBarTheme();
    return AfterCreate();
}

void Win32Window::ShowNormal() {
    if (window_)
        ::ShowWindow(window_, SW_SHOWNORMAL);
}

void Win32Window::Destroy() {
    // DestroyWindow sends WM_DESTROY before it returns, which clears window_, so a second call
    // does nothing.
    if (window_)
        ::DestroyWindow(window_);
}

void Win32Window::AttachContent(HWND content) {
    content_ = content;
    ::SetParent(content, window_);
    const RECT area = GetClientArea();
    ::MoveWindow(content, area.left, area.top, area.right - area.left, area.bottom - area.top,
                 TRUE);
    ::SetFocus(content);
}

RECT Win32Window::GetClientArea() const {
    RECT area{};
    if (window_)
        ::GetClientRect(window_, &area);
    return area;
}

void Win32Window::applyTitleBarTheme() {
    // Without host:: the name would find this member, which takes no window.
    host::applyTitleBarTheme(window_);
}

void Win32Window::registerClass() {
    if (classRegistered_)
        return;
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = ::GetModuleHandleW(nullptr);
    windowClass.hIcon = ::LoadIconW(windowClass.hInstance, MAKEINTRESOURCEW(appIconResource));
    windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    windowClass.lpszClassName = windowClassName;
    // A failed registration leaves the flag false: creation then fails in Open, and the next Open
    // tries again.
    classRegistered_ = ::RegisterClassExW(&windowClass) != 0;
}

void Win32Window::unregisterClass() {
    if (!classRegistered_)
        return;
    ::UnregisterClassW(windowClassName, ::GetModuleHandleW(nullptr));
    classRegistered_ = false;
}

LRESULT CALLBACK Win32Window::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
        auto* self = static_cast<Win32Window*>(create->lpCreateParams);
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        enableNonClientDpiScaling(window);
        // Set here because CreateWindowExW sends further messages before it returns, and their
        // handling may already need window_.
        self->window_ = window;
        return ::DefWindowProcW(window, message, wParam, lParam);
    }
    // Messages before WM_NCCREATE and after WM_DESTROY find no pointer and get the default
    // handling.
    if (auto* self = reinterpret_cast<Win32Window*>(::GetWindowLongPtrW(window, GWLP_USERDATA)))
        return self->MessageHandler(window, message, wParam, lParam);
    return ::DefWindowProcW(window, message, wParam, lParam);
}

LRESULT Win32Window::MessageHandler(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_DESTROY:
        // Cleared before BeforeDestroy runs, so that a Destroy called from there does nothing.
        window_ = nullptr;
        content_ = nullptr;
        // Messages that still arrive for the dying window must not reach this object.
        ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        BeforeDestroy();
        if (endLoopOnDestroy_)
            ::PostQuitMessage(0);
        return 0;
    case WM_DPICHANGED: {
        // Windows suggests a rectangle for the new DPI; a change of size then brings WM_SIZE,
        // which fits the content again.
        const RECT* suggested = reinterpret_cast<const RECT*>(lParam);
        ::SetWindowPos(window, nullptr, suggested->left, suggested->top,
                       suggested->right - suggested->left, suggested->bottom - suggested->top,
                       SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    case WM_SIZE:
        if (content_) {
            const RECT area = GetClientArea();
            ::MoveWindow(content_, area.left, area.top, area.right - area.left,
                         area.bottom - area.top, TRUE);
        }
        return 0;
    case WM_ACTIVATE:
        if (content_)
            ::SetFocus(content_);
        return 0;
    case WM_DWMCOLORIZATIONCOLORCHANGED:
        applyTitleBarTheme();
        return 0;
    default:
        return ::DefWindowProcW(window, message, wParam, lParam);
    }
}

} // namespace telvora::host
