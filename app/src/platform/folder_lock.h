#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace telvora {

// The lock file could not be opened or asked; the message says why.
class FolderLockError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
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
