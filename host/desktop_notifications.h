#pragma once

#include "engine/method_channel.h"

#include <QDBusConnection>
#include <QVariant>
#include <qcoro/qcorotask.h>

namespace telvora::host {

// Desktop notifications through the session bus's notification service.
class DesktopNotifications {
public:
    explicit DesktopNotifications(QDBusConnection bus = QDBusConnection::sessionBus());

    // The "notify" call of the system channel: a map with the texts "title" and "body". Answers
    // success once the service has taken it, not-implemented without a service, and an error
    // when the service refuses it.
    QCoro::Task<engine::MethodResult> notify(QVariant argument);

private:
    QDBusConnection bus_;
};

} // namespace telvora::host
