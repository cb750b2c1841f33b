#pragma once

#include <string>
#include <string_view>

namespace telvora {

// Windows speaks UTF-16 and the program's texts are UTF-8: these convert at that edge. Ill-formed
// input is converted the way Windows does it (replacement characters), never dropped.
std::wstring toWide(std::string_view text);
std::string toUtf8(std::wstring_view wide);

// The system's own words for a Win32 error code, without the trailing line break.
std::string systemErrorText(unsigned long error);

// A path as Windows shows it to the user, with backslashes: Qt hands the program's folders over
// with forward slashes, which Windows accepts but nobody reads there.
std::string nativePath(std::string path);

} // namespace telvora
