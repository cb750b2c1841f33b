/*
 * Sends one notification request over the bus and turns its outcome into a method answer. notify()
 * is a coroutine: it checks the connection, builds the call and awaits the reply without blocking
 * the event loop. An error reply then goes through meansNoService(), which separates an absent
 * service from one that refused the request.
 */
#include "host/desktop_notifications.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusReply>
#include <qcoro/qcorodbuspendingcall.h>

namespace telvora::host {

namespace {
const QString service = QStringLiteral("org.freedesktop.Notifications");

bool meansNoService(const QDBusError& error) {
    return error.type() == QDBusError::ServiceUnknown || error.type() == QDBusError::NoServer ||
           error.type() == QDBusError::Disconnected || error.type() == QDBusError::UnknownMethod;
}
} // namespace

DesktopNotifications::DesktopNotifications(QDBusConnection bus) : bus_(std::move(bus)) {}

QCoro::Task<engine::MethodResult> DesktopNotifications::notify(QVariant argument) {
    if (!bus_.isConnected())
        co_return engine::MethodResult::notImplemented();
    const QVariantMap texts = argument.toMap();
    QDBusMessage call = QDBusMessage::createMethodCall(service, "/org/freedesktop/Notifications",
                                                       service, QStringLiteral("Notify"));
    // The order and types must match the service's Notify signature, hence the explicit uint and
    // qint32. The 0 replaces no earlier notification, and -1 leaves the display time to the
    // service.
    call << QStringLiteral("Telvora Connect") << uint(0) << QStringLiteral("telvora")
         << texts.value(QStringLiteral("title")).toString()
         << texts.value(QStringLiteral("body")).toString() << QStringList() << QVariantMap()
         << qint32(-1);
    const QDBusPendingCall pending = bus_.asyncCall(call, 10'000);
    const QDBusMessage reply = co_await pending;
    if (reply.type() != QDBusMessage::ErrorMessage)
        co_return engine::MethodResult::success();
    const QDBusError error(reply);
    if (meansNoService(error))
        co_return engine::MethodResult::notImplemented();
    co_return engine::MethodResult::error(error.name(), error.message());
}

} // namespace telvora::host
