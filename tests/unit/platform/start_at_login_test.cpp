/*
 * Checks that the program can register itself to start at login, over two kinds of store: a run
 * value in memory and a desktop entry file in a temporary folder. In both, a WindowsLoginItem
 * wraps a StartAtLogin that owns the store and knows the program's path. Its status and setEnabled
 * are awaited, and their answer reflects what the store holds afterwards, not what was asked for.
 * The command text ties the parts together, and for desktop entries it must also survive quoting
 * and unquoting.
 */
#include "platform/autostart_entry.h"
#include "platform/start_at_login.h"
#include "support/await.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace telvora {
namespace {

using test::await;
using test::TempDir;

// A run value in memory; `accepting` false models a platform that refuses every change.
class MemoryRunValue : public RunValue {
public:
    // A reference, so the test can still see and change the value after the store has moved into
    // the item. The string must outlive this object.
    std::optional<std::string>& stored;
    bool accepting = true;

    explicit MemoryRunValue(std::optional<std::string>& s) : stored(s) {}
    std::optional<std::string> read() override { return stored; }
    // A refusal is silent, so a caller can notice it only by reading the value back.
    void write(const std::string& command) override {
        if (accepting)
            stored = command;
    }
    void remove() override {
        if (accepting)
            stored.reset();
    }
};

const std::string exe = "C:\\Apps\\Telvora\\Telvora.exe";

TEST(StartAtLogin, CommandQuotesThePathAndAsksForTheBackground) {
    EXPECT_EQ(loginCommand(exe), "\"C:\\Apps\\Telvora\\Telvora.exe\" --background");
}

TEST(StartAtLogin, StoredCommandMatchesIgnoringCaseAndSurroundingSpace) {
    const std::string command = loginCommand(exe);
    // The whole command counts, not just the path: missing quotes, a missing or additional
    // argument, or another folder each make it a different command.
    const std::pair<std::string, bool> table[] = {
        {command, true},
        {"\"c:\\apps\\telvora\\TELVORA.EXE\" --BACKGROUND", true},
        {"  " + command + "\r\n", true},
        {"\"C:\\Apps\\Telvora\\Telvora.exe\"", false},
        {"C:\\Apps\\Telvora\\Telvora.exe --background", false},
        {"\"C:\\Old\\Telvora.exe\" --background", false},
        {command + " --debug", false},
        {"", false},
    };
    for (const auto& [stored, same] : table)
        EXPECT_EQ(isSameLoginCommand(stored, command), same) << stored;
    // The bytes C3 96 and C3 B6 are the capital and small o with umlaut, so ignoring case has to
    // reach beyond ASCII.
    EXPECT_TRUE(isSameLoginCommand("\"/home/J\xC3\x96RG/telvora\" --background",
                                   loginCommand("/home/j\xC3\xB6rg/telvora")));
}

TEST(StartAtLogin, StatusFollowsWhatThePlatformHolds) {
    // The right program without quotes and --background: a value is present, but it does not count
    // as registered.
    std::optional<std::string> stored = "C:\\Apps\\Telvora\\Telvora.exe";
    auto value = std::make_unique<MemoryRunValue>(stored);
    // Ownership moves into the item on the next line; this pointer keeps the switch for refusing
    // writes within reach.
    MemoryRunValue* platform = value.get();
    WindowsLoginItem item(StartAtLogin(std::move(value), exe));

    EXPECT_EQ(await(item.status()), LoginItemStatus::notRegistered);
    EXPECT_EQ(await(item.setEnabled(true)), LoginItemStatus::enabled);
    EXPECT_EQ(stored, loginCommand(exe));
    EXPECT_EQ(await(item.setEnabled(false)), LoginItemStatus::notRegistered);
    EXPECT_FALSE(stored);
    // Switching off twice is allowed and changes nothing.
    EXPECT_EQ(await(item.setEnabled(false)), LoginItemStatus::notRegistered);

    platform->accepting = false;
    EXPECT_EQ(await(item.setEnabled(true)), LoginItemStatus::notRegistered)
        << "a refused write shows as what the platform holds";
}

// Program paths that the desktop entry's quoting rules must carry unchanged.
const std::string awkwardPaths[] = {
    "/usr/bin/telvora",
    "/opt/Telvora Connect/bin/telvora",
    "/home/jo$HOME/`cmd`/telvora",
    "/tmp/quote\"d/back\\slash/telvora",
    "/tmp/100%/telvora",
    "/home/j\xC3\xB6rg/telvora",
};

TEST(AutostartEntry, ExecValueRoundTripsAwkwardPaths) {
    for (const std::string& path : awkwardPaths) {
        const std::string command = loginCommand(path);
        const std::string exec = desktopExecValue(command);
        EXPECT_EQ(commandFromDesktopExec(exec), command) << exec;
    }
    // The dollar sign ends up behind two backslashes because a desktop entry is unescaped twice:
    // the string rule turns two into one, then the quoting rule removes that one.
    EXPECT_EQ(desktopExecValue(loginCommand("/a b/$x")), "\"/a b/\\\\$x\" --background");
    // A single percent sign would start a field code, so it is doubled.
    EXPECT_EQ(desktopExecValue(loginCommand("/100%")), "\"/100%%\" --background");
    EXPECT_FALSE(commandFromDesktopExec("\"/unterminated --background"));
}

// The session reads the entry as any desktop entry: the desktop's own validator accepts it.
TEST(AutostartEntry, WrittenEntriesPassTheDesktopValidator) {
    for (const std::string& path : awkwardPaths) {
        TempDir dir;
        const std::string file = dir.file("autostart/telvora.desktop");
        AutostartEntry(file).write(loginCommand(path));
        std::string report;
        // Error output joins the report, so a failure shows the validator's own words. The tool
        // must be installed: popen starts a shell, and a missing command shows only as a nonzero
        // exit status.
        FILE* validator = ::popen(("desktop-file-validate '" + file + "' 2>&1").c_str(), "r");
        ASSERT_NE(validator, nullptr);
        char buffer[512];
        // Reading to the end before pclose lets the validator finish writing.
        while (std::fgets(buffer, sizeof buffer, validator))
            report += buffer;
        EXPECT_EQ(::pclose(validator), 0) << path << ": " << report;
    }
}

TEST(AutostartEntry, RegistersThroughAFileInTheAutostartFolder) {
    TempDir dir;
    const std::string path = dir.file("config/autostart/telvora.desktop");
    const std::string program = "/opt/Telvora Connect/telvora";
    WindowsLoginItem item(StartAtLogin(std::make_unique<AutostartEntry>(path), program));

    EXPECT_EQ(await(item.status()), LoginItemStatus::notRegistered);
    EXPECT_EQ(await(item.setEnabled(true)), LoginItemStatus::enabled);
    const std::string content = TempDir::read(path);
    EXPECT_NE(content.find("[Desktop Entry]\n"), std::string::npos);
    // The line breaks at both ends pin the entire line, with the quotes around the path that
    // contains a space.
    EXPECT_NE(content.find("\nExec=\"/opt/Telvora Connect/telvora\" --background\n"),
              std::string::npos)
        << content;

    // An entry switched off in the session settings, or one that names another command, is not
    // ours.
    TempDir::write(path, "[Desktop Entry]\nType=Application\nExec=" +
                             desktopExecValue(loginCommand(program)) + "\nHidden=true\n");
    EXPECT_EQ(await(item.status()), LoginItemStatus::notRegistered);
    // The \s stands for a space, so this is the same path, but without quotes it is not the
    // command that was registered.
    TempDir::write(path, "[Desktop Entry]\nExec=/opt/Telvora\\sConnect/telvora --background\n");
    EXPECT_EQ(await(item.status()), LoginItemStatus::notRegistered);
    // An Exec line counts only inside the [Desktop Entry] group.
    TempDir::write(path, "[Other]\nExec=" + desktopExecValue(loginCommand(program)) + "\n");
    EXPECT_EQ(await(item.status()), LoginItemStatus::notRegistered);
    // Comments and spaces around the key, the equals sign and the value do not matter, so a
    // hand-edited entry is still recognised.
    TempDir::write(path, "# mine\n[Desktop Entry]\n  Exec = " +
                             desktopExecValue(loginCommand(program)) + "  \n");
    EXPECT_EQ(await(item.status()), LoginItemStatus::enabled);

    // Switching off deletes the file whole, hand-written comment included.
    EXPECT_EQ(await(item.setEnabled(false)), LoginItemStatus::notRegistered);
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(AutostartEntry, AFolderThatCannotBeMadeLeavesItUnregistered) {
    TempDir dir;
    // A plain file in the folder's place blocks its creation even for root, which a permission bit
    // would not. The failure comes back as a status, not as an exception.
    TempDir::write(dir.file("config"), "a file where the folder should be");
    WindowsLoginItem item(StartAtLogin(
        std::make_unique<AutostartEntry>(dir.file("config/autostart/telvora.desktop")), "/bin/t"));
    EXPECT_EQ(await(item.setEnabled(true)), LoginItemStatus::notRegistered);
}

} // namespace
} // namespace telvora
