// The program's files tell who sent the user faxes and when: nothing it writes may be read by
// another user, whether it starts afresh or finds what an older version left open to everybody.
// As root a stranger (uid 65534) really tries to open each of them; otherwise the modes tell.

#include "ledger/ledger_store.h"
#include "platform/autostart_entry.h"
#include "platform/folder_lock.h"
#include "platform/support_folder.h"
#include "settings/settings_store.h"
#include "support/await.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <map>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace telvora {
namespace {

constexpr uid_t nobody = 65534;

using test::modeOf;

void makeFolder(const std::string& path, unsigned mode) {
    std::filesystem::create_directories(path);
    ::chmod(path.c_str(), mode);
}

void makeFile(const std::string& path, unsigned mode) {
    test::TempDir::write(path, "{\"from\":\"+15550000000\"}");
    ::chmod(path.c_str(), mode);
}

// What uid 65534 gets when it opens each path: a line for each one that it opens, or that it
// fails to open for another reason than being refused. Empty when every one is refused.
std::string whatAStrangerReaches(const std::vector<std::string>& paths) {
    int pipe[2];
    if (::pipe(pipe) != 0)
        return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe[0]);
        std::string report;
        if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0)
            report = "cannot become uid 65534\n";
        for (const std::string& path : paths) {
            const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
            if (fd >= 0)
                report += path + ": opened\n";
            else if (errno != EACCES)
                report += path + ": " + std::strerror(errno) + "\n";
        }
        [[maybe_unused]] auto written = ::write(pipe[1], report.data(), report.size());
        ::_exit(0);
    }
    ::close(pipe[1]);
    std::string report;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipe[0], buffer, sizeof buffer)) > 0;)
        report.append(buffer, std::size_t(n));
    ::close(pipe[0]);
    ::waitpid(child, nullptr, 0);
    return report;
}

// A home that anyone may look into, as many homes are.
class Home {
public:
    Home() {
        ::chmod(dir_.path().c_str(), 0755);
        makeFolder(path(), 0755);
    }
    std::string path() const { return dir_.path() + "/home"; }
    std::string support() const { return path() + "/.local/share/Telvora/Telvora"; }
    std::string autostart() const { return path() + "/.config/autostart/telvora.desktop"; }

private:
    test::TempDir dir_;
};

// What a start of the program writes, and what it writes when the user changes a setting and
// switches on start at login.
void runTheProgram(const Home& home) {
    prepareSupportFolder(home.support());
    FolderLock lock(folderLockPath(home.support(), "prod"));
    ASSERT_TRUE(lock.tryAcquire());
    PrintLedger ledger;
    ledger.adopt(identityDigest("prod|user-1"));
    test::await(LedgerStore(ledgerFilePath(home.support(), "prod")).save(ledger));
    SettingsStore settings(home.support() + "/settings.json");
    const AppSettings chosen;
    test::await(settings.save(chosen));
    AutostartEntry(home.autostart()).write("\"/opt/telvora/telvora\" --background");
}

TEST(SupportFolderTest, NothingTheProgramWritesCanBeReadByAnotherUser) {
    struct Case {
        const char* what;
        std::function<void(const Home&)> leftBefore;
        // The folders under the home and the mode each must have afterwards.
        std::map<std::string, std::string> folders;
    };
    const std::vector<Case> cases = {
        {"a first start",
         [](const Home&) {},
         {{".local", "0700"},
          {".local/share", "0700"},
          {".local/share/Telvora", "0700"},
          {".local/share/Telvora/Telvora", "0700"},
          {".config", "0700"},
          {".config/autostart", "0700"}}},
        {"a start after an older version, which left everything open to everybody",
         [](const Home& home) {
             makeFolder(home.support(), 0755);
             for (const char* name : {".local", ".local/share", ".local/share/Telvora", ".config",
                                      ".config/autostart"})
                 makeFolder(home.path() + "/" + name, 0755);
             // Some are written again by this start, some (another environment's) are not, and
             // some are temporary files of writes that a crash cut short.
             for (const char* name : {"settings.json", "settings.json.tmp", "print-cache-prod.json",
                                      "print-cache-prod.json.tmp", "print-cache-prod.lock",
                                      "print-cache-test.json", "print-cache-test.lock"})
                 makeFile(home.support() + "/" + name, 0644);
             makeFile(home.autostart(), 0644);
             makeFile(home.autostart() + ".tmp", 0644);
         },
         // Folders of the user's that were there already are the user's to open or close.
         {{".local", "0755"},
          {".local/share", "0755"},
          {".local/share/Telvora", "0755"},
          {".local/share/Telvora/Telvora", "0700"},
          {".config", "0755"},
          {".config/autostart", "0755"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Home home;
        c.leftBefore(home);
        runTheProgram(home);

        for (const auto& [folder, mode] : c.folders)
            EXPECT_EQ(modeOf(home.path() + "/" + folder), mode) << folder;
        std::vector<std::string> written = {home.support(), home.autostart()};
        for (const auto& entry : std::filesystem::directory_iterator(home.support()))
            written.push_back(entry.path().string());
        EXPECT_GE(written.size(), 5u) << "the ledger, its lock and the settings";
        for (const std::string& file : written) {
            if (file != home.support()) {
                EXPECT_EQ(modeOf(file), "0600") << file;
            }
        }
        if (::geteuid() == 0) {
            EXPECT_EQ(whatAStrangerReaches(written), "");
        }
    }
}

TEST(SupportFolderTest, OnlyARealFolderAndFilesOfThisUserAreClosed) {
    struct Case {
        const char* what;
        // Lays out the support folder; returns the paths that must keep mode 0755 or 0644.
        std::function<std::vector<std::string>(const Home&, const std::string&)> layOut;
    };
    std::vector<Case> cases = {
        {"a link in the folder's place",
         [](const Home& home, const std::string& elsewhere) -> std::vector<std::string> {
             makeFolder(elsewhere, 0755);
             makeFile(elsewhere + "/settings.json", 0644);
             makeFolder(std::filesystem::path(home.support()).parent_path().string(), 0700);
             std::filesystem::create_directory_symlink(elsewhere, home.support());
             return {elsewhere, elsewhere + "/settings.json"};
         }},
        {"a link in a file's place",
         [](const Home& home, const std::string& elsewhere) -> std::vector<std::string> {
             makeFolder(elsewhere, 0755);
             makeFile(elsewhere + "/notes.json", 0644);
             makeFolder(home.support(), 0700);
             std::filesystem::create_symlink(elsewhere + "/notes.json",
                                             home.support() + "/settings.json");
             return {elsewhere + "/notes.json"};
         }},
    };
    if (::geteuid() == 0) {
        cases.push_back(
            {"another user's folder", [](const Home& home, const std::string&) {
                 makeFolder(home.support(), 0755);
                 makeFile(home.support() + "/settings.json", 0644);
                 ::chown(home.support().c_str(), nobody, nobody);
                 return std::vector<std::string>{home.support(), home.support() + "/settings.json"};
             }});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Home home;
        const std::vector<std::string> untouched = c.layOut(home, home.path() + "/shared");
        ASSERT_NO_THROW(prepareSupportFolder(home.support()));
        for (const std::string& path : untouched) {
            EXPECT_EQ(modeOf(path), std::filesystem::is_directory(path) ? "0755" : "0644") << path;
        }
    }
}

} // namespace
} // namespace telvora
