/*
 * Subscribes to logind's D-Bus signals and passes them on as Qt signals. start() works in stages:
 * it checks the bus, makes sure logind is there, subscribes to sleep changes, then looks up the
 * session for lock and unlock. A failure in the first three stages stores its reason in problem_
 * and ends the start; a missing session does not.
 */
#include "host/session_events.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>

#include <unistd.h>

namespace telvora::host {

namespace {
const QString logind = QStringLiteral("org.freedesktop.login1");
const QString managerPath = QStringLiteral("/org/freedesktop/login1");
const QString managerInterface = QStringLiteral("org.freedesktop.login1.Manager");
const QString sessionInterface = QStringLiteral("org.freedesktop.login1.Session");
// logind answers at once; a bus that hangs must not hold up the start.
constexpr int callLimitMs = 3000;
} // namespace

SessionEvents::SessionEvents(QDBusConnection bus, QObject* parent)
    : QObject(parent), bus_(std::move(bus)) {}

bool SessionEvents::start() {
    if (!bus_.isConnected()) {
        problem_ = QStringLiteral("there is no system bus");
        return false;
    }
    QDBusConnectionInterface* names = bus_.interface();
    // The null check comes first in both conditions, so a missing bus interface leads to the
    // failure message and is never dereferenced. After a start request the name is looked up
    // again, since a valid reply alone is not taken as proof.
    if (!names || !names->isServiceRegistered(logind)) {
        // logind is normally started on demand; ask for it once before giving up.
        if (!names || !names->startService(logind).isValid() ||
            !names->isServiceRegistered(logind)) {
            problem_ = QStringLiteral("logind is not on the system bus");
            return false;
        }
    }
    // The slot is matched by its text, so its name and bool parameter must stay in step with the
    // declaration in the class.
    if (!bus_.connect(logind, managerPath, managerInterface, QStringLiteral("PrepareForSleep"),
                      this, SLOT(_prepareForSleep(bool)))) {
        problem_ = bus_.lastError().message();
        return false;
    }
    sessionPath_ = _findSession();
    if (!sessionPath_.isEmpty()) {
        bus_.connect(logind, sessionPath_, sessionInterface, QStringLiteral("Lock"), this,
                     SLOT(_lock()));
        bus_.connect(logind, sessionPath_, sessionInterface, QStringLiteral("Unlock"), this,
                     SLOT(_unlock()));
    }
    return true;
}

// Asks by session id when the environment names one, otherwise by this process's id. An unset and
// an empty variable are treated alike. An error, a timeout or a reply without arguments gives an
// empty path.
QString SessionEvents::_findSession() {
    const QByteArray id = qgetenv("XDG_SESSION_ID");
    QDBusMessage call = id.isEmpty()
                            ? QDBusMessage::createMethodCall(logind, managerPath, managerInterface,
                                                             QStringLiteral("GetSessionByPID"))
                            : QDBusMessage::createMethodCall(logind, managerPath, managerInterface,
                                                             QStringLiteral("GetSession"));
    if (id.isEmpty())
        call << uint(getpid());
    else
        call << QString::fromUtf8(id);
    const QDBusMessage reply = bus_.call(call, QDBus::Block, callLimitMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return qvariant_cast<QDBusObjectPath>(reply.arguments().constFirst()).path();
}

// logind sends this signal twice for one sleep: with true before the machine goes down and with
// false after it is back.
void SessionEvents::_prepareForSleep(bool start) {
    if (start)
        emit sleeping();
    else
        emit woken();
}

} // namespace telvora::host
