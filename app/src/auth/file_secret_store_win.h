#pragma once

#include "auth/secret_store.h"
#include "common/shared_completion.h"

#include <functional>
#include <string>

namespace telvora {

// Windows' protected storage: the values live in the support folder's ProtectedFile, encrypted
// for the current user. Each operation reads the file afresh and a change writes it whole; the
// operations run one at a time, in the order they were asked for, so none loses another's change.
// A file that cannot be decrypted holds nothing until a write replaces it. Failures of the disk
// or of the encryption throw SecretStoreError.
class FileSecretStore : public SecretStore {
public:
    // `supportDirectory` names the folder when an operation first needs it, and may throw.
    explicit FileSecretStore(std::function<std::string()> supportDirectory);

    QCoro::Task<std::optional<std::string>> read(std::string key) override;
    QCoro::Task<void> write(std::string key, std::string value) override;
    QCoro::Task<void> remove(std::string key) override;

private:
    // Runs `change` on the stored values in its turn, and writes them back when it says so.
    QCoro::Task<std::optional<std::string>>
    _inTurn(const char* what, std::function<bool(std::map<std::string, std::string>&)> change,
            std::string key);

    std::function<std::string()> supportDirectory_;
    SharedCompletion<> previous_ = SharedCompletion<>::done();
};

} // namespace telvora
