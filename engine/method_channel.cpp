#include "engine/method_channel.h"

#include <QDataStream>
#include <QIODevice>
#include <qcoro/qcorosignal.h>

#include <memory>

namespace telvora::engine {

namespace {
constexpr quint8 successTag = 0;
constexpr quint8 errorTag = 1;

QCoro::Task<void> answerCall(MethodChannel::Handler handler, MethodCall call, Reply reply) {
    MethodResult result;
    try {
        result = co_await handler(std::move(call));
    } catch (const PlatformException& e) {
        result = MethodResult::error(e.code, e.message, e.details);
    } catch (const std::exception& e) {
        result = MethodResult::error("error", QString::fromUtf8(e.what()));
    } catch (...) {
        result = MethodResult::error("error", "unknown failure");
    }
    reply.send(encodeResult(result));
}
} // namespace

MethodResult MethodResult::success(QVariant value) {
    MethodResult r;
    r.kind = Kind::success;
    r.value = std::move(value);
    return r;
}

MethodResult MethodResult::error(QString code, QString message, QVariant details) {
    MethodResult r;
    r.kind = Kind::error;
    r.errorCode = std::move(code);
    r.errorMessage = std::move(message);
    r.errorDetails = std::move(details);
    return r;
}

MethodResult MethodResult::notImplemented() {
    return MethodResult();
}

QByteArray encodeMethodCall(const MethodCall& call) {
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << call.method << call.argument;
    return bytes;
}

std::optional<MethodCall> decodeMethodCall(const QByteArray& message) {
    QDataStream in(message);
    MethodCall call;
    in >> call.method >> call.argument;
    if (in.status() != QDataStream::Ok || !in.atEnd())
        return std::nullopt;
    return call;
}

QByteArray encodeResult(const MethodResult& result) {
    if (result.kind == MethodResult::Kind::notImplemented)
        return QByteArray();
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    if (result.kind == MethodResult::Kind::success)
        out << successTag << result.value;
    else
        out << errorTag << result.errorCode << result.errorMessage << result.errorDetails;
    return bytes;
}

MethodResult decodeResult(const QByteArray& answer) {
    if (answer.isEmpty())
        return MethodResult::notImplemented();
    QDataStream in(answer);
    quint8 tag = 0xff;
    in >> tag;
    MethodResult result;
    if (tag == successTag) {
        QVariant value;
        in >> value;
        result = MethodResult::success(value);
    } else if (tag == errorTag) {
        QString code;
        QString message;
        QVariant details;
        in >> code >> message >> details;
        result = MethodResult::error(code, message, details);
    }
    if (in.status() != QDataStream::Ok || !in.atEnd() || (tag != successTag && tag != errorTag))
        return MethodResult::error("malformed", "The answer could not be read");
    return result;
}

PlatformException::PlatformException(QString c, QString m, QVariant d)
    : std::runtime_error((c + ": " + m).toStdString()), code(std::move(c)), message(std::move(m)),
      details(std::move(d)) {}

MissingImplementation::MissingImplementation(const QString& method)
    : std::runtime_error(("No implementation for " + method).toStdString()) {}

MethodChannel::MethodChannel(QString name, BinaryMessenger& messenger)
    : name_(std::move(name)), messenger_(messenger) {}

QCoro::Task<QVariant> MethodChannel::invokeMethod(QString method, QVariant argument) {
    // Owned by this call; the messenger answers every message, so the wait always ends.
    auto pending = std::make_unique<PendingAnswer>();
    messenger_.send(name_, encodeMethodCall({method, argument}),
                    Reply([target = QPointer<PendingAnswer>(pending.get())](const QByteArray& a) {
                        if (target)
                            emit target->answered(a);
                    }));
    const QByteArray answer = co_await qCoro(pending.get(), &PendingAnswer::answered);
    const MethodResult result = decodeResult(answer);
    switch (result.kind) {
    case MethodResult::Kind::success:
        co_return result.value;
    case MethodResult::Kind::error:
        throw PlatformException(result.errorCode, result.errorMessage, result.errorDetails);
    case MethodResult::Kind::notImplemented:
        break;
    }
    throw MissingImplementation(method);
}

void MethodChannel::invokeMethodWithoutReply(const QString& method, const QVariant& argument) {
    messenger_.send(name_, encodeMethodCall({method, argument}));
}

void MethodChannel::setMethodCallHandler(Handler handler) {
    if (!handler) {
        messenger_.setMessageHandler(name_, {});
        return;
    }
    messenger_.setMessageHandler(
        name_, [handler = std::move(handler)](const QByteArray& message, const Reply& reply) {
            auto call = decodeMethodCall(message);
            if (!call) {
                reply.send(
                    encodeResult(MethodResult::error("malformed", "The call could not be read")));
                return;
            }
            // The answer is sent by the task itself; nothing waits for it here.
            answerCall(handler, std::move(*call), reply);
        });
}

} // namespace telvora::engine
