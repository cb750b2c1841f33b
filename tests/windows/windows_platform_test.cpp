// Runs under wine: the Windows pieces that need no Qt, against the real registry API.

#include "common/atomic_file.h"
#include "config/user_agent.h"
#include "platform/folder_lock.h"
#include "platform/registry_run_value_win.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

// main() turns this count into the exit code. A failed check does not stop the run, so the later
// checks still report.
int failures = 0;

void check(bool ok, const char* what) {
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", what);
    if (!ok)
        ++failures;
}

// With no buffer given, RegGetValueW only looks the value up, and RRF_RT_ANY accepts whatever type
// it has. Any result but ERROR_SUCCESS counts as absent.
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

    // An earlier run that stopped halfway may have left the value behind, and the next check needs
    // it gone.
    value.remove();
    check(!value.read().has_value(), "no value reads as none");
    value.remove();
    check(!value.read().has_value(), "deleting a missing value is harmless");

    // The name holds ö as two UTF-8 bytes, while the registry's wide functions keep it as one
    // UTF-16 unit, so this text shows whether the conversion works both ways.
    const std::string command =
        "\"C:\\Program Files\\Telvora J\xC3\xB6rg\\Telvora.exe\" --background";
    value.write(command);
    check(value.read() == command, "a written command reads back, non-ASCII included");
    check(!machineWideValueExists(), "nothing is written under the machine-wide key");

    DWORD type = 0;
    DWORD bytes = 0;
    ::RegGetValueW(HKEY_CURRENT_USER, RegistryRunValue::subKey, RegistryRunValue::valueName,
                   RRF_RT_ANY, &type, nullptr, &bytes);
    check(type == REG_SZ, "the value is a plain string");
    // Counted in UTF-16 units, not UTF-8 bytes: the command has 56 units, and with the NUL that
    // makes 57 * 2 = 114 bytes. command.size() is 57 even without a NUL, since ö takes two bytes
    // there.
    check(bytes ==
              (std::wstring(L"\"C:\\Program Files\\Telvora J\u00f6rg\\Telvora.exe\" --background")
                   .size() +
               1) *
                  2,
          "its size counts the terminating NUL");

    value.write("other");
    check(value.read() == std::string("other"), "a second write replaces the first");

    const DWORD number = 7;
    ::RegSetKeyValueW(HKEY_CURRENT_USER, RegistryRunValue::subKey, RegistryRunValue::valueName,
                      REG_DWORD, &number, sizeof number);
    check(!value.read().has_value(), "a value that is not a string reads as none");

    value.remove();
    check(!value.read().has_value(), "a deleted value reads as none");

    // Windows' start-up apps list switches the value off and on by a value of its own.
    const auto approve = [](std::initializer_list<unsigned char> data) {
        const std::vector<unsigned char> bytes(data);
        ::RegSetKeyValueW(HKEY_CURRENT_USER, RegistryRunValue::approvalKey,
                          RegistryRunValue::valueName, REG_BINARY, bytes.data(),
                          static_cast<DWORD>(bytes.size()));
    };
    // The first byte tells the rows apart: with 2 and 6 the value must read, with 3 and 7 it must
    // read as none.
    const struct {
        const char* what;
        std::vector<unsigned char> approval;
        bool counts;
    } approvals[] = {
        {"switched on (2)", {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true},
        {"switched off (3, with its time)",
         {3, 0, 0, 0, 0x10, 0x32, 0x54, 0x76, 1, 2, 3, 4},
         false},
        {"switched on (6)", {6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true},
        {"switched off (7)", {7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false},
    };
    for (const auto& a : approvals) {
        // The order matters: write() puts the approval back to switched on, as checked below, so a
        // row's approval has to be planted after it.
        value.write(command);
        ::RegSetKeyValueW(HKEY_CURRENT_USER, RegistryRunValue::approvalKey,
                          RegistryRunValue::valueName, REG_BINARY, a.approval.data(),
                          static_cast<DWORD>(a.approval.size()));
        check(
            value.read().has_value() == a.counts,
            (std::string("a value ") + a.what + (a.counts ? " reads" : " reads as none")).c_str());
    }
    approve({3, 0, 0, 0, 0x10, 0x32, 0x54, 0x76, 1, 2, 3, 4});
    value.write(command);
    check(value.read() == command, "writing the command switches it on again");
    // Only the first byte starts as 0xFF. If the read below fails, that byte is still there and
    // the check for 2 fails too.
    unsigned char approval[64] = {0xFF};
    DWORD length = sizeof approval;
    ::RegGetValueW(HKEY_CURRENT_USER, RegistryRunValue::approvalKey, RegistryRunValue::valueName,
                   RRF_RT_REG_BINARY, nullptr, approval, &length);
    check(approval[0] == 2 && length == 12,
          "as the start-up apps list does: 12 bytes, the first of them 2");
    value.remove();
    DWORD approvalBytes = 0;
    check(::RegGetValueW(HKEY_CURRENT_USER, RegistryRunValue::approvalKey,
                         RegistryRunValue::valueName, RRF_RT_ANY, nullptr, nullptr,
                         &approvalBytes) != ERROR_SUCCESS,
          "deleting the value takes its approval with it");

    const telvora::OsIdentity os = telvora::currentOsIdentity();
    check(os.name == "Windows", "the system is named Windows");
    check(telvora::parseOsVersion(os.versionText) != "unknown", "the system reports a version");
    std::printf("User-Agent: %s\n", telvora::userAgentFor(os).c_str());

    // Two holders of the data folder's lock, as two copies of the program would be.
    wchar_t temp[MAX_PATH];
    ::GetTempPathW(MAX_PATH, temp);
    // One UTF-16 unit becomes at most three UTF-8 bytes, so 260 units need no more than 780. The
    // length of -1 has the terminating NUL converted as well.
    char tempUtf8[MAX_PATH * 3];
    ::WideCharToMultiByte(CP_UTF8, 0, temp, -1, tempUtf8, sizeof tempUtf8, nullptr, nullptr);
    const std::string lockPath = telvora::folderLockPath(tempUtf8, "prod-test");
    {
        // On the heap so that it can be destroyed while second is still alive: its destruction is
        // what must let go of the lock.
        auto* first = new telvora::FolderLock(lockPath);
        telvora::FolderLock second(lockPath);
        check(first->tryAcquire(), "the first copy takes the folder's lock");
        check(!second.tryAcquire(), "a second copy cannot take it meanwhile");
        delete first;
        check(second.tryAcquire(), "the second copy takes it once the first has let go");
    }
    // Paths come from Qt with forward slashes; what the user reads names them as Windows does.
    std::string temporary = tempUtf8;
    std::replace(temporary.begin(), temporary.end(), '\\', '/');
    // Stays "nothing" if no FolderLockError comes, and the check below then fails.
    std::string refused = "nothing";
    try {
        telvora::FolderLock(temporary + "/no-such-folder/x.lock").tryAcquire();
    } catch (const telvora::FolderLockError& e) {
        refused = e.what();
    }
    std::printf("%s\n", refused.c_str());
    // GetTempPathW ends its path with a separator, so the path asked for has two slashes before
    // no-such-folder. The search begins at the second of them and holds whether or not the pair is
    // merged.
    check(refused.find("\\no-such-folder\\x.lock: ") != std::string::npos &&
              refused.find('/') == std::string::npos,
          "a lock file that cannot be made is an error that names it with backslashes");

    // This file takes the place where the next write needs a folder, so that write has to fail.
    telvora::writeFileAtomically(temporary + "/plain.txt", "a file, not a folder");
    std::string message = "nothing";
    std::string folder;
    try {
        telvora::writeFileAtomically(temporary + "/plain.txt/settings.json", "{}");
    } catch (const telvora::FileError& e) {
        message = e.what();
        folder = e.folder();
    }
    std::printf("%s (%s)\n", message.c_str(), folder.c_str());
    // The error names a place twice, in its text and in folder(), and both must be free of forward
    // slashes.
    check(message.find("\\plain.txt") != std::string::npos &&
              message.find('/') == std::string::npos && !folder.empty() &&
              folder.find('/') == std::string::npos,
          "a file that cannot be written is named with backslashes, and so is its folder");

    std::printf("%d failed\n", failures);
    return failures == 0 ? 0 : 1;
}
