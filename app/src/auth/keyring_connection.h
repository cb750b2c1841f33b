#pragma once

#include <qcoro/qcorotask.h>

namespace telvora {

// Drops the process's connection to the platform's protected storage, so that the next
// operation opens a new one. A keyring service that was restarted no longer knows the session
// the old connection holds, and every operation over it would fail until the program restarts.
void forgetKeyringConnection();

// Whether the storage's default keyring is locked. A locked keyring hides its entries, so an
// entry that is not found there may still exist.
QCoro::Task<bool> keyringLocked();

} // namespace telvora
