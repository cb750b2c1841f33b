#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

namespace telvora::engine {

// Answers one message exactly once. An empty answer means that nobody handles the channel. A
// reply that is dropped unanswered (its handler lost it, or the messenger went away before the
// message was delivered) answers empty, so a sender never waits for ever.
class Reply {
public:
    using Callback = std::function<void(const QByteArray&)>;

    Reply() = default; // answers nobody
    explicit Reply(Callback callback);

    void send(const QByteArray& answer) const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

// One end of the line between the host and the application library. A message sent on one end
// reaches the handler that the other end registered for the channel's name. Every message and
// answer is copied and delivered through the event loop, so neither side ever runs inside the
// other's call or holds the other's memory.
class BinaryMessenger : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(const QByteArray& message, const Reply& reply)>;

    explicit BinaryMessenger(QObject* parent = nullptr);

    // Joins two ends; each forgets the other when it is destroyed.
    static void connectPeers(BinaryMessenger& a, BinaryMessenger& b);

    // Delivers to the peer; without a peer, or a handler there, the answer is empty.
    void send(const QString& channel, const QByteArray& message, Reply reply = Reply());
    // Replaces this end's handler of the channel; an empty handler removes it.
    void setMessageHandler(const QString& channel, Handler handler);

private:
    void deliver(const QString& channel, const QByteArray& message, const Reply& reply);

    QPointer<BinaryMessenger> peer_;
    QHash<QString, Handler> handlers_;
};

} // namespace telvora::engine
