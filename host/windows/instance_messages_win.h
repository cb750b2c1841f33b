#pragma once

#include <windows.h>

namespace telvora::host {

inline constexpr const wchar_t* instanceMutexName = L"io.telvora.desktop.instance";

// The messages by which other instances ask the running one to show its window or to quit;
// each is registered once, when first needed.
UINT showMessage();
UINT quitMessage();

} // namespace telvora::host
