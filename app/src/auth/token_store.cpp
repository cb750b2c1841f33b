#include "auth/token_store.h"

#include "common/iso8601.h"

namespace telvora {

bool StoredTokens::isExpired(Timestamp now) const {
    return !(now < expiresAt - std::chrono::seconds(60));
}

TokenStore::TokenStore(AppEnvironment env, std::shared_ptr<SecretStore> secrets)
    : env_(env), secrets_(std::move(secrets)) {}

std::string TokenStore::_k(const std::string& name) const {
    return "telvora_desktop." + environmentName(env_) + "." + name;
}

QCoro::Task<std::optional<StoredTokens>> TokenStore::tokens() {
    auto self = shared_from_this();
    auto access = co_await secrets_->read(_k("access_token"));
    if (!access)
        co_return std::nullopt;
    const auto expires = co_await secrets_->read(_k("expires_at"));
    auto refresh = co_await secrets_->read(_k("refresh_token"));
    // Without a readable expiry the tokens count as expired, so their first use refreshes them.
    const auto expiresAt = expires ? parseIso(*expires) : std::nullopt;
    co_return StoredTokens{std::move(*access), std::move(refresh), expiresAt.value_or(Timestamp{})};
}

QCoro::Task<void> TokenStore::saveTokens(StoredTokens tokens) {
    auto self = shared_from_this();
    co_await secrets_->write(_k("access_token"), tokens.accessToken);
    co_await secrets_->write(_k("expires_at"), formatIso(tokens.expiresAt));
    if (tokens.refreshToken)
        co_await secrets_->write(_k("refresh_token"), *tokens.refreshToken);
}

QCoro::Task<void> TokenStore::deleteTokens() {
    auto self = shared_from_this();
    co_await secrets_->remove(_k("access_token"));
    co_await secrets_->remove(_k("refresh_token"));
    co_await secrets_->remove(_k("expires_at"));
}

QCoro::Task<std::optional<std::string>> TokenStore::clientId() {
    auto self = shared_from_this();
    co_return co_await secrets_->read(_k("client_id"));
}

QCoro::Task<void> TokenStore::saveClientId(std::string id) {
    auto self = shared_from_this();
    co_await secrets_->write(_k("client_id"), std::move(id));
}

QCoro::Task<void> TokenStore::deleteClientId() {
    auto self = shared_from_this();
    co_await secrets_->remove(_k("client_id"));
}

} // namespace telvora
