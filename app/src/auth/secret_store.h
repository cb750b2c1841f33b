#pragma once

#include <qcoro/qcorotask.h>

#include <map>
#include <optional>
#include <stdexcept>
#include <string>

namespace telvora {

// Protected per-user storage of texts. A read sees every write that finished before it.
class SecretStore {
public:
    virtual ~SecretStore() = default;

    virtual QCoro::Task<std::optional<std::string>> read(std::string key) = 0;
    // Replaces an earlier value.
    virtual QCoro::Task<void> write(std::string key, std::string value) = 0;
    // Deleting a key that is not there is no error.
    virtual QCoro::Task<void> remove(std::string key) = 0;
};

// The platform's protected storage refused or failed an operation.
class SecretStoreError : public std::runtime_error {
public:
    // Why, where the storage tells: a locked keyring and a keyring service that is not running
    // are the user's to mend, and go away by themselves once they are.
    enum class Reason { other, locked, notRunning };

    explicit SecretStoreError(const std::string& message, Reason reason = Reason::other)
        : std::runtime_error(message), reason_(reason) {}
    Reason reason() const { return reason_; }

private:
    Reason reason_;
};

// Keeps the values in memory, for tests.
class MemorySecretStore : public SecretStore {
public:
    QCoro::Task<std::optional<std::string>> read(std::string key) override;
    QCoro::Task<void> write(std::string key, std::string value) override;
    QCoro::Task<void> remove(std::string key) override;

    const std::map<std::string, std::string>& values() const { return values_; }

private:
    std::map<std::string, std::string> values_;
};

} // namespace telvora
