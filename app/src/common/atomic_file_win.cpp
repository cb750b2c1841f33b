#include "common/atomic_file.h"

#include "common/wide_text_win.h"

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace telvora {

namespace {

FileError::Kind kindOf(DWORD error) {
    switch (error) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return FileError::Kind::full;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_SHARING_VIOLATION:
        return FileError::Kind::notWritable;
    default:
        return FileError::Kind::other;
    }
}

[[noreturn]] void fail(const std::string& what, const std::string& path, DWORD error) {
    const std::string folder =
        nativePath(toUtf8(std::filesystem::path(toWide(path)).parent_path().wstring()));
    throw FileError("Could not " + what + " " + nativePath(path) + ": " + systemErrorText(error),
                    kindOf(error), folder.empty() ? std::string(".") : folder);
}

class Handle {
public:
    explicit Handle(HANDLE handle) : handle_(handle) {}
    ~Handle() {
        if (valid())
            ::CloseHandle(handle_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return handle_; }
    // Closes now, so that a failure to close is seen.
    bool close() {
        const bool closed = ::CloseHandle(handle_) != FALSE;
        handle_ = INVALID_HANDLE_VALUE;
        return closed;
    }

private:
    HANDLE handle_;
};

// WriteFile takes at most a DWORD's worth of bytes at a time.
constexpr std::size_t largestWrite = 1u << 30;

} // namespace

void createPrivateFolders(const std::string& path) {
    // Made without a security descriptor of our own: each folder inherits the access of the one
    // above it, which under the user's profile only the user (and the system) has.
    const std::filesystem::path folder(toWide(path));
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec)
        throw FileError("Could not create the folder " + nativePath(path) + ": " + ec.message(),
                        kindOf(DWORD(ec.value())), nativePath(path));
}

void writeFileAtomically(const std::string& path, std::string_view bytes) {
    const std::filesystem::path target(toWide(path));
    const auto parent = target.parent_path();
    if (!parent.empty())
        createPrivateFolders(toUtf8(parent.wstring()));

    const std::string temporary = path + ".tmp";
    const std::wstring wideTemporary = toWide(temporary);
    Handle file(::CreateFileW(wideTemporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid())
        fail("create", temporary, ::GetLastError());

    std::size_t written = 0;
    while (written < bytes.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min(bytes.size() - written, largestWrite));
        DWORD n = 0;
        if (!::WriteFile(file.get(), bytes.data() + written, chunk, &n, nullptr))
            fail("write", temporary, ::GetLastError());
        written += n;
    }
    if (!::FlushFileBuffers(file.get()))
        fail("flush", temporary, ::GetLastError());
    if (!file.close())
        fail("close", temporary, ::GetLastError());

    // Write-through returns only once the rename itself is on the disk.
    if (!::MoveFileExW(wideTemporary.c_str(), target.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        fail("replace", path, ::GetLastError());
}

std::optional<std::string> readWholeFile(const std::string& path) {
    const std::wstring widePath = toWide(path);
    // Shared for reading and for a writer's rename, so that a read never blocks a save.
    Handle file(::CreateFileW(widePath.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return std::nullopt;
        fail("open", path, error);
    }
    std::string content;
    char buffer[64 * 1024];
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(file.get(), buffer, sizeof buffer, &n, nullptr))
            fail("read", path, ::GetLastError());
        if (n == 0)
            break;
        content.append(buffer, n);
    }
    return content;
}

} // namespace telvora
