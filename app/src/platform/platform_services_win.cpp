/*
 * Binds the platform interfaces to their Windows classes. Every call builds a new object, and the
 * caller alone owns the Run value.
 */
#include "platform/platform_services.h"

#include "auth/file_secret_store_win.h"
#include "platform/registry_run_value_win.h"

namespace telvora {

std::shared_ptr<SecretStore> platformSecretStore(std::function<std::string()> supportDirectory) {
    return std::make_shared<FileSecretStore>(std::move(supportDirectory));
}

std::unique_ptr<RunValue> platformRunValue() {
    return std::make_unique<RegistryRunValue>();
}

} // namespace telvora
