/*
 * Carries events and requests over one method channel. Incoming calls are matched by method name
 * to a bound callback and answered with success even if it throws; outgoing requests share one
 * helper that tolerates a host without the method. The handler captures this object's address, so
 * the object must neither move nor die while the channel can still call it.
 */
#include "platform/system_events.h"

#include <QVariantMap>

namespace telvora {

namespace {

// Method and argument are taken by value, so the suspended coroutine owns them; the channel is
// only referenced and must outlive the task.
QCoro::Task<void> callHost(engine::MethodChannel& channel, QString method, QVariant argument) {
    try {
        co_await channel.invokeMethod(std::move(method), std::move(argument));
    } catch (const engine::MissingImplementation&) {
        // A host that lacks the method simply has nothing to do.
    }
}

} // namespace

SystemEvents::SystemEvents(engine::MethodChannel& channel, Callbacks callbacks)
    : callbacks_(std::move(callbacks)) {
    channel.setMethodCallHandler(
        [this](engine::MethodCall call) -> QCoro::Task<engine::MethodResult> {
            // Runs to its end before the host is answered, so a slow callback delays the answer.
            _dispatch(call.method);
            // Every call is accepted, known or not; its arguments are never read.
            co_return engine::MethodResult::success();
        });
}

void SystemEvents::_dispatch(const QString& method) const {
    const std::pair<const char*, const std::function<void()>*> routes[] = {
        {"sleep", &callbacks_.onSleep},         {"wake", &callbacks_.onWake},
        {"locked", &callbacks_.onLock},         {"unlocked", &callbacks_.onUnlock},
        {"activated", &callbacks_.onActivated},
    };
    for (const auto& [name, callback] : routes) {
        if (method != QLatin1String(name))
            continue;
        // An event left unbound holds an empty function and is passed over.
        if (*callback) {
            try {
                (*callback)();
            } catch (...) {
                // A failing callback must not change what the host is told.
            }
        }
        return;
    }
}

QCoro::Task<void> SystemEvents::showWindow(engine::MethodChannel& channel) {
    return callHost(channel, QStringLiteral("showWindow"), QVariant());
}

QCoro::Task<void> SystemEvents::quit(engine::MethodChannel& channel) {
    return callHost(channel, QStringLiteral("quit"), QVariant());
}

QCoro::Task<void> SystemEvents::notify(engine::MethodChannel& channel, const QString& title,
                                       const QString& body) {
    // This function is no coroutine: title and body are copied into the map before it returns, so
    // the caller's strings need not outlive the task.
    QVariantMap argument;
    argument.insert(QStringLiteral("title"), title);
    argument.insert(QStringLiteral("body"), body);
    return callHost(channel, QStringLiteral("notify"), argument);
}

} // namespace telvora
