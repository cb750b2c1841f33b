// The single-instance lock and socket against what a shared machine can put in their way: folders
// that are not private, a holder that never answers or answers a byte at a time, a listener of
// another user, and a socket left by a killed holder.

#include "host/single_instance.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace telvora::host {
namespace {

using namespace std::chrono_literals;

constexpr uid_t nobody = 65534;

int listeningSocket(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 8) != 0)
        throw std::runtime_error("cannot listen on " + path);
    return fd;
}

TEST(SingleInstanceTest, OnlyAPrivateFolderOfThisUserMayHoldTheLockAndSocket) {
    test::TempDir dir;
    const std::string base = dir.path();
    struct Case {
        const char* what;
        std::string path;
        std::optional<std::string> problem; // a part of the message
    };
    const std::string own = base + "/own";
    ::mkdir(own.c_str(), 0700);
    const std::string open = base + "/open";
    ::mkdir(open.c_str(), 0700);
    ::chmod(open.c_str(), 0755);
    const std::string link = base + "/link";
    ::symlink(own.c_str(), link.c_str());
    const std::string file = base + "/file";
    test::TempDir::write(file, "x");
    std::vector<Case> cases = {
        {"a private folder", own, std::nullopt},
        {"a folder others may enter", open, "is open to other users (mode 0755)"},
        {"a link to a private folder", link, "is a link"},
        {"a file", file, "is not a folder"},
        {"nothing", base + "/missing", "cannot be examined"},
    };
    if (::geteuid() == 0) {
        const std::string foreign = base + "/foreign";
        ::mkdir(foreign.c_str(), 0700);
        ASSERT_EQ(::chown(foreign.c_str(), nobody, nobody), 0);
        cases.push_back({"another user's folder", foreign, "belongs to another user (uid 65534)"});
    }
    for (const Case& c : cases) {
        const auto problem = privateFolderProblem(c.path);
        if (!c.problem) {
            EXPECT_FALSE(problem) << c.what << ": " << problem.value_or("");
            continue;
        }
        ASSERT_TRUE(problem) << c.what;
        EXPECT_NE(problem->find(*c.problem), std::string::npos) << c.what << ": " << *problem;
        EXPECT_EQ(problem->find(c.path), 0u) << "names the path: " << *problem;
    }
}

// Sets environment variables for one test and puts back what was there before.
class Environment {
public:
    Environment() = default;
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;
    ~Environment() {
        for (const auto& [name, value] : saved_) {
            if (value.isNull())
                qunsetenv(name.c_str());
            else
                qputenv(name.c_str(), value);
        }
    }
    void set(const char* name, const std::string& value) {
        _save(name);
        qputenv(name, QByteArray::fromStdString(value));
    }
    void unset(const char* name) {
        _save(name);
        qunsetenv(name);
    }

private:
    void _save(const char* name) { saved_.try_emplace(name, qgetenv(name)); }
    std::map<std::string, QByteArray> saved_;
};

using test::modeOf;

TEST(SingleInstanceTest,
     WithoutARuntimeFolderAPrivateFolderOfItsOwnIsMadeOrAStrangersIsPassedOver) {
    test::TempDir temp;
    Environment environment;
    environment.unset("XDG_RUNTIME_DIR");
    environment.set("TMPDIR", temp.path());
    environment.set("XDG_CACHE_HOME", temp.path() + "/cache");
    const std::string expected = temp.path() + "/io.telvora.desktop-" + std::to_string(::geteuid());
    const std::string home = temp.path() + "/cache/telvora";

    EXPECT_EQ(instanceFolder(), expected);
    EXPECT_EQ(modeOf(expected), "0700");
    EXPECT_EQ(instanceFolder(), expected) << "found again";

    // Another user made the name first, as a link to a folder open to anyone, with a socket of
    // its own inside: the folder in the home stands in, and nothing is made in the stranger's.
    ::rmdir(expected.c_str());
    const std::string elsewhere = temp.path() + "/elsewhere";
    ::mkdir(elsewhere.c_str(), 0777);
    ::chmod(elsewhere.c_str(), 0777);
    ::symlink(elsewhere.c_str(), expected.c_str());
    EXPECT_EQ(instanceFolder(), home);
    EXPECT_EQ(modeOf(home), "0700");
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
    ::unlink(expected.c_str());
    ::mkdir(expected.c_str(), 0777);
    ::chmod(expected.c_str(), 0777);
    EXPECT_EQ(instanceFolder(), home);
    EXPECT_TRUE(std::filesystem::is_empty(expected)) << "something was made in a stranger's folder";
    EXPECT_EQ(modeOf(expected), "0777");

    // With the home's folder taken as well nothing is left, and the error says what was wrong
    // with each folder.
    ::rmdir(home.c_str());
    ::symlink(elsewhere.c_str(), home.c_str());
    try {
        instanceFolder();
        ADD_FAILURE() << "a folder open to others is used";
    } catch (const InstanceError& e) {
        const std::string message = e.what();
        for (const std::string& named : {std::string("XDG_RUNTIME_DIR"), expected, home})
            EXPECT_NE(message.find(named), std::string::npos) << named << ": " << message;
    }
}

// Every start must meet in the same folder, so a folder that can hold neither a private lock nor
// a socket whose path fits gives way to the next one: the runtime folder, then the temporary
// folder, then the user's cache folder.
TEST(SingleInstanceTest, AFolderThatCannotServeGivesWayToTheNext) {
    struct Places {
        std::string base;
        std::string temp() const { return base + "/tmp"; }
        std::string inTemp() const {
            return temp() + "/io.telvora.desktop-" + std::to_string(::geteuid());
        }
        std::string home() const { return base + "/home"; }
        std::string inHome() const { return home() + "/.cache/telvora"; }
    };
    // Longer than any socket path may be, with the socket's name after it.
    const std::string tooLong(90, 'x');
    struct Case {
        const char* what;
        std::function<void(const Places&, Environment&)> arrange;
        std::function<std::string(const Places&)> expected;
        // Folders that must be private afterwards, made or closed on the way.
        std::function<std::vector<std::string>(const Places&)> privateAfter;
    };
    std::vector<Case> cases = {
        {"a private runtime folder",
         [](const Places& p, Environment& env) {
             ::mkdir((p.base + "/run").c_str(), 0700);
             env.set("XDG_RUNTIME_DIR", p.base + "/run");
         },
         [](const Places& p) { return p.base + "/run"; },
         [](const Places&) { return std::vector<std::string>{}; }},
        {"a runtime folder too long for the socket",
         [&](const Places& p, Environment& env) {
             const std::string run = p.base + "/" + tooLong;
             ::mkdir(run.c_str(), 0700);
             env.set("XDG_RUNTIME_DIR", run);
         },
         [](const Places& p) { return p.inTemp(); },
         [](const Places& p) { return std::vector<std::string>{p.inTemp()}; }},
        {"a temporary folder too long for the socket",
         [&](const Places& p, Environment& env) {
             const std::string temp = p.base + "/" + tooLong;
             ::mkdir(temp.c_str(), 01777);
             env.set("TMPDIR", temp);
         },
         [](const Places& p) { return p.inHome(); },
         [](const Places& p) {
             return std::vector<std::string>{p.home() + "/.cache", p.inHome()};
         }},
        {"the home's folder left open by an older start, the temporary one taken",
         [](const Places& p, Environment&) {
             ::mkdir(p.inTemp().c_str(), 0777);
             ::chmod(p.inTemp().c_str(), 0777);
             std::filesystem::create_directories(p.inHome());
             ::chmod(p.inHome().c_str(), 0755);
         },
         [](const Places& p) { return p.inHome(); },
         [](const Places& p) { return std::vector<std::string>{p.inHome()}; }},
        {"a cache folder of the user's choice, the temporary one taken",
         [](const Places& p, Environment& env) {
             ::symlink(p.base.c_str(), p.inTemp().c_str());
             env.set("XDG_CACHE_HOME", p.base + "/cache/deeper");
         },
         [](const Places& p) { return p.base + "/cache/deeper/telvora"; },
         [](const Places& p) {
             return std::vector<std::string>{p.base + "/cache", p.base + "/cache/deeper",
                                             p.base + "/cache/deeper/telvora"};
         }},
    };
    if (::geteuid() == 0) {
        cases.push_back({"another user's private folder in the temporary folder's name",
                         [](const Places& p, Environment&) {
                             ::mkdir(p.inTemp().c_str(), 0700);
                             ASSERT_EQ(::chown(p.inTemp().c_str(), nobody, nobody), 0);
                         },
                         [](const Places& p) { return p.inHome(); },
                         [](const Places& p) { return std::vector<std::string>{p.inHome()}; }});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        const Places places{dir.path()};
        ::mkdir(places.temp().c_str(), 01777);
        ::chmod(places.temp().c_str(), 01777);
        ::mkdir(places.home().c_str(), 0755);
        Environment environment;
        environment.unset("XDG_RUNTIME_DIR");
        environment.unset("XDG_CACHE_HOME");
        environment.set("TMPDIR", places.temp());
        environment.set("HOME", places.home());
        c.arrange(places, environment);

        std::string folder;
        try {
            folder = instanceFolder();
        } catch (const InstanceError& e) {
            ADD_FAILURE() << e.what();
            continue;
        }
        EXPECT_EQ(folder, c.expected(places));
        EXPECT_LT(folder.size() + 1 + std::strlen(SingleInstance::name),
                  sizeof(sockaddr_un::sun_path));
        for (const std::string& made : c.privateAfter(places))
            EXPECT_EQ(modeOf(made), "0700") << made;
        EXPECT_FALSE(privateFolderProblem(folder));
    }
}

// A holder whose socket path does not fit a local socket runs all the same; a start that cannot
// ask it ends instead of running beside it.
TEST(SingleInstanceTest, AHolderThatCannotBeAskedIsUnreachable) {
    test::TempDir dir;
    const std::string folder = dir.path() + "/" + std::string(100, 'x');
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    SingleInstance holder(folder);
    ASSERT_EQ(holder.start("show", 1s), SingleInstance::Start::first);
    EXPECT_THROW(holder.listen(), InstanceError) << "no socket can be made there";
    SingleInstance second(folder);
    try {
        second.start("show", 1s);
        ADD_FAILURE() << "a start that cannot ask the holder goes on";
    } catch (const InstanceUnreachable& e) {
        EXPECT_NE(std::string(e.what()).find(holder.lockPath()), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("too long"), std::string::npos) << e.what();
    }
}

TEST(SingleInstanceTest, TheListenerMustRunAsThisUser) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    EXPECT_TRUE(peerIsThisUser(pair[0]));
    ::close(pair[0]);
    ::close(pair[1]);

    if (::geteuid() != 0)
        GTEST_SKIP() << "a listener of another user needs root to make";
    // The listening socket carries the credentials of the process that called listen(): a child
    // that became another user.
    test::TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    const std::string path = dir.path() + "/stranger";
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(nobody) != 0 || ::setuid(nobody) != 0 || ::listen(fd, 8) != 0)
            ::_exit(1);
        const char byte = 1;
        [[maybe_unused]] auto written = ::write(ready[1], &byte, 1);
        ::pause();
        ::_exit(0);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_FALSE(peerIsThisUser(client));

    // A start that finds the lock held and such a listener on the socket does not trust it.
    const std::string folder = dir.path();
    SingleInstance holder(folder);
    ASSERT_EQ(holder.start("show", 1s), SingleInstance::Start::first);
    ::rename(path.c_str(), holder.socketPath().c_str());
    SingleInstance second(folder);
    try {
        second.start("show", 2s);
        ADD_FAILURE() << "handed over to another user's listener";
    } catch (const InstanceUnreachable& e) {
        EXPECT_NE(std::string(e.what()).find("another user"), std::string::npos) << e.what();
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    for (int end : {client, fd, ready[0], ready[1]})
        ::close(end);
}

// A holder that takes the connection and then says nothing, or one byte a second, holds a start
// no longer than its whole limit.
TEST(SingleInstanceTest, AStartWaitsForAHolderThatDoesNotAnswerNoLongerThanItsLimit) {
    test::TempDir dir;
    SingleInstance holder(dir.path());
    ASSERT_EQ(holder.start("show", 1s), SingleInstance::Start::first);
    const int listener = listeningSocket(holder.socketPath());
    std::atomic<bool> stop = false;
    std::thread dribbler([&] {
        const int fd = ::accept(listener, nullptr, nullptr);
        while (!stop && fd >= 0) {
            [[maybe_unused]] auto sent = ::send(fd, "o", 1, MSG_NOSIGNAL);
            std::this_thread::sleep_for(200ms);
        }
        ::close(fd);
    });

    SingleInstance second(dir.path());
    const auto started = std::chrono::steady_clock::now();
    EXPECT_THROW(second.start("show", 1500ms), InstanceUnreachable);
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_GE(waited, 1400ms);
    EXPECT_LT(waited, 5s);
    stop = true;
    dribbler.join();
    ::close(listener);

    // Nobody listens at all: the same limit, then a message that names the lock and the socket.
    ::unlink(holder.socketPath().c_str());
    try {
        second.start("show", 300ms);
        ADD_FAILURE() << "no holder answered";
    } catch (const InstanceUnreachable& e) {
        EXPECT_NE(std::string(e.what()).find(holder.socketPath()), std::string::npos) << e.what();
    }
}

TEST(SingleInstanceTest, TheHolderTakesOverALeftSocketAndRemovesOnlyItsOwn) {
    test::TempDir dir;
    SingleInstance first(dir.path());
    ASSERT_EQ(first.start("show", 1s), SingleInstance::Start::first);
    // What a killed holder leaves: a socket file nobody listens on.
    ::close(listeningSocket(first.socketPath()));
    ASSERT_NO_THROW(first.listen());
    struct stat status {};
    ASSERT_EQ(::lstat(first.socketPath().c_str(), &status), 0);
    EXPECT_TRUE(S_ISSOCK(status.st_mode));

    // Another socket now stands at the path: this holder leaves it alone when it lets go.
    ::unlink(first.socketPath().c_str());
    const int other = listeningSocket(first.socketPath());
    first.release();
    EXPECT_EQ(::lstat(first.socketPath().c_str(), &status), 0) << "another's socket was removed";
    ::close(other);

    // The lock went with it: the next start is the first instance.
    SingleInstance next(dir.path());
    EXPECT_EQ(next.start("show", 1s), SingleInstance::Start::first);
}

} // namespace
} // namespace telvora::host
