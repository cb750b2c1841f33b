#include "platform/folder_lock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace telvora {

FolderLock::FolderLock(std::string path) : path_(std::move(path)) {}

FolderLock::~FolderLock() {
    // Closing the file lets the lock go.
    if (handle_ >= 0)
        ::close(int(handle_));
}

bool FolderLock::tryAcquire() {
    if (held_)
        return true;
    if (handle_ < 0) {
        // Not inherited by programs this one starts, such as the browser: they would keep the
        // folder locked after this process has ended.
        const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
            throw FolderLockError(FolderLockError::Step::open, path_, std::strerror(errno));
        // An older version left the file readable by everybody.
        struct stat status {};
        if (::fstat(fd, &status) != 0 || ((status.st_mode & 077) != 0 && ::fchmod(fd, 0600) != 0)) {
            const int error = errno;
            ::close(fd);
            throw FolderLockError(FolderLockError::Step::closeToOthers, path_,
                                  std::strerror(error));
        }
        handle_ = fd;
    }
    for (;;) {
        if (::flock(int(handle_), LOCK_EX | LOCK_NB) == 0)
            return held_ = true;
        if (errno == EWOULDBLOCK)
            return false;
        if (errno != EINTR)
            throw FolderLockError(FolderLockError::Step::lock, path_, std::strerror(errno));
    }
}

} // namespace telvora
