/*
 * Runs LedgerStore against real files in temporary folders, waiting for each asynchronous load or
 * save with await. A save has to leave either the complete new text or the untouched previous
 * file, and a load has to yield a usable ledger whatever it finds. The rebuilt flag tells an
 * unreadable file from one that is absent, since both give an empty ledger.
 */
#include "common/atomic_file.h"
#include "ledger/ledger_store.h"
#include "support/await.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace telvora {
namespace {

using test::await;
using test::TempDir;

PrintLedger sampleLedger() {
    PrintLedger ledger;
    ReceivedFax f;
    f.id = "fax-1";
    f.userId = "user-1";
    f.receivedAt = fromUtc(2026, 3, 5, 12);
    ledger.adopt(identityDigest("prod|user-1"));
    // The selection adds an owner section and a poll time, so a round trip has more than default
    // values to carry.
    ledger.select({f}, fromUtc(2026, 3, 5, 12, 1));
    return ledger;
}

TEST(LedgerStore, NoFileGivesAFreshLedgerThatIsNotRebuilt) {
    TempDir dir;
    const LedgerLoad load = await(LedgerStore(dir.file("print-cache-prod.json")).load());
    // An absent file is the normal first start, so it must not be reported as a rebuild.
    EXPECT_FALSE(load.rebuilt);
    EXPECT_EQ(load.ledger, PrintLedger());
}

TEST(LedgerStore, SavesAtomicallyAndReadsBack) {
    TempDir dir;
    // The folders nested/support do not exist yet; the save has to create them.
    const std::string path = ledgerFilePath(dir.path() + "/nested/support", "prod");
    EXPECT_EQ(path, dir.path() + "/nested/support/print-cache-prod.json");
    LedgerStore store(path);
    const PrintLedger ledger = sampleLedger();
    await(store.save(ledger));
    EXPECT_EQ(TempDir::read(path), ledger.toJsonText());
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));

    const LedgerLoad load = await(store.load());
    EXPECT_FALSE(load.rebuilt);
    EXPECT_EQ(load.ledger, ledger);
}

TEST(LedgerStore, SaveWritesTheLedgerAsItWasWhenCalled) {
    TempDir dir;
    LedgerStore store(dir.file("l.json"));
    PrintLedger ledger = sampleLedger();
    const std::string expected = ledger.toJsonText();
    auto saving = store.save(ledger);
    // Changes the ledger before the save is awaited. A store that kept a reference and made its
    // text later could write this identity instead of the expected one.
    ledger.adopt("another");
    await(std::move(saving));
    EXPECT_EQ(TempDir::read(dir.file("l.json")), expected);
}

TEST(LedgerStore, AnyUnreadableFileGivesANewLedgerAndLeavesTheFile) {
    const std::string valid = sampleLedger().toJsonText();
    // The cases run from broken JSON, through valid JSON of the wrong shape or version, to a
    // version 4 file with one member of the wrong type, such as "pg" holding text. One bad entry
    // is enough to drop the whole ledger.
    const std::string cases[] = {
        "{",
        valid.substr(0, valid.size() / 2),
        "",
        "null",
        "[]",
        R"({"v":3,"owners":{}})",
        std::string("{\"v\":4,\"identity\":\"\xFF\xFE\",\"owners\":{}}"),
        R"({"v":4,"owners":{"k":{"seededAt":1,"entries":{}}}})",
        R"({"v":4,"lastSuccessfulPollAt":"2026-03-05T12:01:00.000Z","owners":{"k":{"seededAt":"2026-03-05T12:01:00.000Z","entries":{"f":{"s":"printed","pg":"3"}}}}})",
    };
    for (const std::string& content : cases) {
        TempDir dir;
        const std::string path = dir.file("print-cache-prod.json");
        TempDir::write(path, content);
        const LedgerLoad load = await(LedgerStore(path).load());
        EXPECT_TRUE(load.rebuilt) << content;
        EXPECT_EQ(load.ledger, PrintLedger()) << content;
        // Loading must not write, so the unreadable content is still there afterwards.
        EXPECT_EQ(TempDir::read(path), content);
    }
}

TEST(LedgerStore, APathThatIsADirectoryIsUnreadable) {
    TempDir dir;
    std::filesystem::create_directory(dir.file("print-cache-prod.json"));
    EXPECT_TRUE(await(LedgerStore(dir.file("print-cache-prod.json")).load()).rebuilt);
}

TEST(LedgerStore, LeftoverTemporaryFileFromACrashIsIgnoredAndReplaced) {
    TempDir dir;
    const std::string path = dir.file("print-cache-prod.json");
    LedgerStore store(path);
    const PrintLedger ledger = sampleLedger();
    await(store.save(ledger));
    TempDir::write(path + ".tmp", "{\"v\":4,\"own");

    const LedgerLoad load = await(store.load());
    EXPECT_FALSE(load.rebuilt);
    EXPECT_EQ(load.ledger, ledger);

    PrintLedger changed = ledger;
    changed.lastSuccessfulPollAt = fromUtc(2026, 3, 6);
    // The next save has to get past the leftover file, and its rename then removes that name.
    await(store.save(changed));
    EXPECT_EQ(TempDir::read(path), changed.toJsonText());
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
}

TEST(LedgerStore, FailedSaveReportsAndKeepsThePreviousFile) {
    TempDir dir;
    // CI runs as root, so a regular file where a folder must be is what makes the write fail.
    TempDir::write(dir.file("blocker"), "not a folder");
    LedgerStore blocked(dir.file("blocker") + "/print-cache-prod.json");
    EXPECT_THROW(await(blocked.save(sampleLedger())), FileError);

    const std::string path = dir.file("print-cache-prod.json");
    LedgerStore store(path);
    await(store.save(sampleLedger()));
    // A directory in the way of the temporary file stops the write before the rename.
    std::filesystem::create_directory(path + ".tmp");
    // An empty ledger differs from the saved sample, so the comparison below would notice if it
    // had replaced the file.
    PrintLedger changed;
    EXPECT_THROW(await(store.save(changed)), FileError);
    EXPECT_EQ(TempDir::read(path), sampleLedger().toJsonText());
    EXPECT_FALSE(await(store.load()).rebuilt);
}

} // namespace
} // namespace telvora
