#include "host/windows/title_bar_theme_win.h"

#include "host/host_rules.h"

#include <dwmapi.h>

namespace telvora::host {

namespace {
// Older SDK headers lack the name; the number is what Windows 10 20H1 and later understand.
constexpr DWORD useImmersiveDarkMode = 20;
} // namespace

std::optional<std::uint32_t> readAppsUseLightTheme() {
    DWORD value = 0;
    DWORD size = sizeof value;
    if (::RegGetValueW(HKEY_CURRENT_USER, personalizeKey, appsUseLightThemeValue, RRF_RT_REG_DWORD,
                       nullptr, &value, &size) != ERROR_SUCCESS)
        return std::nullopt;
    return value;
}

void applyTitleBarTheme(HWND window) {
    const std::optional<bool> dark = darkTitleBar(readAppsUseLightTheme());
    if (!dark)
        return;
    const BOOL enable = *dark ? TRUE : FALSE;
    // Windows before 20H1 does not know the attribute; the title bar then stays light.
    ::DwmSetWindowAttribute(window, useImmersiveDarkMode, &enable, sizeof enable);
}

} // namespace telvora::host
