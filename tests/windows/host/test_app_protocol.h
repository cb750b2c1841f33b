#pragma once

#include <windows.h>

// How the host test drives its stand-in application library: messages posted to the library's
// message-only control window.
namespace testapp {

inline constexpr const wchar_t* controlClassName = L"TelvoraTestAppControl";

inline constexpr UINT sendShowWindow = WM_APP + 1;
inline constexpr UINT sendQuit = WM_APP + 2;
inline constexpr UINT sendNotify = WM_APP + 3;
// Answered by a "settled" line once the host's thread has handled all it had queued.
inline constexpr UINT settle = WM_APP + 4;
inline constexpr UINT settled = WM_APP + 5;
// Has the host window handle a DPI change to the rectangle below, as Windows would send it.
inline constexpr UINT sendDpiChanged = WM_APP + 6;
inline constexpr RECT dpiChangedRect{40, 20, 1240, 770};

} // namespace testapp
