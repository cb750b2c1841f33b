// Stands in for dwmapi.dll beside Telvora.exe in the host test, so the test sees which title
// bar the host asks for: each call is recorded in the file named by TELVORA_TEST_APP_LOG.

#include <windows.h>

#include <cstdio>
#include <cstdlib>

extern "C" __declspec(dllexport) HRESULT WINAPI
    DwmSetWindowAttribute(HWND, DWORD attribute, LPCVOID value, DWORD size) {
    const char* path = std::getenv("TELVORA_TEST_APP_LOG");
    if (path && value && size == sizeof(BOOL)) {
        if (FILE* log = std::fopen(path, "ab")) {
            std::fprintf(log, "dwm %lu %d\n", attribute, *static_cast<const BOOL*>(value));
            std::fclose(log);
        }
    }
    return S_OK;
}
