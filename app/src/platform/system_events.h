#pragma once

#include "engine/method_channel.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>

namespace telvora {

inline const QString systemChannelName = QStringLiteral(TELVORA_SYSTEM_CHANNEL);

// The application's half of the system channel: power and session events from the host reach
// the bound callbacks; the application asks the host to show the window, quit or notify.
class SystemEvents {
public:
    struct Callbacks {
        std::function<void()> onSleep;
        std::function<void()> onWake;
        std::function<void()> onLock;
        std::function<void()> onUnlock;
        std::function<void()> onActivated;
    };

    // Registers the handler on the channel for the rest of the program's life.
    SystemEvents(engine::MethodChannel& channel, Callbacks callbacks);

    // Each finishes when the host has answered; a host without the method finishes quietly, an
    // error answer is passed on.
    static QCoro::Task<void> showWindow(engine::MethodChannel& channel);
    static QCoro::Task<void> quit(engine::MethodChannel& channel);
    static QCoro::Task<void> notify(engine::MethodChannel& channel, const QString& title,
                                    const QString& body);

private:
    void _dispatch(const QString& method) const;

    Callbacks callbacks_;
};

} // namespace telvora
