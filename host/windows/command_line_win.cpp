/*
 * Asks Windows for the process's arguments, converted to UTF-8, and for the folder of its
 * executable.
 */
#include "host/windows/command_line_win.h"

#include "host/host_rules.h"

#include <windows.h>

#include <shellapi.h>

#include <cwchar>

namespace telvora::host {

std::vector<std::string> commandLineArguments() {
    std::vector<std::string> arguments;
    int count = 0;
    LPWSTR* split = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!split)
        return arguments;
    for (int i = 1; i < count; ++i)
        arguments.push_back(utf8FromUtf16(std::u16string_view(
            reinterpret_cast<const char16_t*>(split[i]), std::wcslen(split[i]))));
    ::LocalFree(split);
    return arguments;
}

std::wstring executableFolder() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
        if (length == 0)
            return L".";
        // A path that fits returns its length without the terminator, so less than the buffer
        // size; a truncated one returns the full size, 260 at first, and the next try has 520.
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2); // a long path that did not fit
    }
    // C:\Apps\a.exe gives C:\Apps.
    const std::size_t separator = path.find_last_of(L"\\/");
    return separator == std::wstring::npos ? L"." : path.substr(0, separator);
}

} // namespace telvora::host
