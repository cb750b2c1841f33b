#pragma once

#include "engine/method_channel.h"
#include "host/session_events.h"

#include <QWidget>
#include <qcoro/qcorotask.h>

#include <functional>

namespace telvora::host {

// The program's only top-level window. It holds the library's content, carries the host's half
// of the system channel and keeps the closing rules: the close box hides the window; only a quit
// request or the end of the session closes it for good.
class HostWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int width = 800;
    static constexpr int height = 600;

    // Shows a desktop notification from the "notify" argument; answers not-implemented when the
    // desktop has no notification service.
    using Notifier = std::function<QCoro::Task<engine::MethodResult>(QVariant argument)>;

    HostWindow(engine::BinaryMessenger& messenger, Notifier notifier);

    // Where the library puts its content.
    QWidget* contentSlot() { return this; }
    engine::MethodChannel& systemChannel() { return channel_; }

    // Restores a minimised window, shows a hidden one, raises and activates it.
    void showWindow();
    // Closes the window for good and ends the event loop, after what is queued has run.
    void quit();
    // Tells the application about a power or session event; nobody waits for its answer.
    void sendSystemEvent(const QString& name);
    // Passes logind's sleep, wake, lock and unlock on to the application as "sleep", "wake",
    // "locked" and "unlocked"; false when the events cannot be had.
    bool followSessionEvents(SessionEvents& events);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QCoro::Task<engine::MethodResult> _handle(engine::MethodCall call);

    engine::MethodChannel channel_;
    Notifier notifier_;
    bool quittingRequested_ = false;
};

} // namespace telvora::host
