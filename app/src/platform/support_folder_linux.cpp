#include "platform/support_folder.h"

#include "common/atomic_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace telvora {

namespace {

[[noreturn]] void fail(const std::string& what, const std::string& path, const std::string& folder,
                       int error) {
    const bool notWritable = error == EROFS || error == EPERM || error == EACCES;
    throw FileError("Could not " + what + " " + path + ": " + std::strerror(error),
                    notWritable ? FileError::Kind::notWritable : FileError::Kind::other, folder);
}

// A file system without modes of its own (a FAT disk, some network shares) refuses the change;
// the program still prints there, and says what stays open.
void warnStillOpen(const std::string& path, int error) {
    std::fprintf(stderr, "Telvora Connect: %s stays readable by other users: %s\n", path.c_str(),
                 std::strerror(error));
}

// The files the program keeps in the folder, and the temporary copies of them that a write cut
// short leaves behind.
bool isProgramFile(std::string_view name) {
    constexpr std::string_view temporary = ".tmp";
    if (name.ends_with(temporary))
        name.remove_suffix(temporary.size());
    if (name == "settings.json")
        return true;
    return name.starts_with("print-cache-") && (name.ends_with(".json") || name.ends_with(".lock"));
}

// Closed one by one although the folder already keeps others out: a copy or backup of the folder
// keeps each file's mode, and so does the folder when it is opened again, by the user or a tool.
void closeProgramFiles(DIR* folder, const std::string& path) {
    const int at = ::dirfd(folder);
    while (const dirent* entry = ::readdir(folder)) {
        if (!isProgramFile(entry->d_name))
            continue;
        const std::string file = path + "/" + entry->d_name;
        struct stat status {};
        if (::fstatat(at, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT)
                continue;
            fail("examine", file, path, errno);
        }
        // Nobody else can change the folder now, so the file examined is the file changed.
        if (!S_ISREG(status.st_mode) || status.st_uid != ::geteuid() || (status.st_mode & 077) == 0)
            continue;
        if (::fchmodat(at, entry->d_name, status.st_mode & 0700, 0) != 0)
            warnStillOpen(file, errno);
    }
}

} // namespace

void prepareSupportFolder(const std::string& path) {
    createPrivateFolders(path);

    // Only a real folder of this user is changed: a link in its place is an arrangement of the
    // user's own, and what it leads to is not the program's to change.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP || errno == ENOTDIR)
            return;
        fail("open", path, path, errno);
    }
    DIR* folder = ::fdopendir(fd);
    if (!folder) {
        const int error = errno;
        ::close(fd);
        fail("open", path, path, error);
    }
    struct Closer {
        DIR* folder;
        ~Closer() { ::closedir(folder); }
    } closer{folder};

    struct stat status {};
    if (::fstat(fd, &status) != 0)
        fail("examine", path, path, errno);
    if (status.st_uid != ::geteuid())
        return;
    // An older version made the folder open to everybody.
    if ((status.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0)
        warnStillOpen(path, errno);
    closeProgramFiles(folder, path);
}

} // namespace telvora
