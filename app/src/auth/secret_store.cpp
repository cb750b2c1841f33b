/*
 * Serves every call straight from the in-memory map without suspending on anything, so a write or
 * removal has taken effect before the awaiting caller goes on.
 */
#include "auth/secret_store.h"

namespace telvora {

QCoro::Task<std::optional<std::string>> MemorySecretStore::read(std::string key) {
    const auto it = values_.find(key);
    if (it == values_.end())
        co_return std::nullopt;
    co_return std::optional<std::string>(it->second);
}

QCoro::Task<void> MemorySecretStore::write(std::string key, std::string value) {
    values_[std::move(key)] = std::move(value);
    co_return;
}

QCoro::Task<void> MemorySecretStore::remove(std::string key) {
    values_.erase(key);
    co_return;
}

} // namespace telvora
