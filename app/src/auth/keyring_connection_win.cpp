#include "auth/keyring_connection.h"

namespace telvora {

// The Credential Store is called afresh for every operation: there is no connection to drop.
void forgetKeyringConnection() {}

// The Credential Store is open while the user is signed in to Windows.
QCoro::Task<KeyringState> keyringState() {
    co_return KeyringState::open;
}

// Nothing ever changes the Credential Store's state while the program runs.
KeyringWatch::KeyringWatch(std::function<void()> opened, int, QObject* parent)
    : QObject(parent), opened_(std::move(opened)) {}

KeyringWatch::~KeyringWatch() = default;

void KeyringWatch::_changed() {}

QCoro::Task<void> KeyringWatch::_check() {
    co_return;
}

} // namespace telvora
