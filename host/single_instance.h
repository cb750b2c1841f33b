#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>

namespace telvora::host {

// One running program per user. The first start listens on a local socket in the user's own
// runtime folder; a later start finds it there, says "show" and ends. The socket also accepts
// "quit". A socket that a killed instance left behind answers nobody and is taken over.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    static constexpr const char* name = "io.telvora.desktop.instance";

    // "$XDG_RUNTIME_DIR/io.telvora.desktop.instance", or a per-user name in the temporary
    // folder when the desktop gives no runtime folder.
    static QString socketPath();

    // Sends the request to a running instance; false when none listens. Plain sockets, so that
    // a second start needs no display and no Qt application object.
    static bool sendToRunning(const QString& path, const char* request);

    explicit SingleInstance(QString path, QObject* parent = nullptr);

    // Listens, taking over a stale socket; false (with the reason in errorString) when it
    // cannot, and the program then runs without single-instance protection.
    bool listen();
    QString errorString() const { return server_.errorString(); }

signals:
    void showRequested();
    void quitRequested();

private:
    void _accept();

    QString path_;
    QLocalServer server_;
};

} // namespace telvora::host
