// Runs under wine: the protected storage as the program uses it, over the file, on Qt's loop.

#include "auth/file_secret_store_win.h"
#include "auth/protected_file_win.h"
#include "common/atomic_file.h"
#include "win_check.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <qcoro/qcorotask.h>

#include <string>
#include <vector>

namespace {

using telvora::FileSecretStore;
using telvora::wintest::check;

// Expects a store with nothing in it, so it has to run before the other scenarios that share the
// same file.
QCoro::Task<void> storesAndForgets(FileSecretStore& store) {
    check(!(co_await store.read("telvora_desktop.prod.access_token")).has_value(),
          "nothing is stored at first");
    co_await store.write("telvora_desktop.prod.access_token", "token-1");
    co_await store.write("telvora_desktop.prod.client_id", "client-1");
    // Writes the first key again after another key was added, so the checks below catch both a
    // stale value and a rewrite that drops client_id.
    co_await store.write("telvora_desktop.prod.access_token", "token-2");
    check(co_await store.read("telvora_desktop.prod.access_token") == std::string("token-2"),
          "a write replaces an earlier value");
    check(co_await store.read("telvora_desktop.prod.client_id") == std::string("client-1"),
          "and leaves the other keys");
    co_await store.remove("telvora_desktop.prod.access_token");
    co_await store.remove("telvora_desktop.prod.access_token");
    check(!(co_await store.read("telvora_desktop.prod.access_token")).has_value(),
          "a removed key reads as none, and removing it twice is no error");
}

// The token store writes its keys one after the other without waiting in between when several
// callers save at once: none of the writes may lose another's value.
QCoro::Task<void> writesStartedTogether(FileSecretStore& store) {
    // QCoro tasks start running when they are created, so all six writes are under way before the
    // first is awaited.
    std::vector<QCoro::Task<void>> writes;
    for (int i = 0; i < 6; ++i)
        writes.push_back(store.write("key-" + std::to_string(i), "value-" + std::to_string(i)));
    for (auto& write : writes)
        co_await std::move(write);
    bool all = true;
    // Once a value is wrong, the short circuit skips the remaining reads. A lost key reads as
    // nullopt, which also compares unequal.
    for (int i = 0; i < 6; ++i)
        all = all && co_await store.read("key-" + std::to_string(i)) ==
                         std::optional<std::string>("value-" + std::to_string(i));
    check(all, "writes started together all land");
}

// Relies on writesStartedTogether having stored key-1. The empty read then shows that the store
// goes back to the damaged file instead of answering from a remembered value.
QCoro::Task<void> unreadableFile(FileSecretStore& store, const std::string& path) {
    telvora::writeFileAtomically(path, "not encrypted");
    check(!(co_await store.read("key-1")).has_value(), "an unreadable file holds nothing");
    co_await store.remove("key-1");
    check(telvora::readWholeFile(path) == std::string("not encrypted"),
          "removing from it leaves it as it is");
    // Unlike remove, a write does not preserve the unreadable content: it starts a new file that
    // can be read again.
    co_await store.write("key-1", "again");
    check(co_await store.read("key-1") == std::string("again"), "a write replaces it");
}

QCoro::Task<void> failures() {
    // The folder callback must not be called by the constructor, because that exception would
    // arise outside the try block. The explicit return type is needed since a body that only
    // throws would be deduced as void.
    FileSecretStore store([]() -> std::string { throw std::runtime_error("no folder"); });
    bool threw = false;
    try {
        co_await store.read("key");
    } catch (const telvora::SecretStoreError& e) {
        // The runtime_error has to arrive as a SecretStoreError that still carries the original
        // text; another exception type would leave the coroutine uncaught.
        threw = std::string(e.what()).find("no folder") != std::string::npos;
    }
    check(threw, "a support folder that cannot be named fails the operation with the reason");
}

} // namespace

int main(int argc, char** argv) {
    // Must exist before the first waitFor, which spins a Qt event loop until the task finishes.
    QCoreApplication app(argc, argv);
    QTemporaryDir folder;
    const std::string support = QDir::toNativeSeparators(folder.path()).toStdString();
    FileSecretStore store([support] { return support; });
    // Must name the same file the store derives from its folder callback, or unreadableFile would
    // damage a file the store does not read.
    const std::string path = support + "/" + telvora::ProtectedFile::fileName;
    // The scenarios share one file and run strictly in turn: the first needs it empty, and the
    // third needs the keys left by the second.
    QCoro::waitFor(storesAndForgets(store));
    QCoro::waitFor(writesStartedTogether(store));
    QCoro::waitFor(unreadableFile(store, path));
    QCoro::waitFor(failures());
    return telvora::wintest::result();
}
