#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

namespace telvora::host {

// Sleep, wake, lock and unlock as logind reports them on the system bus: the manager's
// PrepareForSleep, and Lock and Unlock of the session this program runs in.
class SessionEvents : public QObject {
    Q_OBJECT
public:
    explicit SessionEvents(QDBusConnection bus = QDBusConnection::systemBus(),
                           QObject* parent = nullptr);

    // Subscribes; false, with the reason in problem(), when there is no system bus or no
    // logind. The session's own signals are optional: without a session only sleep and wake
    // arrive.
    bool start();
    const QString& problem() const { return problem_; }
    const QString& sessionPath() const { return sessionPath_; }

signals:
    void sleeping();
    void woken();
    void locked();
    void unlocked();

private slots:
    void _prepareForSleep(bool start);
    void _lock() { emit locked(); }
    void _unlock() { emit unlocked(); }

private:
    QString _findSession();

    QDBusConnection bus_;
    QString problem_;
    QString sessionPath_;
};

} // namespace telvora::host
