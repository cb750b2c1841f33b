/*
 * Holds the folder lock on Windows as an exclusive byte-range lock on an open lock file. The first
 * tryAcquire opens the file and stores its handle; that call and later ones then ask for the lock
 * without waiting. A lock held elsewhere is an ordinary false, while other failures become a
 * FolderLockError carrying the system's message. The handle stays open until the destructor, and
 * the lock lasts as long as it does.
 */
#include "platform/folder_lock.h"

#include "common/wide_text_win.h"

#include <windows.h>

#include <string>
#include <utility>

namespace telvora {

namespace {

std::wstring widen(const std::string& utf8) {
    // MultiByteToWideChar fails on a length of zero, so empty text must not reach it.
    if (utf8.empty())
        return {};
    // This first call only measures. The explicit byte count keeps a terminator out of the length,
    // and the flag makes malformed UTF-8 fail rather than be replaced.
    const int length = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                             int(utf8.size()), nullptr, 0);
    if (length <= 0)
        throw FolderLockError(FolderLockError::Step::open, utf8, "the path is not valid UTF-8");
    std::wstring wide(std::size_t(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), int(utf8.size()), wide.data(),
                          length);
    return wide;
}

std::string systemMessage(DWORD error) {
    char* text = nullptr;
    // The system allocates this buffer, hence the LocalFree below once the text is copied; a
    // length of zero means no message was found, and the number stands in.
    const DWORD length = ::FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = length ? std::string(text, length) : "error " + std::to_string(error);
    ::LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r'))
        message.pop_back();
    return message;
}

HANDLE handleOf(std::intptr_t value) {
    return reinterpret_cast<HANDLE>(value);
}

} // namespace

FolderLock::FolderLock(std::string path) : path_(std::move(path)) {}

FolderLock::~FolderLock() {
    // Closing the handle lets the lock go.
    if (handle_ != -1)
        ::CloseHandle(handleOf(handle_));
}

bool FolderLock::tryAcquire() {
    // Needed for repeated calls: an exclusive lock cannot overlap an existing one, even through
    // the same handle, so asking again would fail.
    if (held_)
        return true;
    if (handle_ == -1) {
        // Shared for reading and writing, so that a second copy can open it and be told that
        // the lock is taken; not inherited by programs this one starts.
        const HANDLE file = ::CreateFileW(widen(path_).c_str(), GENERIC_READ | GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            throw FolderLockError(FolderLockError::Step::open, nativePath(path_),
                                  systemMessage(::GetLastError()));
        // Kept even when the lock turns out to be taken, so the next attempt skips the opening and
        // only asks again.
        handle_ = reinterpret_cast<std::intptr_t>(file);
    }
    // Zeroed offsets place the lock on the first byte. Windows allows locking past the end of a
    // file, so an empty lock file works.
    OVERLAPPED whole{};
    if (::LockFileEx(handleOf(handle_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1,
                     0, &whole))
        return held_ = true;
    const DWORD error = ::GetLastError();
    if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING)
        return false;
    throw FolderLockError(FolderLockError::Step::lock, nativePath(path_), systemMessage(error));
}

} // namespace telvora
