/*
 * Runs the tray icon and its menu. The controller's change signal rebuilds the whole menu from
 * current state, and menu entries and icon clicks send work back through the controller's spawn().
 * Showing the icon is a separate path: start() makes a first check for a tray, and a timer repeats
 * it until one is there or the waiting limit is reached. In the second case the icon is still put
 * up, but the window is opened and the user is told.
 */
#include "ui/fax_menu_bar.h"

#include "platform/system_events.h"
#include "ui/event_text.h"

#include <QFileInfo>
#include <QPointer>

#include <cstdio>

namespace telvora {

FaxMenuBar::FaxMenuBar(AppController& controller, TrayService& tray,
                       engine::MethodChannel& systemChannel, QString assetDirectory,
                       QObject* parent)
    : QObject(parent), controller_(controller), tray_(tray), channel_(systemChannel),
      assetDirectory_(std::move(assetDirectory)) {
    // Single shot, because each check decides for itself whether another is needed; nothing has to
    // stop the timer once the icon is shown.
    trayTimer_.setSingleShot(true);
    connect(&trayTimer_, &QTimer::timeout, this, &FaxMenuBar::_checkTray);
}

// Call this before start(), which makes the first check at once. The interval must be above zero:
// the waited total grows by it and would otherwise never reach a positive limit.
void FaxMenuBar::setTrayWait(std::chrono::milliseconds interval, std::chrono::milliseconds limit) {
    trayInterval_ = interval;
    trayLimit_ = limit;
}

QCoro::Task<void> FaxMenuBar::start() {
    if (started_)
        co_return;
    started_ = true;
    // Click handler, icon and menu are set up before _checkTray() can show the icon, so it does
    // not appear without a menu or a reaction to clicks. The menu is built once by hand because
    // the signal reports only later changes.
    tray_.setEventHandler([this](TrayIconEvent event) { _onIconEvent(event); });
    tray_.setIcon(assetDirectory_ + QStringLiteral("/assets/tray_icon.ico"), iconSize);
    tray_.setToolTip(QStringLiteral("Telvora Connect"));
    connect(&controller_, &AppController::changed, this, &FaxMenuBar::_rebuild);
    _rebuild();
    _checkTray();
    co_return;
}

std::vector<TrayMenuItem> FaxMenuBar::menuItems() {
    std::vector<TrayMenuItem> items;
    items.push_back(TrayMenuItem::info(QStringLiteral("Telvora Connect: ") +
                                       QString::fromStdString(controller_.status())));
    if (const auto& error = controller_.lastError())
        items.push_back(TrayMenuItem::info(QString::fromStdString(*error)));
    if (const auto& cause = controller_.localCause())
        items.push_back(TrayMenuItem::info(QString::fromStdString(*cause)));
    items.push_back(TrayMenuItem::separatorLine());

    const AppSettings& settings = controller_.settings();
    if (controller_.signedIn() && settings.printerId) {
        // Copied into the action, so a click does what its label said when the menu was built,
        // even if the setting has changed since.
        const bool paused = settings.paused;
        items.push_back(TrayMenuItem::entry(
            paused ? QStringLiteral("Resume printing") : QStringLiteral("Pause printing"),
            [this, paused] { controller_.spawn(controller_.setPaused(!paused)); }));
    }
    items.push_back(TrayMenuItem::entry(QStringLiteral("Open Telvora Connect\u2026"), [this] {
        controller_.spawn(SystemEvents::showWindow(channel_));
    }));

    const auto& events = controller_.events();
    if (!events.empty()) {
        items.push_back(TrayMenuItem::separatorLine());
        // Takes at most menuHistoryLength events from the front of the list. Whether a line shows
        // its date is decided now, at the rebuild, and stays so until the next one.
        const std::size_t shown = std::min(events.size(), menuHistoryLength);
        for (std::size_t i = 0; i < shown; ++i)
            items.push_back(TrayMenuItem::info(QString::fromStdString(describeEvent(events[i]))));
    }
    items.push_back(TrayMenuItem::separatorLine());
    items.push_back(TrayMenuItem::entry(QStringLiteral("Quit Telvora Connect"), [this] {
        controller_.spawn(_quit());
    }));
    return items;
}

QCoro::Task<void> FaxMenuBar::_quit() {
    // While a fax is still on its way to the printer, the window and the tray say so.
    co_await controller_.finishPrinting(AppController::finishPrintingLimit);
    // Requested only once the wait above is over; quitting first would cut off the printing it
    // waits for.
    co_await SystemEvents::quit(channel_);
}

void FaxMenuBar::_rebuild() {
    tray_.setMenu(menuItems());
}

void FaxMenuBar::_onIconEvent(TrayIconEvent event) {
    // Only presses act. A release arrives as an event of its own, and handling it too would make
    // one click act twice.
    switch (event) {
    case TrayIconEvent::leftPressed:
        controller_.spawn(SystemEvents::showWindow(channel_));
        break;
    case TrayIconEvent::rightPressed:
        tray_.popUpMenu();
        break;
    case TrayIconEvent::leftReleased:
    case TrayIconEvent::rightReleased:
        break;
    }
}

void FaxMenuBar::_checkTray() {
    const bool available = tray_.isAvailable();
    // With an interval of 500 ms and a limit of 2000 ms, checks fall at about 0, 500, 1000, 1500
    // and 2000 ms, and the last one goes ahead with or without a tray. A tray found at that last
    // check still counts as available.
    if (available || trayWaited_ >= trayLimit_) {
        // Without a notification area the icon is still put up: a tray host that starts later
        // picks it up, where the platform allows.
        tray_.show();
        if (!available) {
            // Nobody could reach a hidden window without the icon, so it stays on screen.
            trayMissing_ = true;
            std::fprintf(stderr, "Telvora Connect: %s. %s\n", noTrayTitle, noTrayBody);
            controller_.spawn(SystemEvents::showWindow(channel_));
            controller_.spawn(SystemEvents::notify(channel_, QString::fromUtf8(noTrayTitle),
                                                   QString::fromUtf8(noTrayBody)));
            // Emitted after trayMissing_ is set, so a directly connected slot already finds the
            // new state.
            emit trayUnavailable();
        }
        return;
    }
    trayWaited_ += trayInterval_;
    trayTimer_.start(trayInterval_);
}

} // namespace telvora
