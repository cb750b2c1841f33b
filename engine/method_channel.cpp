/*
 * Turns method calls into channel messages and answers back into values or exceptions. An outgoing
 * call is encoded, sent with a Reply that emits a signal, and awaited until that signal brings the
 * answer to decode. An incoming call is decoded and given to a detached task, which awaits the
 * handler and sends its encoded result. Both directions convert between QVariant and the codec's
 * own value type, and a value with no counterpart there is refused with std::invalid_argument.
 */
#include "engine/method_channel.h"

#include <qcoro/qcorosignal.h>

#include <limits>
#include <memory>

namespace telvora::engine {

namespace {

QByteArray toBytes(const codec::Bytes& bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
}

const std::uint8_t* dataOf(const QByteArray& bytes) {
    return reinterpret_cast<const std::uint8_t*>(bytes.constData());
}

// Throws std::invalid_argument when the argument has no codec form, before anything has been sent.
QByteArray encodeCall(const QString& method, const QVariant& argument) {
    return toBytes(codec::encodeMethodCall({method.toStdString(), toCodecValue(argument)}));
}

QByteArray encodeAnswer(const MethodResult& result) {
    codec::MethodResult plain;
    switch (result.kind) {
    case MethodResult::Kind::success:
        plain = codec::MethodResult::success(toCodecValue(result.value));
        break;
    case MethodResult::Kind::error:
        plain = codec::MethodResult::error(result.errorCode.toStdString(),
                                           result.errorMessage.toStdString(),
                                           toCodecValue(result.errorDetails));
        break;
    case MethodResult::Kind::notImplemented:
        break;
    }
    return toBytes(codec::encodeResult(plain));
}

MethodResult decodeAnswer(const QByteArray& answer) {
    const codec::MethodResult plain = codec::decodeResult(dataOf(answer), size_t(answer.size()));
    switch (plain.kind) {
    case codec::MethodResult::Kind::success:
        return MethodResult::success(fromCodecValue(plain.value));
    case codec::MethodResult::Kind::error:
        return MethodResult::error(QString::fromStdString(plain.errorCode),
                                   QString::fromStdString(plain.errorMessage),
                                   fromCodecValue(plain.errorDetails));
    case codec::MethodResult::Kind::notImplemented:
        break;
    }
    return MethodResult::notImplemented();
}

// Takes its parameters by value because the task outlives the message callback that starts it;
// references would dangle after the first suspension. Nobody awaits the task, so a failure of the
// handler has to become an error answer here or the caller would not learn of it.
QCoro::Task<void> answerCall(MethodChannel::Handler handler, MethodCall call, Reply reply) {
    MethodResult result;
    try {
        result = co_await handler(std::move(call));
    } catch (const PlatformException& e) {
        // Caught ahead of std::exception, its base, to keep the handler's own code and details;
        // other failures get the plain code "error".
        result = MethodResult::error(e.code, e.message, e.details);
    } catch (const std::exception& e) {
        result = MethodResult::error("error", QString::fromUtf8(e.what()));
    } catch (...) {
        result = MethodResult::error("error", "unknown failure");
    }
    QByteArray answer;
    // The handler may succeed with a value that cannot be encoded. The replacement error holds
    // only text, so encoding it does not meet the same refusal.
    try {
        answer = encodeAnswer(result);
    } catch (const std::invalid_argument& e) {
        answer = encodeAnswer(MethodResult::error("error", QString::fromUtf8(e.what())));
    }
    reply.send(answer);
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
    // A default-constructed result already has this kind.
    return MethodResult();
}

// Works through lists and maps recursively, so one unsupported item deep inside refuses the whole
// value. An invalid QVariant and a nullptr both become the codec's empty value.
codec::Value toCodecValue(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
        return {};
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
        return std::int64_t(value.toLongLong());
    case QMetaType::ULongLong: {
        const qulonglong n = value.toULongLong();
        // The codec's integers are signed 64-bit: 9223372036854775807 still passes, and one more
        // throws instead of turning negative.
        if (n > qulonglong(std::numeric_limits<std::int64_t>::max()))
            throw std::invalid_argument("A number too large for the system channel");
        return std::int64_t(n);
    }
    case QMetaType::Double:
    case QMetaType::Float:
        return value.toDouble();
    case QMetaType::QString:
        return value.toString().toStdString();
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
        codec::Value::List list;
        for (const QVariant& item : value.toList())
            list.push_back(toCodecValue(item));
        return list;
    }
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash: {
        codec::Value::Map map;
        const QVariantMap members = value.toMap();
        for (auto it = members.cbegin(); it != members.cend(); ++it)
            map.emplace(it.key().toStdString(), toCodecValue(it.value()));
        return map;
    }
    default:
        throw std::invalid_argument(std::string("A value of type ") + value.typeName() +
                                    " cannot cross the system channel");
    }
}

// Each test asks whether the value holds that type, not whether it is true or non-zero, so a
// stored false or 0 is returned as such. A round trip may change the type: an int returns as
// qlonglong and a QStringList as a QVariantList. A value that matches no test becomes an invalid
// QVariant.
QVariant fromCodecValue(const codec::Value& value) {
    if (auto b = value.toBool())
        return *b;
    if (auto i = value.toInt())
        return qlonglong(*i);
    if (auto d = value.toDouble())
        return *d;
    if (const std::string* text = value.text())
        return QString::fromStdString(*text);
    if (const codec::Value::List* list = value.list()) {
        QVariantList items;
        for (const codec::Value& item : *list)
            items.append(fromCodecValue(item));
        return items;
    }
    if (const codec::Value::Map* map = value.map()) {
        QVariantMap members;
        for (const auto& [key, item] : *map)
            members.insert(QString::fromStdString(key), fromCodecValue(item));
        return members;
    }
    return {};
}

// The base is initialised before the members, so c and m are read for the what() text, "code:
// message", before they are moved from.
PlatformException::PlatformException(QString c, QString m, QVariant d)
    : std::runtime_error((c + ": " + m).toStdString()), code(std::move(c)), message(std::move(m)),
      details(std::move(d)) {}

MissingImplementation::MissingImplementation(const QString& method)
    : std::runtime_error(("No implementation for " + method).toStdString()) {}

// The messenger is not owned and must outlive the channel's use of it.
MethodChannel::MethodChannel(QString name, BinaryMessenger& messenger)
    : name_(std::move(name)), messenger_(messenger) {}

// Returns the other end's value, or throws PlatformException for an error answer and
// MissingImplementation when the call is not implemented. The parameters are copies because the
// coroutine still needs method after the wait.
QCoro::Task<QVariant> MethodChannel::invokeMethod(QString method, QVariant argument) {
    // Owned by this call; the messenger answers every message, so the wait always ends.
    auto pending = std::make_unique<PendingAnswer>();
    const QByteArray message = encodeCall(method, argument);
    // The reply holds only a weak pointer: if the waiting coroutine is destroyed, pending goes
    // with it and a late answer is dropped.
    messenger_.send(name_, message,
                    Reply([target = QPointer<PendingAnswer>(pending.get())](const QByteArray& a) {
                        if (target)
                            emit target->answered(a);
                    }));
    // Listening starts only after the send, which works because the messenger delivers answers
    // later through the event loop. An answer given inside send would be emitted with no listener,
    // and this wait would not end.
    const QByteArray answer = co_await qCoro(pending.get(), &PendingAnswer::answered);
    const MethodResult result = decodeAnswer(answer);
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

// Without a Reply the other end's result, errors included, is lost; an argument that cannot be
// encoded still throws here.
void MethodChannel::invokeMethodWithoutReply(const QString& method, const QVariant& argument) {
    messenger_.send(name_, encodeCall(method, argument));
}

void MethodChannel::setMethodCallHandler(Handler handler) {
    if (!handler) {
        messenger_.setMessageHandler(name_, {});
        return;
    }
    // The lambda owns the handler and does not capture the channel, so an incoming call does not
    // touch the channel object.
    messenger_.setMessageHandler(name_, [handler = std::move(handler)](const QByteArray& message,
                                                                       const Reply& reply) {
        const auto call = codec::decodeMethodCall(dataOf(message), size_t(message.size()));
        // An unreadable message is answered at once and never reaches the handler, so its sender
        // gets an error with the code "malformed".
        if (!call) {
            reply.send(
                encodeAnswer(MethodResult::error("malformed", "The call could not be read")));
            return;
        }
        // The answer is sent by the task itself; nothing waits for it here.
        answerCall(handler, {QString::fromStdString(call->method), fromCodecValue(call->argument)},
                   reply);
    });
}

} // namespace telvora::engine
