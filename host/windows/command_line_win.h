#pragma once

#include <string>
#include <vector>

namespace telvora::host {

// The program's arguments after its path, each in UTF-8 (an argument that is not valid UTF-16
// becomes the empty text).
std::vector<std::string> commandLineArguments();

// The folder that holds the running executable, without a trailing separator.
std::wstring executableFolder();

} // namespace telvora::host
