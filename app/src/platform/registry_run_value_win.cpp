#include "platform/registry_run_value_win.h"

#include <windows.h>

#include <vector>

namespace telvora {

namespace {

std::wstring toWide(const std::string& text) {
    if (text.empty())
        return {};
    const int units =
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(units), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                          units);
    return wide;
}

std::string toUtf8(const std::wstring& wide) {
    if (wide.empty())
        return {};
    const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                            nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(bytes), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(),
                          bytes, nullptr, nullptr);
    return text;
}

} // namespace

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
