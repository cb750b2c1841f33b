/*
 * Reading, writing and removing each hand _inTurn a small function that edits the loaded map and
 * answers whether the file must be saved. _inTurn queues the call behind the one before it, does
 * the file work through runBlocking and gives back what the key holds afterwards, which only read
 * passes on. A std::exception on the way, from finding the folder to saving, comes out as
 * SecretStoreError.
 */
#include "auth/file_secret_store_win.h"

#include "auth/protected_file_win.h"
#include "common/blocking.h"

#include <utility>

namespace telvora {

namespace {

// Lets the next operation go however this one ends.
class Turn {
public:
    explicit Turn(SharedCompletion<> done) : done_(std::move(done)) {}
    ~Turn() { done_.succeed(); }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

private:
    SharedCompletion<> done_;
};

} // namespace

FileSecretStore::FileSecretStore(std::function<std::string()> supportDirectory)
    : supportDirectory_(std::move(supportDirectory)) {}

QCoro::Task<std::optional<std::string>>
FileSecretStore::_inTurn(const char* what,
                         std::function<bool(std::map<std::string, std::string>&)> change,
                         std::string key) {
    SharedCompletion<> mine;
    // Swapped before the first wait, so calls queue in the order they start: while A runs, B waits
    // on A and C on B. Swapping after the wait would let B and C both wait on A and then overlap.
    SharedCompletion<> before = std::exchange(previous_, mine);
    const Turn turn(mine);
    co_await before; // never fails: every turn ends in success
    try {
        const std::string path = supportDirectory_() + "/" + ProtectedFile::fileName;
        // The work owns its path, change and key, so it touches no member of the store.
        auto running = runBlocking([path, change = std::move(change), key = std::move(key)] {
            const ProtectedFile file(path);
            std::map<std::string, std::string> values = file.load();
            if (change(values))
                file.save(values);
            // Looked up after the change: a write finds its new value, a remove finds nothing.
            const auto found = values.find(key);
            return found == values.end() ? std::nullopt : std::optional<std::string>(found->second);
        });
        co_return co_await std::move(running);
    } catch (const std::exception& e) {
        throw SecretStoreError(std::string("Could not ") + what +
                               " the protected storage: " + e.what());
    }
}

QCoro::Task<std::optional<std::string>> FileSecretStore::read(std::string key) {
    return _inTurn(
        "read", [](std::map<std::string, std::string>&) { return false; }, std::move(key));
}

QCoro::Task<void> FileSecretStore::write(std::string key, std::string value) {
    // The key is copied for both uses, since the order in which arguments are evaluated is not
    // fixed.
    auto writing = _inTurn(
        "write to",
        [key, value = std::move(value)](std::map<std::string, std::string>& values) {
            values[key] = value;
            return true;
        },
        key);
    co_await std::move(writing);
}

QCoro::Task<void> FileSecretStore::remove(std::string key) {
    // Deleting what is not there changes nothing, and an unreadable file stays as it is.
    auto removing = _inTurn(
        "delete from",
        [key](std::map<std::string, std::string>& values) { return values.erase(key) > 0; }, key);
    co_await std::move(removing);
}

} // namespace telvora
