#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace telvora::host {

// Why the program could not start: what went wrong, in the user's words, and the system's error
// code behind it (0 when the system reported none).
struct StartFailure {
    std::string what; // UTF-8
    DWORD error = 0;
};

// The system's own text for an error code, without its line end; empty when it has none.
std::string systemMessage(DWORD error);

// The first DLL that the library imports, itself or through a DLL it finds in the folders, that
// is in none of the folders and is not one of Windows' own; none when every one is there.
std::optional<std::string> missingImport(const std::wstring& library,
                                         const std::vector<std::wstring>& folders);

// Tells the user in a message box, the one way a program without a console and without its
// window can; returns once the user has closed it.
void showStartFailure(const StartFailure& failure);

} // namespace telvora::host
