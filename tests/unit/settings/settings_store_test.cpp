/*
 * Checks how application settings travel to a JSON file and back, using a fresh temporary
 * directory for each scenario. Saves and loads are asynchronous, so the tests either await them at
 * once or hold several pending saves to observe how they queue. The file is compared as raw text
 * where its layout matters, and through load() where the resulting values matter. Together the
 * tests fix the output format, the fallback to defaults, the order of writes and recovery after a
 * failed one.
 */
#include "common/atomic_file.h"
#include "settings/settings_store.h"
#include "support/await.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace telvora {
namespace {

using test::await;
using test::TempDir;

TEST(SettingsStore, ReadsWhatItWroteInKeyOrder) {
    TempDir dir;
    SettingsStore store(dir.file("support/settings.json"));
    AppSettings settings;
    settings.printerId = "office_laser";
    settings.printerName = "Office Laser — 2nd floor";
    settings.paused = true;
    settings.stampPages = false;
    settings.loginItemDefaulted = true;
    await(store.save(settings));
    EXPECT_EQ(
        TempDir::read(dir.file("support/settings.json")),
        R"({"printerId":"office_laser","printerName":"Office Laser — 2nd floor","paused":true,"stampPages":false,"loginItemDefaulted":true})");
    EXPECT_EQ(await(store.load()), settings);

    // Unset printer fields are left out of the file instead of being written as null, while the
    // three flags appear even at their default values.
    await(store.save(AppSettings{}));
    EXPECT_EQ(TempDir::read(dir.file("support/settings.json")),
              R"({"paused":false,"stampPages":true,"loginItemDefaulted":false})");
}

TEST(SettingsStore, ReadsLenientlyAndFallsBackToDefaults) {
    AppSettings printerOnly;
    printerOnly.printerId = "p";
    AppSettings paused;
    paused.paused = true;
    paused.stampPages = false;

    struct Case {
        std::string content;
        AppSettings expected;
    };
    // A flag of the wrong type falls back to its own default, so paused: 1 reads as false and
    // printerId survives. A printer field of the wrong type discards the whole document: with
    // printerId: 7, even the valid paused: true is lost. A null printerName counts as absent.
    // Truncated JSON, a non-object root and invalid UTF-8 give plain defaults.
    const Case cases[] = {
        {R"({"printerId":"p","stampPages":"no","paused":1,"loginItemDefaulted":"true"})",
         printerOnly},
        {R"({"printerId":"p","printerName":null})", printerOnly},
        {R"({"paused":true,"stampPages":false})", paused},
        {R"({"printerId":7,"paused":true,"stampPages":false})", AppSettings{}},
        {R"({"printerId":"p","printerName":["x"]})", AppSettings{}},
        {"[]", AppSettings{}},
        {"{\"printerId\":\"p", AppSettings{}},
        {"", AppSettings{}},
        {std::string("{\"printerId\":\"\xC0\"}"), AppSettings{}},
    };
    for (const auto& c : cases) {
        TempDir dir;
        TempDir::write(dir.file("settings.json"), c.content);
        // The temporary store lives until the end of the full expression, so it outlasts the
        // awaited load.
        EXPECT_EQ(await(SettingsStore(dir.file("settings.json")).load()), c.expected) << c.content;
        // Defaults are not written back by reading.
        EXPECT_EQ(TempDir::read(dir.file("settings.json")), c.content);
    }
    TempDir dir;
    EXPECT_EQ(await(SettingsStore(dir.file("missing.json")).load()), AppSettings{});
}

TEST(SettingsStore, QueuedWritesRunInOrderAndCarryTheLatestValues) {
    TempDir dir;
    const std::string path = dir.file("settings.json");
    SettingsStore store(path);
    AppSettings settings;
    settings.printerId = "first";
    auto one = store.save(settings);
    settings.printerId = "second";
    auto two = store.save(settings);
    // Changed after both save() calls have returned, yet expected on disk below. A pending write
    // must therefore see the caller's object as it is later, so settings has to stay alive until
    // both tasks are awaited.
    settings.paused = true;
    await(std::move(one));
    await(std::move(two));
    EXPECT_EQ(await(store.load()).printerId, "second");
    EXPECT_TRUE(await(store.load()).paused);
}

TEST(SettingsStore, AFailedWriteReportsAndDoesNotStopLaterOnes) {
    TempDir dir;
    const std::string path = dir.file("settings.json");
    SettingsStore store(path);
    AppSettings settings;
    settings.printerId = "kept";
    await(store.save(settings));

    // A directory occupying the .tmp name makes the writes fail without touching settings.json, so
    // the earlier value can still be loaded.
    std::filesystem::create_directory(path + ".tmp");
    settings.printerId = "lost";
    auto failing = store.save(settings);
    auto next = store.save(settings);
    EXPECT_THROW(await(std::move(failing)), FileError);
    // The second save was queued behind a failing one and still runs and reports its own error;
    // the first failure neither swallows it nor blocks it.
    EXPECT_THROW(await(std::move(next)), FileError);
    EXPECT_EQ(await(store.load()).printerId, "kept");

    std::filesystem::remove(path + ".tmp");
    settings.printerId = "written";
    await(store.save(settings));
    EXPECT_EQ(await(store.load()).printerId, "written");
}

} // namespace
} // namespace telvora
