#pragma once

#include <windows.h>

namespace telvora::host {

// A function of a loaded module as the type it really has, or null when the module lacks it.
template <typename Function> Function procAddress(HMODULE module, const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

} // namespace telvora::host
