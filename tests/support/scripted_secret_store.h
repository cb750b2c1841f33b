#pragma once

#include "auth/secret_store.h"
#include "common/shared_completion.h"

#include <functional>
#include <optional>
#include <string>

namespace telvora::test {

// The keys under which the production environment's tokens and client id are stored, written out
// so that a test notices when they change: stored sign-ins depend on them.
inline const std::string kAccessTokenKey = "telvora_desktop.prod.access_token";
inline const std::string kRefreshTokenKey = "telvora_desktop.prod.refresh_token";
inline const std::string kExpiresAtKey = "telvora_desktop.prod.expires_at";
inline const std::string kClientIdKey = "telvora_desktop.prod.client_id";

// Protected storage in memory whose answers a test scripts: it counts reads, can hold a read after
// it took its value (as a slow keyring answers later), tells of every write before it is made,
// can refuse writes of one key or every delete, as a locked keyring does, and can be shut whole,
// as a keyring that is locked or not running is to every operation.
class ScriptedSecretStore final : public SecretStore {
public:
    QCoro::Task<std::optional<std::string>> read(std::string key) override {
        ++reads;
        if (shut)
            throw SecretStoreError("Could not read the protected storage: the keyring is shut",
                                   *shut);
        auto value = co_await memory.read(std::move(key));
        if (held)
            co_await *held;
        co_return value;
    }
    QCoro::Task<void> write(std::string key, std::string value) override {
        if (onWrite)
            onWrite(key);
        if (key == refusedWriteKey)
            throw SecretStoreError("The keyring is locked");
        if (shut)
            throw SecretStoreError("Could not write to the protected storage", *shut);
        return memory.write(std::move(key), std::move(value));
    }
    QCoro::Task<void> remove(std::string key) override {
        if (refusesDeletes)
            throw SecretStoreError("The keyring is locked");
        if (shut)
            throw SecretStoreError("Could not delete from the protected storage", *shut);
        return memory.remove(std::move(key));
    }
    bool has(const std::string& key) const { return memory.values().count(key) > 0; }

    MemorySecretStore memory; // what the storage holds, reached without the script
    int reads = 0;
    std::optional<SharedCompletion<>> held;
    std::function<void(const std::string&)> onWrite;
    std::string refusedWriteKey;
    bool refusesDeletes = false;
    std::optional<SecretStoreError::Reason> shut;
};

} // namespace telvora::test
