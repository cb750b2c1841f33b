/*
 * Connects the window to the system channel in both directions. Calls from the application arrive
 * in _handle(), which shows the window, schedules a quit or passes a notification on; session
 * events travel the other way through sendSystemEvent(). quittingRequested_ links quit() with
 * closeEvent(), which otherwise turns a close into a hide.
 */
#include "host/host_window.h"

#include "host/host_rules.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCloseEvent>
#include <QTimer>

namespace telvora::host {

HostWindow::HostWindow(engine::BinaryMessenger& messenger, Notifier notifier)
    : channel_(QStringLiteral(TELVORA_SYSTEM_CHANNEL), messenger), notifier_(std::move(notifier)) {
    setWindowTitle(QStringLiteral("Telvora Connect"));
    setWindowIcon(QIcon::fromTheme(QStringLiteral("telvora")));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    move(10, 10);
    resize(width, height);
    channel_.setMethodCallHandler(
        [this](engine::MethodCall call) { return _handle(std::move(call)); });
}

// The call is taken by value, so the coroutine owns it while it waits for the notifier. "notify"
// has to be handled before the switch, because hostMethodFor() answers not-implemented for it.
QCoro::Task<engine::MethodResult> HostWindow::_handle(engine::MethodCall call) {
    // Unlike the Windows host, this one shows notifications when the desktop offers them.
    if (call.method == QLatin1String("notify") && notifier_)
        co_return co_await notifier_(call.argument);
    switch (hostMethodFor(call.method.toStdString())) {
    case HostMethod::showWindow:
        showWindow();
        co_return engine::MethodResult::success();
    case HostMethod::quit:
        // The answer is on its way before the loop is asked to end.
        QTimer::singleShot(0, this, &HostWindow::quit);
        co_return engine::MethodResult::success();
    case HostMethod::notImplemented:
        break;
    }
    co_return engine::MethodResult::notImplemented();
}

void HostWindow::showWindow() {
    if (isMinimized())
        showNormal();
    else
        show();
    raise();
    activateWindow();
}

void HostWindow::quit() {
    // Must be set before close(), which runs closeEvent() at once; without it the window would
    // just hide. It is never reset.
    quittingRequested_ = true;
    close();
    // Needed besides close(), because the program turns off quitting when the last window closes.
    QCoreApplication::quit();
}

void HostWindow::sendSystemEvent(const QString& name) {
    channel_.invokeMethodWithoutReply(name);
}

bool HostWindow::followSessionEvents(SessionEvents& events) {
    if (!events.start())
        return false;
    const std::pair<void (SessionEvents::*)(), const char*> routes[] = {
        {&SessionEvents::sleeping, "sleep"},
        {&SessionEvents::woken, "wake"},
        {&SessionEvents::locked, "locked"},
        {&SessionEvents::unlocked, "unlocked"},
    };
    // Each lambda holds its own copy of the name, since the table ends with this function. Passing
    // the window as context drops the connections when it is destroyed.
    for (const auto& [signal, method] : routes)
        connect(&events, signal, this,
                [this, name = QString::fromLatin1(method)] { sendSystemEvent(name); });
    return true;
}

void HostWindow::closeEvent(QCloseEvent* event) {
    if (quittingRequested_) {
        event->accept();
        return;
    }
    // The program keeps printing in the tray.
    hide();
    // Ignoring the event stops Qt from carrying on with the close.
    event->ignore();
}

} // namespace telvora::host
