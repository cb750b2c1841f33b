#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/types.h>

namespace telvora::host {

// The single-instance machinery could not be set up; the message says why in plain words.
class InstanceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Another start holds the instance lock but cannot be talked to: it does not answer in time, its
// socket is served by another user, or no socket can be made at its path.
class InstanceUnreachable : public InstanceError {
public:
    using InstanceError::InstanceError;
};

// Why a folder may not hold this user's instance lock and socket, or none when it may: it must
// be a real folder (not a link to one), owned by this user and closed to everybody else.
std::optional<std::string> privateFolderProblem(const std::string& path);

// The folder of the instance lock and socket, the first of these that is private and short
// enough for the socket's path: the desktop's runtime folder for this user;
// "<temporary folder>/io.telvora.desktop-<uid>", created private when missing (another user may
// have made that name first); "${XDG_CACHE_HOME:-$HOME/.cache}/telvora", created private with its
// missing parents, or closed to others when an older start left it open. Throws InstanceError,
// naming what was wrong with each, when none is usable.
std::string instanceFolder();

// Whether the process at the other end of a connected local socket runs as this user.
bool peerIsThisUser(int descriptor);

// One running program per user. The decision is a lock: an exclusive lock on a file in the
// instance folder, which the kernel lets go when the process ends however it ends. The holder
// listens on a socket beside it; every other start only talks to the holder. The socket answers
// "show" and "quit" with "ok". Only the lock holder creates or removes the socket, so a live
// instance's socket is never replaced, and a killed one's is taken over by the next holder.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    static constexpr const char* name = "io.telvora.desktop.instance";

    enum class Start { first, handedOver };

    explicit SingleInstance(std::string folder, QObject* parent = nullptr);
    ~SingleInstance() override;

    const std::string& socketPath() const { return socketPath_; }
    const std::string& lockPath() const { return lockPath_; }

    // Decides whether this start is the first instance: it takes the lock, or hands the request
    // to the holder and has it acknowledged. A holder that is still starting, or is ending, is
    // tried again until `limit` has passed in all. Throws InstanceError when the lock file cannot
    // be opened, and InstanceUnreachable when the lock is held but the holder does not answer in
    // time, its socket is served by another user, or its socket cannot be asked at all.
    Start start(const char* request, std::chrono::milliseconds limit);

    // Listens on the socket, replacing what a killed holder left there; the holder only.
    // Connections wait in the socket's queue until serve() runs. Throws InstanceError.
    void listen();
    // Accepts and answers requests on the event loop; needs the Qt application object.
    void serve();

    // Removes the socket this instance created, then lets the lock go, in that order, so that
    // the next holder's socket is never removed by this one.
    void release();

signals:
    void showRequested();
    void quitRequested();

private:
    bool _tryLock();
    void _accept();

    std::string socketPath_;
    std::string lockPath_;
    int lockFd_ = -1;
    int listenFd_ = -1;
    // The socket file this instance created, told apart from any later one by its identity.
    dev_t socketDevice_ = 0;
    ino_t socketInode_ = 0;
    std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace telvora::host
