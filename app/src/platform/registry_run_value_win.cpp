#include "platform/registry_run_value_win.h"

#include "common/wide_text_win.h"

#include <windows.h>

#include <vector>

namespace telvora {

namespace {

// The system's approval of a Run value: its first byte is odd while the value is switched off
// (the rest is when that was done); a value that is missing or unreadable approves.
bool switchedOff() {
    unsigned char data[64] = {};
    DWORD bytes = sizeof data;
    if (::RegGetValueW(HKEY_CURRENT_USER, RegistryRunValue::approvalKey,
                       RegistryRunValue::valueName, RRF_RT_REG_BINARY, nullptr, data,
                       &bytes) != ERROR_SUCCESS ||
        bytes == 0)
        return false;
    return (data[0] & 1) != 0;
}

} // namespace

std::optional<std::string> RegistryRunValue::read() {
    if (switchedOff())
        return std::nullopt;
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
    // Switched on again, as the start-up apps list does it: an even first byte, no time.
    if (switchedOff()) {
        const unsigned char approved[12] = {2};
        ::RegSetKeyValueW(HKEY_CURRENT_USER, approvalKey, valueName, REG_BINARY, approved,
                          sizeof approved);
    }
}

void RegistryRunValue::remove() {
    ::RegDeleteKeyValueW(HKEY_CURRENT_USER, subKey, valueName);
    ::RegDeleteKeyValueW(HKEY_CURRENT_USER, approvalKey, valueName);
}

} // namespace telvora
