#include "auth/keyring_connection.h"

namespace telvora {

// The Credential Store is called afresh for every operation: there is no connection to drop.
void forgetKeyringConnection() {}

} // namespace telvora
