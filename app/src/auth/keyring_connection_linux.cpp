#include "auth/keyring_connection.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QPointer>
#include <QTimer>
#include <dlfcn.h>
#include <qcoro/qcorodbuspendingcall.h>

namespace telvora {

namespace {

const QString service = QStringLiteral("org.freedesktop.secrets");
const QString servicePath = QStringLiteral("/org/freedesktop/secrets");
const QString serviceInterface = QStringLiteral("org.freedesktop.Secret.Service");

bool meansNotRunning(const QDBusMessage& reply) {
    const QDBusError::ErrorType type = QDBusError(reply).type();
    return type == QDBusError::ServiceUnknown || type == QDBusError::NoServer ||
           type == QDBusError::Disconnected || type == QDBusError::NoReply ||
           type == QDBusError::Timeout;
}

} // namespace

void forgetKeyringConnection() {
    // QtKeychain loads libsecret itself, privately; its cached service proxy is the connection.
    // Only a library that is already loaded is asked, so nothing is loaded here.
    void* library = ::dlopen("libsecret-1.so.0", RTLD_NOW | RTLD_NOLOAD);
    if (!library)
        return;
    using Disconnect = void (*)();
    if (auto disconnect =
            reinterpret_cast<Disconnect>(::dlsym(library, "secret_service_disconnect")))
        disconnect();
    ::dlclose(library);
}

QCoro::Task<KeyringState> keyringState() {
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        co_return KeyringState::notRunning;
    // Asked of the service itself each time: the library's proxies keep what they last heard,
    // which on a thread without a main loop is never updated.
    QDBusMessage get = QDBusMessage::createMethodCall(
        service, QStringLiteral("/org/freedesktop/secrets/aliases/default"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QStringLiteral("org.freedesktop.Secret.Collection") << QStringLiteral("Locked");
    const QDBusMessage reply = co_await bus.asyncCall(get, 5000);
    if (reply.type() == QDBusMessage::ErrorMessage && meansNotRunning(reply))
        co_return KeyringState::notRunning;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        co_return KeyringState::open;
    const bool locked = reply.arguments().constFirst().value<QDBusVariant>().variant().toBool();
    co_return locked ? KeyringState::locked : KeyringState::open;
}

KeyringWatch::KeyringWatch(std::function<void()> opened, int recheckMs, QObject* parent)
    : QObject(parent), opened_(std::move(opened)) {
    auto* recheck = new QTimer(this);
    connect(recheck, &QTimer::timeout, this, &KeyringWatch::_changed);
    recheck->start(recheckMs);
    _listen(true);
}

KeyringWatch::~KeyringWatch() {
    _listen(false);
}

void KeyringWatch::_listen(bool on) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    const auto link = [&](const QString& from, const QString& path, const QString& interface,
                          const QString& name, const QStringList& arguments = {}) {
        if (on)
            bus.connect(from, path, interface, name, arguments, QString(), this, SLOT(_changed()));
        else
            bus.disconnect(from, path, interface, name, arguments, QString(), this,
                           SLOT(_changed()));
    };
    // Unlocking shows as a changed collection, and on some services only as a changed property
    // of it; a service that starts shows as the name getting an owner.
    link(service, servicePath, serviceInterface, QStringLiteral("CollectionChanged"));
    link(service, servicePath, serviceInterface, QStringLiteral("CollectionCreated"));
    link(service, QString(), QStringLiteral("org.freedesktop.DBus.Properties"),
         QStringLiteral("PropertiesChanged"));
    link(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
         QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameOwnerChanged"),
         QStringList{service});
}

void KeyringWatch::_changed() {
    // Signals come in bursts; one check runs at a time and one more follows it.
    if (checking_) {
        again_ = true;
        return;
    }
    _check();
}

QCoro::Task<void> KeyringWatch::_check() {
    const QPointer<KeyringWatch> self(this);
    checking_ = true;
    KeyringState state = KeyringState::notRunning;
    do {
        again_ = false;
        state = co_await keyringState();
        if (!self)
            co_return;
    } while (again_);
    checking_ = false;
    if (state == KeyringState::open && opened_)
        opened_();
}

} // namespace telvora
