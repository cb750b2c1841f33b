/*
 * Converts text at the Windows boundary by calling the system twice: once without a buffer to
 * learn the length, then again to fill a string of that size. System error messages are fetched as
 * UTF-16 and leave through the same UTF-8 conversion.
 */
#include "common/wide_text_win.h"

#include <windows.h>

#include <algorithm>

namespace telvora {

std::wstring toWide(std::string_view text) {
    // Windows treats a zero length as an error, so empty text is answered here.
    if (text.empty())
        return {};
    // The explicit length means the view needs no terminator and the count includes none.
    const int units =
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(units), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                          units);
    return wide;
}

std::string toUtf8(std::wstring_view wide) {
    if (wide.empty())
        return {};
    const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                            nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(bytes), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(),
                          bytes, nullptr, nullptr);
    return text;
}

std::string nativePath(std::string path) {
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

std::string systemErrorText(unsigned long error) {
    wchar_t* buffer = nullptr;
    // ALLOCATE_BUFFER makes Windows write a pointer to its own memory into buffer, hence the cast
    // and the LocalFree after copying. IGNORE_INSERTS leaves placeholders alone, since no
    // arguments are supplied.
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = length ? std::wstring(buffer, length) : std::wstring();
    ::LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' '))
        text.pop_back();
    if (text.empty())
        return "error " + std::to_string(error);
    return toUtf8(text);
}

} // namespace telvora
