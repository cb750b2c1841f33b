#pragma once

#include "engine/binary_messenger.h"
#include "engine/method_codec.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <qcoro/qcorotask.h>

#include <functional>
#include <stdexcept>

namespace telvora::engine {

struct MethodCall {
    QString method;
    QVariant argument;
};

// The outcome of a call: success with a value, an error, or "not implemented".
struct MethodResult {
    enum class Kind { success, error, notImplemented };
    Kind kind = Kind::notImplemented;
    QVariant value;
    QString errorCode;
    QString errorMessage;
    QVariant errorDetails;

    static MethodResult success(QVariant value = {});
    static MethodResult error(QString code, QString message, QVariant details = {});
    static MethodResult notImplemented();
};

// Qt's values as the boundary's codec carries them: invalid is null; booleans; whole numbers as
// 64-bit integers; floating point as doubles; strings as text; string lists, lists, maps and
// hashes of them. Anything else cannot cross and throws std::invalid_argument.
codec::Value toCodecValue(const QVariant& value);
// Integers come back as qlonglong, lists as QVariantList, maps as QVariantMap.
QVariant fromCodecValue(const codec::Value& value);

// The peer answered with an error.
class PlatformException : public std::runtime_error {
public:
    PlatformException(QString code, QString message, QVariant details);
    QString code;
    QString message;
    QVariant details;
};

// Nobody handles the channel or the method on the other side.
class MissingImplementation : public std::runtime_error {
public:
    explicit MissingImplementation(const QString& method);
};

// The answer to one outgoing call, awaited by the caller.
class PendingAnswer : public QObject {
    Q_OBJECT
signals:
    void answered(const QByteArray& answer);
};

// A named channel of method calls over a messenger, usable from either side.
class MethodChannel {
public:
    using Handler = std::function<QCoro::Task<MethodResult>(MethodCall call)>;

    MethodChannel(QString name, BinaryMessenger& messenger);

    const QString& name() const { return name_; }

    // Calls the peer and waits for its answer: the value on success; PlatformException on an
    // error; MissingImplementation when nobody handles it.
    QCoro::Task<QVariant> invokeMethod(QString method, QVariant argument = {});
    // Calls the peer without waiting for or looking at any answer.
    void invokeMethodWithoutReply(const QString& method, const QVariant& argument = {});

    // Handles the peer's calls; a handler that throws answers with an error. An empty handler
    // removes it, after which calls are answered as not implemented.
    void setMethodCallHandler(Handler handler);

private:
    QString name_;
    BinaryMessenger& messenger_;
};

} // namespace telvora::engine
