#pragma once

#include <QObject>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace telvora {

// Drops the process's connection to the platform's protected storage, so that the next
// operation opens a new one. A keyring service that was restarted no longer knows the session
// the old connection holds, and every operation over it would fail until the program restarts.
void forgetKeyringConnection();

enum class KeyringState {
    open,
    // A locked keyring hides its entries, so an entry that is not found there may still exist.
    locked,
    // No keyring service answers at all.
    notRunning,
};

// How the storage's default keyring is now, asked of the service itself.
QCoro::Task<KeyringState> keyringState();

// Calls `opened` whenever the default keyring may have become usable: the keyring service
// reported that its keyrings changed (one was unlocked, above all) or that it started, and asked
// again it answers that the keyring is open. A slow check every `recheck` covers a service that
// says nothing. Stops when destroyed.
class KeyringWatch : public QObject {
    Q_OBJECT
public:
    explicit KeyringWatch(std::function<void()> opened, int recheckMs = 10'000,
                          QObject* parent = nullptr);
    ~KeyringWatch() override;

private slots:
    void _changed();

private:
    // Connects to the service's signals, or disconnects from them.
    void _listen(bool on);
    QCoro::Task<void> _check();

    std::function<void()> opened_;
    bool checking_ = false;
    bool again_ = false;
};

} // namespace telvora
