#pragma once

#include "auth/secret_store.h"
#include "platform/run_value.h"

#include <functional>
#include <memory>
#include <string>

namespace telvora {

// The platform's protected storage: the keyring on Linux; on Windows a file in the support
// folder, named by `supportDirectory` when it is first needed, encrypted for the user.
std::shared_ptr<SecretStore> platformSecretStore(std::function<std::string()> supportDirectory);

// Where the platform keeps the command that starts the program at login.
std::unique_ptr<RunValue> platformRunValue();

} // namespace telvora
