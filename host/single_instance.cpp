#include "host/single_instance.h"

#include <QDir>
#include <QLocalSocket>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace telvora::host {

namespace {

using Clock = std::chrono::steady_clock;

// Requests are one short line; anything longer is not ours.
constexpr qint64 maxRequest = 64;
// A client of this user that connects and says nothing is let go after this.
constexpr int requestLimitMs = 5000;
constexpr const char* acknowledgement = "ok\n";

std::string describeError(int error) {
    return std::strerror(error);
}

// The socket address of a path; throws when the path does not fit.
sockaddr_un addressOf(const std::string& path) {
    sockaddr_un address{};
    if (path.size() >= sizeof address.sun_path)
        throw InstanceError("the path " + path + " is too long for a local socket");
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    return address;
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

private:
    int fd_;
};

int millisecondsUntil(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return int(std::max<std::chrono::milliseconds::rep>(0, left.count()));
}

enum class Asked { acknowledged, nobody, stranger, silent };

// One attempt to hand a request to the holder of the lock, all within the deadline: connect,
// check who listens, send the line, wait for the acknowledgement.
Asked askOnce(const std::string& path, const std::string& line, Clock::time_point deadline) {
    const sockaddr_un address = addressOf(path);
    const Descriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.get() < 0)
        throw InstanceError("no local socket can be made: " + describeError(errno));
    // A full queue (EAGAIN), no socket yet or any more (ENOENT), nobody listening (ECONNREFUSED):
    // the holder is starting or ending; the caller tries again.
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return Asked::nobody;
    if (!peerIsThisUser(fd.get()))
        return Asked::stranger;
    if (::send(fd.get(), line.data(), line.size(), MSG_NOSIGNAL) != ssize_t(line.size()))
        return Asked::nobody;

    std::string answer;
    for (;;) {
        pollfd wait{fd.get(), POLLIN, 0};
        const int ready = ::poll(&wait, 1, millisecondsUntil(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return Asked::silent;
        char buffer[16];
        const ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        // Hung up without the acknowledgement: an instance that was ending as this start came.
        if (n <= 0)
            return Asked::nobody;
        answer.append(buffer, std::size_t(n));
        if (answer.find('\n') != std::string::npos)
            return answer == acknowledgement ? Asked::acknowledged : Asked::nobody;
        if (answer.size() > std::size_t(maxRequest))
            return Asked::nobody;
    }
}

} // namespace

std::optional<std::string> privateFolderProblem(const std::string& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0)
        return path + " cannot be examined: " + describeError(errno);
    if (S_ISLNK(status.st_mode))
        return path + " is a link, not a folder of its own";
    if (!S_ISDIR(status.st_mode))
        return path + " is not a folder";
    if (status.st_uid != ::geteuid())
        return path + " belongs to another user (uid " + std::to_string(status.st_uid) + ")";
    if ((status.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", unsigned(status.st_mode & 07777));
        return path + " is open to other users (mode " + mode + ")";
    }
    return std::nullopt;
}

namespace {

// Why a folder cannot hold the socket, whose whole path must fit a local socket's address, or
// none when it can.
std::optional<std::string> socketPathProblem(const std::string& folder) {
    const std::string socket = folder + "/" + SingleInstance::name;
    if (socket.size() < sizeof(sockaddr_un::sun_path))
        return std::nullopt;
    return "the socket path " + socket + " is too long for a local socket";
}

// Makes a folder with its missing parents, each closed to other users, as a cache folder that
// the desktop has not made yet should be.
std::optional<std::string> makePrivateFolders(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0)
        return std::nullopt;
    if (errno != ENOENT)
        return path + " cannot be examined: " + describeError(errno);
    const std::string::size_type slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0) {
        if (auto problem = makePrivateFolders(path.substr(0, slash)))
            return problem;
    }
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return "the folder " + path + " cannot be made: " + describeError(errno);
    return std::nullopt;
}

// Takes the other users' access away from a real folder of this user's, never through a link.
void closeOwnFolder(const std::string& path) {
    const Descriptor fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    if (fd.get() >= 0 && ::fstat(fd.get(), &status) == 0 && status.st_uid == ::geteuid() &&
        (status.st_mode & 077) != 0)
        ::fchmod(fd.get(), 0700);
}

// The runtime folder, when the desktop gave this user a private one.
// The folder when its checks found no problem; otherwise the problem joins the others.
std::optional<std::string> accepted(std::string folder, const std::optional<std::string>& problem,
                                    std::vector<std::string>& problems) {
    if (!problem)
        return folder;
    problems.push_back(*problem);
    return std::nullopt;
}

std::optional<std::string> runtimeFolder(std::vector<std::string>& problems) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) {
        problems.push_back("XDG_RUNTIME_DIR is not set");
        return std::nullopt;
    }
    std::optional<std::string> problem = privateFolderProblem(runtime);
    if (!problem)
        problem = socketPathProblem(runtime);
    return accepted(runtime, problem, problems);
}

// Without a runtime folder (su, ssh without a login manager) "<temporary folder>/
// io.telvora.desktop-<uid>" stands in, made private when missing. Any local user can create a
// name in the temporary folder first, so one that is there already is used only when it is
// private and this user's; it is never changed.
std::optional<std::string> temporaryFolder(std::vector<std::string>& problems) {
    const std::string folder =
        QDir::tempPath().toStdString() + "/io.telvora.desktop-" + std::to_string(::geteuid());
    std::optional<std::string> problem = socketPathProblem(folder);
    if (!problem && ::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        problem = "the folder " + folder + " cannot be made: " + describeError(errno);
    if (!problem)
        problem = privateFolderProblem(folder);
    return accepted(folder, problem, problems);
}

// "${XDG_CACHE_HOME:-$HOME/.cache}/telvora": under the user's own home, where nobody else can
// name it first. One of this user's that an older start left open to others is closed again.
std::optional<std::string> homeFolder(std::vector<std::string>& problems) {
    std::string cache;
    if (const char* configured = std::getenv("XDG_CACHE_HOME"); configured && *configured == '/')
        cache = configured;
    else if (const char* home = std::getenv("HOME"); home && *home == '/')
        cache = std::string(home) + "/.cache";
    else {
        problems.push_back("neither XDG_CACHE_HOME nor HOME names a folder");
        return std::nullopt;
    }
    const std::string folder = cache + "/telvora";
    std::optional<std::string> problem = socketPathProblem(folder);
    if (!problem)
        problem = makePrivateFolders(folder);
    if (!problem)
        closeOwnFolder(folder);
    if (!problem)
        problem = privateFolderProblem(folder);
    return accepted(folder, problem, problems);
}

} // namespace

std::string instanceFolder() {
    std::vector<std::string> problems;
    for (auto candidate : {runtimeFolder, temporaryFolder, homeFolder}) {
        if (auto folder = candidate(problems))
            return *folder;
    }
    std::string message = "no private folder can hold the instance lock and socket";
    for (const std::string& problem : problems)
        message += "; " + problem;
    throw InstanceError(message);
}

bool peerIsThisUser(int descriptor) {
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0)
        return false;
    return peer.uid == ::geteuid();
}

SingleInstance::SingleInstance(std::string folder, QObject* parent)
    : QObject(parent), socketPath_(folder + "/" + name), lockPath_(folder + "/" + name + ".lock") {}

SingleInstance::~SingleInstance() {
    release();
}

bool SingleInstance::_tryLock() {
    if (lockFd_ < 0) {
        lockFd_ = ::open(lockPath_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (lockFd_ < 0)
            throw InstanceError("the lock " + lockPath_ +
                                " cannot be opened: " + describeError(errno));
    }
    for (;;) {
        if (::flock(lockFd_, LOCK_EX | LOCK_NB) == 0)
            return true;
        if (errno == EWOULDBLOCK)
            return false;
        if (errno != EINTR)
            throw InstanceError("the lock " + lockPath_ +
                                " cannot be taken: " + describeError(errno));
    }
}

SingleInstance::Start SingleInstance::start(const char* request, std::chrono::milliseconds limit) {
    const Clock::time_point deadline = Clock::now() + limit;
    const std::string line = std::string(request) + "\n";
    for (;;) {
        if (_tryLock())
            return Start::first;
        Asked asked;
        try {
            asked = askOnce(socketPath_, line, deadline);
        } catch (const InstanceError& e) {
            // The holder runs all the same and only cannot be reached: this start ends rather
            // than run a second copy beside it.
            throw InstanceUnreachable("another copy of Telvora Connect holds " + lockPath_ +
                                      " but cannot be asked: " + e.what());
        }
        switch (asked) {
        case Asked::acknowledged:
            return Start::handedOver;
        case Asked::stranger:
            throw InstanceUnreachable(socketPath_ +
                                      " is served by a program of another user; this start "
                                      "does not talk to it");
        case Asked::silent:
            throw InstanceUnreachable("the running copy of Telvora Connect did not answer in "
                                      "time on " +
                                      socketPath_ + "; try again in a moment");
        case Asked::nobody:
            break;
        }
        if (Clock::now() >= deadline)
            throw InstanceUnreachable("another copy of Telvora Connect holds " + lockPath_ +
                                      " but does not listen on " + socketPath_ +
                                      "; try again in a moment");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

void SingleInstance::listen() {
    const sockaddr_un address = addressOf(socketPath_);
    listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listenFd_ < 0)
        throw InstanceError("no local socket can be made: " + describeError(errno));
    auto bind = [&] {
        return ::bind(listenFd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    };
    bool bound = bind();
    if (!bound && errno == EADDRINUSE) {
        // Only the lock holder makes the socket, so one found there was left by a holder that
        // was killed; it is taken over.
        ::unlink(socketPath_.c_str());
        bound = bind();
    }
    struct stat status {};
    if (!bound || ::lstat(socketPath_.c_str(), &status) != 0 || ::listen(listenFd_, 16) != 0) {
        const int error = errno;
        if (bound)
            ::unlink(socketPath_.c_str());
        ::close(std::exchange(listenFd_, -1));
        throw InstanceError("cannot listen on " + socketPath_ + ": " + describeError(error));
    }
    socketDevice_ = status.st_dev;
    socketInode_ = status.st_ino;
    ::chmod(socketPath_.c_str(), 0600);
}

void SingleInstance::serve() {
    if (listenFd_ < 0 || notifier_)
        return;
    notifier_ = std::make_unique<QSocketNotifier>(listenFd_, QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &SingleInstance::_accept);
    // Starts that came before the loop ran wait in the queue already.
    QTimer::singleShot(0, this, &SingleInstance::_accept);
}

void SingleInstance::_accept() {
    if (listenFd_ < 0)
        return;
    for (;;) {
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return;
        }
        if (!peerIsThisUser(fd)) {
            ::close(fd);
            continue;
        }
        auto* socket = new QLocalSocket(this);
        if (!socket->setSocketDescriptor(fd)) {
            ::close(fd);
            delete socket;
            continue;
        }
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        QTimer::singleShot(requestLimitMs, socket, [socket] { socket->abort(); });
        connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > maxRequest)
                    socket->abort();
                return;
            }
            const QByteArray request = socket->readLine(maxRequest).trimmed();
            const bool known = request == "show" || request == "quit";
            if (known) {
                // Acknowledged before it is acted on, so that a "quit" still answers.
                socket->write(acknowledgement);
                socket->flush();
            }
            socket->disconnectFromServer();
            if (request == "show")
                emit showRequested();
            else if (request == "quit")
                emit quitRequested();
        });
    }
}

void SingleInstance::release() {
    notifier_.reset();
    qDeleteAll(findChildren<QLocalSocket*>(Qt::FindDirectChildrenOnly));
    if (listenFd_ >= 0) {
        struct stat status {};
        if (::lstat(socketPath_.c_str(), &status) == 0 && status.st_dev == socketDevice_ &&
            status.st_ino == socketInode_)
            ::unlink(socketPath_.c_str());
        ::close(std::exchange(listenFd_, -1));
    }
    if (lockFd_ >= 0)
        ::close(std::exchange(lockFd_, -1));
}

} // namespace telvora::host
