#pragma once

namespace telvora {

// Drops the process's connection to the platform's protected storage, so that the next
// operation opens a new one. A keyring service that was restarted no longer knows the session
// the old connection holds, and every operation over it would fail until the program restarts.
void forgetKeyringConnection();

} // namespace telvora
