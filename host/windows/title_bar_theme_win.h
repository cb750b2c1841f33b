#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>

namespace telvora::host {

inline constexpr const wchar_t* personalizeKey =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
inline constexpr const wchar_t* appsUseLightThemeValue = L"AppsUseLightTheme";

// The current user's "AppsUseLightTheme" as a DWORD, or none when it cannot be read.
std::optional<std::uint32_t> readAppsUseLightTheme();

// Makes the window's title bar dark or light as the user's setting asks; leaves it alone when
// the setting cannot be read.
void applyTitleBarTheme(HWND window);

} // namespace telvora::host
