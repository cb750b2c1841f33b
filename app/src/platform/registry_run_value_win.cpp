#include "platform/registry_run_value_win.h"

#include "common/wide_text_win.h"

#include <windows.h>

#include <vector>

namespace telvora {

std::optional<std::string> RegistryRunValue::read() {
    DWORD size = 0;
    if (::RegGetValueW(HKEY_CURRENT_USER, subKey, valueName, RRF_RT_REG_SZ, nullptr, nullptr,
                       &size) != ERROR_SUCCESS)
        return std::nullopt;
    // One unit more than the data holds, so the text always ends in a NUL.
    std::vector<wchar_t> buffer(size / 2 + 1, L'\0');
    DWORD bytes = size;
    if (::RegGetValueW(HKEY_CURRENT_USER, subKey, valueName, RRF_RT_REG_SZ, nullptr, buffer.data(),
                       &bytes) != ERROR_SUCCESS)
        return std::nullopt;
    return toUtf8(std::wstring(buffer.data()));
}

void RegistryRunValue::write(const std::string& command) {
    const std::wstring wide = toWide(command);
    const DWORD bytes = static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t));
    ::RegSetKeyValueW(HKEY_CURRENT_USER, subKey, valueName, REG_SZ, wide.c_str(), bytes);
}

void RegistryRunValue::remove() {
    ::RegDeleteKeyValueW(HKEY_CURRENT_USER, subKey, valueName);
}

} // namespace telvora
