#include "common/atomic_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace telvora {

namespace {

FileError::Kind kindOf(int error) {
    switch (error) {
    case ENOSPC:
    case EDQUOT:
        return FileError::Kind::full;
    case EROFS:
    case EACCES:
    case EPERM:
        return FileError::Kind::notWritable;
    default:
        return FileError::Kind::other;
    }
}

[[noreturn]] void fail(const std::string& what, const std::string& path, int error) {
    const std::string folder = std::filesystem::path(path).parent_path().string();
    throw FileError("Could not " + what + " " + path + ": " + std::strerror(error), kindOf(error),
                    folder.empty() ? std::string(".") : folder);
}

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

} // namespace

void createPrivateFolders(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0) {
        if (!S_ISDIR(status.st_mode))
            fail("create the folder", path, ENOTDIR);
        return;
    }
    if (errno != ENOENT)
        fail("create the folder", path, errno);
    const std::filesystem::path folder(path);
    const std::filesystem::path parent = folder.parent_path();
    if (!parent.empty() && parent != folder)
        createPrivateFolders(parent.string());
    // Another start may make the same folder at the same moment.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        fail("create the folder", path, errno);
}

void writeFileAtomically(const std::string& path, std::string_view bytes) {
    const std::filesystem::path target(path);
    const auto parent = target.parent_path();
    if (!parent.empty())
        createPrivateFolders(parent.string());

    const std::string temporary = path + ".tmp";
    // Made afresh, so that it has this write's own mode: a temporary file that a write cut short
    // left behind keeps the one it had, which an older version made readable by everybody, and
    // the rename would carry that mode to the file itself.
    if (::unlink(temporary.c_str()) != 0 && errno != ENOENT)
        fail("remove", temporary, errno);
    Descriptor fd(
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0)
        fail("create", temporary, errno);

    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail("write", temporary, errno);
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(fd.get()) != 0)
        fail("flush", temporary, errno);
    if (::close(fd.release()) != 0)
        fail("close", temporary, errno);

    if (::rename(temporary.c_str(), path.c_str()) != 0)
        fail("replace", path, errno);

    // The rename itself lives in the directory; flushing it makes the new file survive a power
    // cut. Some file systems refuse to flush a directory, which leaves nothing to do.
    const std::string directory = parent.empty() ? std::string(".") : parent.string();
    Descriptor dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0)
        ::fsync(dir.get());
}

std::optional<std::string> readWholeFile(const std::string& path) {
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT)
            return std::nullopt;
        fail("open", path, errno);
    }
    std::string content;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail("read", path, errno);
        }
        if (n == 0)
            break;
        content.append(buffer, static_cast<std::size_t>(n));
    }
    return content;
}

} // namespace telvora
