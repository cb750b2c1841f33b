/*
 * Gives out the session's tokens from memory where it can and from the secret storage otherwise. A
 * read prefers tokens the storage has not taken yet (kept_), then the entries it knows (known_),
 * and only then asks the storage. Saves and deletes clear known_ first and end in _written, which
 * uses writes_ to see whether another one began meanwhile. Tokens given to keepTokens stay in
 * kept_ until a write of exactly those succeeds, or a save or delete drops them.
 */
#include "auth/token_store.h"

#include "common/iso8601.h"

#include <QTimer>

#include <utility>

namespace telvora {

bool StoredTokens::isExpired(Timestamp now) const {
    // With an end at 12:00:00, 11:58:59 still passes and 11:59:00 already counts as expired.
    return !(now < expiresAt - std::chrono::seconds(60));
}

TokenStore::TokenStore(AppEnvironment env, std::shared_ptr<SecretStore> secrets,
                       WatchStorage watch, std::chrono::milliseconds retryGap)
    : env_(env), secrets_(std::move(secrets)), watch_(std::move(watch)), retryGap_(retryGap) {}

std::string TokenStore::_k(const std::string& name) const {
    return "telvora_desktop." + environmentName(env_) + "." + name;
}

QCoro::Task<std::optional<StoredTokens>> TokenStore::tokens() {
    // Holds the store alive while the coroutine is suspended, even if the caller drops its
    // pointer; the store must therefore be owned by a shared_ptr.
    auto self = shared_from_this();
    if (kept_) {
        if (_retryDue())
            co_await _retryKept();
        // Asked again because the retry may just have stored them; known_ or the storage answers
        // then.
        if (kept_)
            co_return StoredTokens(*kept_);
    }
    std::optional<Entries> entries = known_;
    if (!entries) {
        const std::uint64_t writes = writes_;
        Entries read;
        read.accessToken = co_await secrets_->read(_k("access_token"));
        if (read.accessToken) {
            read.expiresAt = co_await secrets_->read(_k("expires_at"));
            read.refreshToken = co_await secrets_->read(_k("refresh_token"));
        }
        // If a save or delete began or ended during the three reads, they may mix old and new
        // entries, so the result is returned but not remembered.
        if (writes_ == writes)
            known_ = read;
        entries = std::move(read);
    }
    if (!entries->accessToken)
        co_return std::nullopt;
    // Without a readable expiry the tokens count as expired, so their first use refreshes them.
    const auto expiresAt = entries->expiresAt ? parseIso(*entries->expiresAt) : std::nullopt;
    co_return StoredTokens{*entries->accessToken, entries->refreshToken,
                           expiresAt.value_or(Timestamp{})};
}

QCoro::Task<void> TokenStore::saveTokens(StoredTokens tokens) {
    auto self = shared_from_this();
    // Dropped before the write, or reads would go on giving the older kept tokens and a retry
    // could write them over these.
    kept_.reset();
    co_await _write(std::move(tokens));
}

QCoro::Task<void> TokenStore::keepTokens(StoredTokens tokens) {
    auto self = shared_from_this();
    kept_ = std::move(tokens);
    co_await _retryKept();
}

QCoro::Task<void> TokenStore::_retryKept() {
    // One write at a time: a read that comes while it runs gives the kept tokens.
    if (!kept_ || retrying_)
        co_return;
    auto self = shared_from_this();
    retrying_ = true;
    lastTry_ = std::chrono::steady_clock::now();
    // A copy, since kept_ may be replaced or cleared while the write is suspended. Only if it
    // still equals this copy afterwards is it forgotten; newer tokens wait for the next try.
    const StoredTokens writing = *kept_;
    bool written = false;
    try {
        co_await _write(writing);
        written = true;
    } catch (const std::exception&) {
        // Kept in memory, and written again when the storage may take it.
    }
    retrying_ = false;
    if (written && kept_ == writing)
        kept_.reset();
    if (!kept_) {
        watching_.reset();
    } else if (watch_ && !watching_) {
        // The watch calls from inside itself: the write that may end it starts afterwards.
        const std::weak_ptr<TokenStore> weak = weak_from_this();
        watching_ = watch_([weak] {
            QTimer::singleShot(0, [weak] {
                if (const std::shared_ptr<TokenStore> store = weak.lock())
                    store->_retryKept();
            });
        });
    }
}

bool TokenStore::_retryDue() const {
    return !watching_ || std::chrono::steady_clock::now() - lastTry_ >= retryGap_;
}

QCoro::Task<void> TokenStore::_write(StoredTokens tokens) {
    const std::optional<Entries> before = std::exchange(known_, std::nullopt);
    const std::uint64_t mine = ++writes_;
    Entries saved{tokens.accessToken, formatIso(tokens.expiresAt), tokens.refreshToken};
    try {
        co_await secrets_->write(_k("access_token"), *saved.accessToken);
        co_await secrets_->write(_k("expires_at"), *saved.expiresAt);
        if (tokens.refreshToken)
            co_await secrets_->write(_k("refresh_token"), *tokens.refreshToken);
    } catch (...) {
        // Some entries may be stored already, so known_ stays empty and the next read asks the
        // storage.
        _written(mine, std::nullopt);
        throw;
    }
    if (!tokens.refreshToken && before)
        saved.refreshToken = before->refreshToken; // not written: the stored one stays
    // Without a new refresh token and without earlier knowledge, the storage may hold one we have
    // not seen, so the entries are not remembered.
    const bool complete = tokens.refreshToken || before;
    _written(mine, complete ? std::optional<Entries>(std::move(saved)) : std::nullopt);
}

QCoro::Task<void> TokenStore::deleteTokens() {
    auto self = shared_from_this();
    kept_.reset();
    known_.reset();
    const std::uint64_t mine = ++writes_;
    try {
        // The access token goes first: once it is gone, a read from the storage finds no tokens,
        // even if a later removal fails.
        co_await secrets_->remove(_k("access_token"));
        co_await secrets_->remove(_k("refresh_token"));
        co_await secrets_->remove(_k("expires_at"));
    } catch (...) {
        _written(mine, std::nullopt);
        throw;
    }
    // Empty entries mean "known to hold nothing", so the next read answers without the storage;
    // nullopt would mean "not known".
    _written(mine, Entries{});
}

void TokenStore::_written(std::uint64_t write, std::optional<Entries> entries) {
    // Another write that started meanwhile may have mixed its entries with these, and a failed
    // one may have left some of them: ask the storage again.
    if (writes_ == write)
        known_ = std::move(entries);
    // Counting the end too catches a read that started during this write and finishes after it. If
    // write 2 starts before write 1 ends, write 1 finds 2 and leaves known_ alone, then counts to
    // 3, so write 2 does the same.
    ++writes_;
}

// The client id has no copy in memory: each call goes to the storage, and deleteTokens leaves it
// in place.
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
