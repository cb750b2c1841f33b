/*
 * Carries messages and their answers between Qt code on both sides of a C function table. A host
 * message is queued, matched to a library handler at delivery and lent out with a TelvoraResponse,
 * which comes back through respond. A library message travels the other way with a callback and
 * user data, which the host wraps in a Reply. Bytes arriving through the table are copied before
 * they are queued, because they belong to the caller. Copies of a Reply share one state, which
 * lets a single answer through and gives an empty one if none was sent.
 */
#include "engine/binary_messenger.h"

#include <QMetaObject>

#include <utility>

// The host's record of one message that the library has yet to answer.
struct TelvoraResponse {
    QPointer<QObject> context;
    telvora::engine::Reply reply;
};

namespace telvora::engine {

namespace {

// An empty message gives an empty array without reading data, so the pointer may then be null.
QByteArray copyOf(const uint8_t* data, size_t size) {
    return size ? QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)) : QByteArray();
}

// Sends the answer through the event loop, or at once when the loop's object has gone.
void answerLater(QObject* context, const Reply& reply, const QByteArray& answer) {
    if (!context) {
        reply.send(answer);
        return;
    }
    // The queued lambda holds a copy of the reply. If the context is destroyed first, Qt discards
    // the lambda, and the last copy to go answers empty.
    QMetaObject::invokeMethod(
        context, [reply, answer] { reply.send(answer); }, Qt::QueuedConnection);
}

} // namespace

// Shared by the copies of one Reply, so an answer through one of them silences the rest, and the
// destructor runs only when the last is gone.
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
    // Set before the callback runs, so a callback that sends on the same reply again is ignored.
    state_->answered = true;
    if (state_->callback)
        state_->callback(answer);
}

// ---- the host's end ----

HostMessenger::HostMessenger(QObject* parent) : QObject(parent) {
    abi_.structSize = sizeof(TelvoraMessenger);
    // C function pointers carry no object, so this pointer travels as the context and the static
    // functions cast it back.
    abi_.context = this;
    abi_.send = &HostMessenger::_librarySend;
    abi_.setHandler = &HostMessenger::_librarySetHandler;
    abi_.respond = &HostMessenger::_libraryRespond;
}

HostMessenger::~HostMessenger() {
    // Each dropped response answers its sender empty.
    for (TelvoraResponse* response : std::exchange(openResponses_, {}))
        delete response;
}

// The library's handler is looked up when the queued call runs, not here, so one registered in
// between still gets the message.
void HostMessenger::send(const QString& channel, const QByteArray& message, Reply reply) {
    QMetaObject::invokeMethod(
        this, [this, channel, message, reply] { _deliverToLibrary(channel, message, reply); },
        Qt::QueuedConnection);
}

void HostMessenger::setMessageHandler(const QString& channel, Handler handler) {
    if (handler)
        hostHandlers_.insert(channel, std::move(handler));
    else
        hostHandlers_.remove(channel);
}

void HostMessenger::_deliverToLibrary(const QString& channel, const QByteArray& message,
                                      const Reply& reply) {
    const auto it = libraryHandlers_.constFind(channel);
    if (it == libraryHandlers_.constEnd()) {
        answerLater(this, reply, QByteArray());
        return;
    }
    const LibraryHandler target = it.value();
    auto* response = new TelvoraResponse{this, reply};
    // Recorded before the call below, because the library may respond from inside its handler and
    // _libraryRespond accepts only recorded responses.
    openResponses_.insert(response);
    target.function(target.userData, reinterpret_cast<const uint8_t*>(message.constData()),
                    size_t(message.size()), response);
}

void HostMessenger::_deliverToHost(const QString& channel, const QByteArray& message,
                                   const Reply& reply) {
    const auto it = hostHandlers_.constFind(channel);
    if (it == hostHandlers_.constEnd()) {
        reply.send(QByteArray());
        return;
    }
    // A copy, so that a handler may replace itself while it runs.
    const Handler handler = it.value();
    handler(message, reply);
}

void HostMessenger::_librarySend(void* context, const char* channel, const uint8_t* message,
                                 size_t size, TelvoraReplyCallback callback, void* userData) {
    auto* self = static_cast<HostMessenger*>(context);
    Reply reply;
    if (callback) {
        // The library hears back through the loop, never inside a host handler's call.
        reply = Reply(
            [self = QPointer<HostMessenger>(self), callback, userData](const QByteArray& answer) {
                // A Reply of its own guards the library's callback: if the messenger goes while
                // the answer is queued, dropping this one still calls back, with an empty answer.
                // The library can therefore free its user data in the callback.
                Reply direct([callback, userData](const QByteArray& a) {
                    callback(userData, reinterpret_cast<const uint8_t*>(a.constData()),
                             size_t(a.size()));
                });
                answerLater(self, direct, answer);
            });
    }
    QMetaObject::invokeMethod(
        self,
        [self, name = QString::fromUtf8(channel), bytes = copyOf(message, size), reply] {
            self->_deliverToHost(name, bytes, reply);
        },
        Qt::QueuedConnection);
}

// Takes effect at once, not through the loop, so when it returns no later delivery uses the old
// function or user data. The library's end relies on this to free its handlers.
void HostMessenger::_librarySetHandler(void* context, const char* channel,
                                       TelvoraMessageHandler handler, void* userData) {
    auto* self = static_cast<HostMessenger*>(context);
    const QString name = QString::fromUtf8(channel);
    if (handler)
        self->libraryHandlers_.insert(name, {handler, userData});
    else
        self->libraryHandlers_.remove(name);
}

void HostMessenger::_libraryRespond(void* context, TelvoraResponse* response, const uint8_t* answer,
                                    size_t size) {
    auto* self = static_cast<HostMessenger*>(context);
    // The pointer is only compared here, not followed, so a response that was already freed does
    // no harm.
    if (self->openResponses_.erase(response) == 0)
        return; // answered before, or never handed out
    const std::unique_ptr<TelvoraResponse> owned(response);
    answerLater(owned->context, owned->reply, copyOf(answer, size));
}

// ---- the library's end ----

namespace {
// Allocated for each message that expects an answer and passed through the C table as user data;
// _onAnswer frees it.
struct PendingReply {
    QPointer<QObject> context;
    Reply reply;
};
} // namespace

LibraryMessenger::LibraryMessenger(const TelvoraMessenger& host, QObject* parent)
    : QObject(parent), host_(host) {}

LibraryMessenger::~LibraryMessenger() {
    // The host holds raw pointers to the Registered objects, so it must forget them before
    // handlers_ is destroyed.
    for (auto it = handlers_.cbegin(); it != handlers_.cend(); ++it)
        host_.setHandler(host_.context, it.key().toUtf8().constData(), nullptr, nullptr);
}

void LibraryMessenger::send(const QString& channel, const QByteArray& message, Reply reply) {
    TelvoraReplyCallback callback = nullptr;
    void* userData = nullptr;
    if (reply.expectsAnswer()) {
        callback = &LibraryMessenger::_onAnswer;
        // Ownership leaves with the raw pointer, which relies on the host calling back exactly
        // once: no call would leak it, a second would free it twice.
        userData = new PendingReply{this, std::move(reply)};
    }
    host_.send(host_.context, channel.toUtf8().constData(),
               reinterpret_cast<const uint8_t*>(message.constData()), size_t(message.size()),
               callback, userData);
}

void LibraryMessenger::_onAnswer(void* userData, const uint8_t* answer, size_t size) {
    const std::unique_ptr<PendingReply> pending(static_cast<PendingReply*>(userData));
    answerLater(pending->context, pending->reply, copyOf(answer, size));
}

void LibraryMessenger::setMessageHandler(const QString& channel, Handler handler) {
    const QByteArray name = channel.toUtf8();
    if (!handler) {
        host_.setHandler(host_.context, name.constData(), nullptr, nullptr);
        handlers_.remove(channel);
        return;
    }
    // Held by pointer so that its address stays the same when the hash grows; the host keeps that
    // address as user data.
    auto registered = std::make_shared<Registered>(Registered{&host_, std::move(handler)});
    // The host gets the new pointer before insert releases the old object, so it never holds a
    // freed one.
    host_.setHandler(host_.context, name.constData(), &LibraryMessenger::_onMessage,
                     registered.get());
    handlers_.insert(channel, std::move(registered));
}

void LibraryMessenger::_onMessage(void* userData, const uint8_t* message, size_t size,
                                  TelvoraResponse* response) {
    const auto* registered = static_cast<Registered*>(userData);
    // Taken out of registered because the reply may be sent after the handler was replaced and its
    // Registered freed.
    const TelvoraMessenger* host = registered->host;
    // A copy, so that a handler may replace itself while it runs.
    const Handler handler = registered->handler;
    handler(copyOf(message, size), Reply([host, response](const QByteArray& answer) {
                host->respond(host->context, response,
                              reinterpret_cast<const uint8_t*>(answer.constData()),
                              size_t(answer.size()));
            }));
}

} // namespace telvora::engine
