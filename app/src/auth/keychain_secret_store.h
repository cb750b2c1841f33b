#pragma once

#include "auth/secret_store.h"

#include <string>

namespace telvora {

// Linux's protected storage through QtKeychain: the Secret Service. Its plain-text fallback stays
// off: without a keyring the operations fail rather than leave tokens readable on disk.
class KeychainSecretStore : public SecretStore {
public:
    explicit KeychainSecretStore(std::string service = "Telvora Connect");

    QCoro::Task<std::optional<std::string>> read(std::string key) override;
    QCoro::Task<void> write(std::string key, std::string value) override;
    QCoro::Task<void> remove(std::string key) override;

private:
    std::string service_;
};

} // namespace telvora
