#pragma once

#include "engine/telvora_engine.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <unordered_set>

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
    bool expectsAnswer() const { return state_ != nullptr; }

private:
    struct State;
    std::shared_ptr<State> state_;
};

// One end of the line between the host and the application library, as Qt code sees it. A
// message sent on one end reaches the handler that the other end registered for the channel's
// name; every message and answer is delivered later, through the event loop.
class BinaryMessenger {
public:
    using Handler = std::function<void(const QByteArray& message, const Reply& reply)>;

    virtual ~BinaryMessenger() = default;

    // Delivers to the other end; without a handler there, the answer is empty.
    virtual void send(const QString& channel, const QByteArray& message, Reply reply = Reply()) = 0;
    // Replaces this end's handler of the channel; an empty handler removes it.
    virtual void setMessageHandler(const QString& channel, Handler handler) = 0;
};

// The host's end, which owns the line: it hands the library the C messenger of the boundary
// (abi()) and delivers both ways through the Qt event loop. It keeps the responses it handed out
// until the library answers them, so that a second answer to a message, or one to a response
// never handed out, is ignored instead of freeing memory twice. Answers still owed by the
// library when it is destroyed are given, empty, on the way out.
class HostMessenger final : public QObject, public BinaryMessenger {
    Q_OBJECT
public:
    explicit HostMessenger(QObject* parent = nullptr);
    ~HostMessenger() override;

    const TelvoraMessenger* abi() const { return &abi_; }

    void send(const QString& channel, const QByteArray& message, Reply reply = Reply()) override;
    void setMessageHandler(const QString& channel, Handler handler) override;

private:
    struct LibraryHandler {
        TelvoraMessageHandler function = nullptr;
        void* userData = nullptr;
    };

    static void _librarySend(void* context, const char* channel, const uint8_t* message,
                             size_t size, TelvoraReplyCallback callback, void* userData);
    static void _librarySetHandler(void* context, const char* channel,
                                   TelvoraMessageHandler handler, void* userData);
    static void _libraryRespond(void* context, TelvoraResponse* response, const uint8_t* answer,
                                size_t size);
    void _deliverToHost(const QString& channel, const QByteArray& message, const Reply& reply);
    void _deliverToLibrary(const QString& channel, const QByteArray& message, const Reply& reply);

    TelvoraMessenger abi_{};
    QHash<QString, Handler> hostHandlers_;
    QHash<QString, LibraryHandler> libraryHandlers_;
    std::unordered_set<TelvoraResponse*> openResponses_;
};

// The library's end, over the C messenger that the host gave its entry.
class LibraryMessenger final : public QObject, public BinaryMessenger {
    Q_OBJECT
public:
    explicit LibraryMessenger(const TelvoraMessenger& host, QObject* parent = nullptr);
    // Takes this end's handlers back from the host.
    ~LibraryMessenger() override;

    void send(const QString& channel, const QByteArray& message, Reply reply = Reply()) override;
    void setMessageHandler(const QString& channel, Handler handler) override;

private:
    static void _onAnswer(void* userData, const uint8_t* answer, size_t size);
    static void _onMessage(void* userData, const uint8_t* message, size_t size,
                           TelvoraResponse* response);

    struct Registered {
        const TelvoraMessenger* host;
        Handler handler;
    };

    const TelvoraMessenger& host_;
    QHash<QString, std::shared_ptr<Registered>> handlers_;
};

} // namespace telvora::engine
