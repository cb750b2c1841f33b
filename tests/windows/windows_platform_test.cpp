// Runs under wine: the Windows pieces that need no Qt, against the real registry API.

#include "config/user_agent.h"
#include "platform/folder_lock.h"
#include "platform/registry_run_value_win.h"

#include <windows.h>

#include <cstdio>
#include <string>

namespace {

int failures = 0;

void check(bool ok, const char* what) {
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", what);
    if (!ok)
        ++failures;
}

bool machineWideValueExists() {
    DWORD size = 0;
    return ::RegGetValueW(HKEY_LOCAL_MACHINE, telvora::RegistryRunValue::subKey,
                          telvora::RegistryRunValue::valueName, RRF_RT_ANY, nullptr, nullptr,
                          &size) == ERROR_SUCCESS;
}

} // namespace

int main() {
    using telvora::RegistryRunValue;
    RegistryRunValue value;

    value.remove();
    check(!value.read().has_value(), "no value reads as none");
    value.remove();
    check(!value.read().has_value(), "deleting a missing value is harmless");

    const std::string command = "\"C:\\Program Files\\Telvora J\xC3\xB6rg\\Telvora.exe\" --background";
    value.write(command);
    check(value.read() == command, "a written command reads back, non-ASCII included");
    check(!machineWideValueExists(), "nothing is written under the machine-wide key");

    DWORD type = 0;
    DWORD bytes = 0;
    ::RegGetValueW(HKEY_CURRENT_USER, RegistryRunValue::subKey, RegistryRunValue::valueName,
                   RRF_RT_ANY, &type, nullptr, &bytes);
    check(type == REG_SZ, "the value is a plain string");
    check(bytes == (std::wstring(L"\"C:\\Program Files\\Telvora J\u00f6rg\\Telvora.exe\" --background").size() + 1) * 2,
          "its size counts the terminating NUL");

    value.write("other");
    check(value.read() == std::string("other"), "a second write replaces the first");

    const DWORD number = 7;
    ::RegSetKeyValueW(HKEY_CURRENT_USER, RegistryRunValue::subKey, RegistryRunValue::valueName,
                      REG_DWORD, &number, sizeof number);
    check(!value.read().has_value(), "a value that is not a string reads as none");

    value.remove();
    check(!value.read().has_value(), "a deleted value reads as none");

    const telvora::OsIdentity os = telvora::currentOsIdentity();
    check(os.name == "Windows", "the system is named Windows");
    check(telvora::parseOsVersion(os.versionText) != "unknown", "the system reports a version");
    std::printf("User-Agent: %s\n", telvora::userAgentFor(os).c_str());

    // Two holders of the data folder's lock, as two copies of the program would be.
    wchar_t temp[MAX_PATH];
    ::GetTempPathW(MAX_PATH, temp);
    char tempUtf8[MAX_PATH * 3];
    ::WideCharToMultiByte(CP_UTF8, 0, temp, -1, tempUtf8, sizeof tempUtf8, nullptr, nullptr);
    const std::string lockPath = telvora::folderLockPath(tempUtf8, "prod-test");
    {
        auto* first = new telvora::FolderLock(lockPath);
        telvora::FolderLock second(lockPath);
        check(first->tryAcquire(), "the first copy takes the folder's lock");
        check(!second.tryAcquire(), "a second copy cannot take it meanwhile");
        delete first;
        check(second.tryAcquire(), "the second copy takes it once the first has let go");
    }
    bool refused = false;
    try {
        telvora::FolderLock(std::string(tempUtf8) + "\\no-such-folder\\x.lock").tryAcquire();
    } catch (const telvora::FolderLockError&) {
        refused = true;
    }
    check(refused, "a lock file that cannot be made is an error");

    std::printf("%d failed\n", failures);
    return failures == 0 ? 0 : 1;
}
