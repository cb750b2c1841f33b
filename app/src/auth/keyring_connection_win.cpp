#include "auth/keyring_connection.h"

namespace telvora {

// The Credential Store is called afresh for every operation: there is no connection to drop.
void forgetKeyringConnection() {}

// The Credential Store is open while the user is signed in to Windows.
QCoro::Task<bool> keyringLocked() {
    co_return false;
}

} // namespace telvora
