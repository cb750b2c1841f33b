#include "auth/keyring_connection.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <dlfcn.h>
#include <qcoro/qcorodbuspendingcall.h>

namespace telvora {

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

QCoro::Task<bool> keyringLocked() {
    // Asked of the service itself each time: the library's proxies keep what they last heard,
    // which on a thread without a main loop is never updated.
    QDBusMessage get = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.secrets"),
        QStringLiteral("/org/freedesktop/secrets/aliases/default"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QStringLiteral("org.freedesktop.Secret.Collection") << QStringLiteral("Locked");
    const QDBusMessage reply = co_await QDBusConnection::sessionBus().asyncCall(get, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        co_return false;
    co_return reply.arguments().constFirst().value<QDBusVariant>().variant().toBool();
}

} // namespace telvora
