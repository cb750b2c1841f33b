#include "platform/platform_services.h"

#include "auth/keychain_secret_store.h"
#include "platform/autostart_entry.h"

namespace telvora {

// The keyring only: without one, signing in fails rather than leave tokens on disk.
std::shared_ptr<SecretStore> platformSecretStore(std::function<std::string()> supportDirectory) {
    (void)supportDirectory;
    return std::make_shared<KeychainSecretStore>();
}

std::unique_ptr<RunValue> platformRunValue() {
    return std::make_unique<AutostartEntry>(AutostartEntry::defaultPath());
}

} // namespace telvora
