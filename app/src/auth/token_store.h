#pragma once

#include "auth/secret_store.h"
#include "common/timestamp.h"
#include "config/environment.h"

#include <QObject>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace telvora {

// The tokens of a session as stored.
struct StoredTokens {
    std::string accessToken;
    std::optional<std::string> refreshToken;
    Timestamp expiresAt; // UTC

    // A token counts as expired one minute before its end, so a request never carries one that
    // runs out on the way.
    bool isExpired(Timestamp now) const;

    bool operator==(const StoredTokens&) const = default;
};

// Keeps the tokens and the registered client id in protected storage, under keys named after
// the environment, so that a new session or a restart continues where the last one stopped.
// The three token entries are kept in memory once read and follow every save and delete, so the
// storage (a keyring that may be locked) is not asked at every request; this store is then the
// only one that writes them.
class TokenStore : public std::enable_shared_from_this<TokenStore> {
public:
    // Starts watching the storage; the watch calls back whenever it may take writes again (a
    // keyring unlocked or started), and stops when destroyed.
    using WatchStorage = std::function<std::unique_ptr<QObject>(std::function<void()> usable)>;

    // Without a watch, tokens the storage refused are written again at every read.
    TokenStore(AppEnvironment env, std::shared_ptr<SecretStore> secrets, WatchStorage watch = {},
               std::chrono::milliseconds retryGap = std::chrono::minutes(5));

    QCoro::Task<std::optional<StoredTokens>> tokens();
    QCoro::Task<void> saveTokens(StoredTokens tokens);
    // Stores tokens that have already replaced the stored ones at the server (a refresh that
    // brought a new refresh token); never fails. Tokens the storage will not take stay in
    // memory, are what `tokens` gives, and are written again until the storage takes them: the
    // old refresh token is dead, so losing the new one would end the sign-in.
    QCoro::Task<void> keepTokens(StoredTokens tokens);
    QCoro::Task<void> deleteTokens();
    QCoro::Task<std::optional<std::string>> clientId();
    QCoro::Task<void> saveClientId(std::string id);
    QCoro::Task<void> deleteClientId();

    // "telvora_desktop." + environment name + "." + name
    std::string _k(const std::string& name) const;

private:
    // The stored token entries as texts; an absent access token means no tokens.
    struct Entries {
        std::optional<std::string> accessToken;
        std::optional<std::string> expiresAt;
        std::optional<std::string> refreshToken;
    };

    QCoro::Task<void> _write(StoredTokens tokens);
    // Writes the kept tokens once more; they are forgotten once the storage holds them.
    QCoro::Task<void> _retryKept();
    // Whether a read should write the kept tokens again.
    bool _retryDue() const;

    // Ends a save or delete that began as write number `write` and left `entries` in storage
    // (none when they are not all known).
    void _written(std::uint64_t write, std::optional<Entries> entries);

    AppEnvironment env_;
    std::shared_ptr<SecretStore> secrets_;
    // What the storage holds, as far as known; none until read, and after a write that failed
    // part-way, since the storage may then hold some of it.
    std::optional<Entries> known_;
    // Counts the starts and ends of saves and deletes, so a read that a write overlapped does not
    // put back older entries.
    std::uint64_t writes_ = 0;
    // Tokens given to keepTokens that the storage has not taken yet. With a watch they are
    // written again when it calls, and at a read only once `retryGap_` has passed since the last
    // try: every write to a locked keyring may ask the user to unlock it.
    std::optional<StoredTokens> kept_;
    bool retrying_ = false;
    WatchStorage watch_;
    std::chrono::milliseconds retryGap_;
    std::unique_ptr<QObject> watching_;
    std::chrono::steady_clock::time_point lastTry_;
};

} // namespace telvora
