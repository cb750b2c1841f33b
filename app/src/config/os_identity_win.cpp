#include "config/user_agent.h"

#include <windows.h>

#include <string>

namespace telvora {

namespace {

// RtlGetVersion reports the real version; GetVersionEx is capped by the manifest's compatibility.
using RtlGetVersionFn = LONG(WINAPI*)(PRTL_OSVERSIONINFOW);

} // namespace

// On Windows the version text is "<major>.<minor>.<build>" as the kernel reports it.
OsIdentity currentOsIdentity() {
    RTL_OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof info;
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    const auto rtlGetVersion =
        ntdll ? reinterpret_cast<RtlGetVersionFn>(
                    reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlGetVersion")))
              : nullptr;
    if (!rtlGetVersion || rtlGetVersion(&info) != 0)
        return {"Windows", ""};
    return {"Windows", std::to_string(info.dwMajorVersion) + "." +
                           std::to_string(info.dwMinorVersion) + "." +
                           std::to_string(info.dwBuildNumber)};
}

} // namespace telvora
