#pragma once

#include "auth/secret_store.h"
#include "common/timestamp.h"
#include "config/environment.h"

#include <qcoro/qcorotask.h>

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
};

// Keeps the tokens and the registered client id in protected storage, under keys named after
// the environment, so that a new session or a restart continues where the last one stopped.
class TokenStore : public std::enable_shared_from_this<TokenStore> {
public:
    TokenStore(AppEnvironment env, std::shared_ptr<SecretStore> secrets);

    QCoro::Task<std::optional<StoredTokens>> tokens();
    QCoro::Task<void> saveTokens(StoredTokens tokens);
    QCoro::Task<void> deleteTokens();
    QCoro::Task<std::optional<std::string>> clientId();
    QCoro::Task<void> saveClientId(std::string id);
    QCoro::Task<void> deleteClientId();

    // "telvora_desktop." + environment name + "." + name
    std::string _k(const std::string& name) const;

private:
    AppEnvironment env_;
    std::shared_ptr<SecretStore> secrets_;
};

} // namespace telvora
