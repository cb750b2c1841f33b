#include "auth/keyring_connection.h"

namespace telvora {

// Windows keeps the sign-in in a file protected for the user, not in a keyring: there is no
// connection to drop, nothing is ever locked, and nothing changes while the program runs.
void forgetKeyringConnection() {}

QCoro::Task<KeyringState> keyringState() {
    co_return KeyringState::open;
}

KeyringWatch::KeyringWatch(std::function<void()> opened, int, QObject* parent)
    : QObject(parent), opened_(std::move(opened)) {}

KeyringWatch::~KeyringWatch() = default;

void KeyringWatch::_changed() {}

QCoro::Task<void> KeyringWatch::_check() {
    co_return;
}

} // namespace telvora
