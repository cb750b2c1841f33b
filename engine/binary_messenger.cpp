#include "engine/binary_messenger.h"

#include <QMetaObject>
#include <QPointer>

namespace telvora::engine {

struct Reply::State {
    Callback callback;
    bool answered = false;

    ~State() {
        if (!answered && callback)
            callback(QByteArray());
    }
};

Reply::Reply(Callback callback) : state_(std::make_shared<State>()) {
    state_->callback = std::move(callback);
}

void Reply::send(const QByteArray& answer) const {
    if (!state_ || state_->answered)
        return;
    state_->answered = true;
    if (state_->callback)
        state_->callback(answer);
}

BinaryMessenger::BinaryMessenger(QObject* parent) : QObject(parent) {}

void BinaryMessenger::connectPeers(BinaryMessenger& a, BinaryMessenger& b) {
    a.peer_ = &b;
    b.peer_ = &a;
}

void BinaryMessenger::send(const QString& channel, const QByteArray& message, Reply reply) {
    // The answer travels back through the event loop as well.
    Reply queued([reply, context = QPointer<BinaryMessenger>(this)](const QByteArray& answer) {
        if (!context) {
            reply.send(QByteArray());
            return;
        }
        QMetaObject::invokeMethod(
            context, [reply, answer] { reply.send(answer); }, Qt::QueuedConnection);
    });
    if (!peer_) {
        queued.send(QByteArray());
        return;
    }
    BinaryMessenger* peer = peer_;
    QMetaObject::invokeMethod(
        peer, [peer, channel, message, queued] { peer->deliver(channel, message, queued); },
        Qt::QueuedConnection);
}

void BinaryMessenger::setMessageHandler(const QString& channel, Handler handler) {
    if (handler)
        handlers_.insert(channel, std::move(handler));
    else
        handlers_.remove(channel);
}

void BinaryMessenger::deliver(const QString& channel, const QByteArray& message,
                              const Reply& reply) {
    const auto it = handlers_.constFind(channel);
    if (it == handlers_.constEnd()) {
        reply.send(QByteArray());
        return;
    }
    // A copy, so that a handler may replace itself while it runs.
    const Handler handler = it.value();
    handler(message, reply);
}

} // namespace telvora::engine
