#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace telvora {

// The lock file could not be opened or asked; the message says why, and the cause says it as
// the line that names a failure on this computer: a lock file left by a run as another user, a
// network home whose file system keeps no locks.
class FolderLockError : public std::runtime_error {
public:
    enum class Step { open, closeToOthers, lock };

    FolderLockError(Step step, const std::string& path, const std::string& reason)
        : std::runtime_error(messageOf(step, path) + ": " + reason),
          cause_(causeOf(step) + path + " (" + reason + ")") {}
    const std::string& cause() const { return cause_; }

private:
    static std::string messageOf(Step step, const std::string& path) {
        switch (step) {
        case Step::open:
            return "Could not open " + path;
        case Step::closeToOthers:
            return "Could not close " + path + " to other users";
        case Step::lock:
            break;
        }
        return "Could not lock " + path;
    }
    static std::string causeOf(Step step) {
        switch (step) {
        case Step::open:
            return "Telvora's lock file cannot be opened: ";
        case Step::closeToOthers:
            return "Telvora's lock file cannot be closed to other users: ";
        case Step::lock:
            break;
        }
        return "Telvora's data folder cannot be locked: ";
    }

    std::string cause_;
};

// An exclusive hold on the program's data folder, through a lock file in it, for as long as this
// object lives; the system lets go of it when the process ends, however it ends. Two copies of
// the program over one folder (started at the same moment, installed side by side, or started
// under another host) would each print every fax: only the holder polls.
class FolderLock {
public:
    explicit FolderLock(std::string path);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    const std::string& path() const { return path_; }

    // Takes the lock when nobody holds it, without waiting; true when this object holds it, now
    // or from before. Throws FolderLockError when the lock file cannot be opened or asked.
    bool tryAcquire();
    bool held() const { return held_; }

private:
    std::string path_;
    // The platform's handle of the open lock file, or none.
    std::intptr_t handle_ = -1;
    bool held_ = false;
};

// The lock file beside the ledger whose writes it guards: "<dir>/print-cache-<env>.lock".
inline std::string folderLockPath(const std::string& supportDir,
                                  const std::string& environmentName) {
    return supportDir + "/print-cache-" + environmentName + ".lock";
}

} // namespace telvora
