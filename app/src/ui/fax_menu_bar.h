#pragma once

#include "app_controller.h"
#include "engine/method_channel.h"
#include "ui/tray_service.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <vector>

namespace telvora {

// The tray icon and its menu: status, last error, pause or resume, open the window, the newest
// history lines and quit, rebuilt whole from the controller's state after every change.
class FaxMenuBar : public QObject {
    Q_OBJECT
public:
    static constexpr int iconSize = 18;
    static constexpr std::size_t menuHistoryLength = 5;

    // `assetDirectory` is the application's asset directory: the folder that holds
    // "assets/tray_icon.ico".
    FaxMenuBar(AppController& controller, TrayService& tray, engine::MethodChannel& systemChannel,
               QString assetDirectory, QObject* parent = nullptr);

    // Sets up the icon and the menu and follows the controller from then on. Finishes at once; a
    // notification area that is not there yet is waited for in the background.
    QCoro::Task<void> start();

    // The menu's rows for the controller's current state.
    std::vector<TrayMenuItem> menuItems();

    // How long, and how often, a missing notification area is asked for again before the window
    // is shown instead. Tray hosts often start a little after the programs of a login.
    void setTrayWait(std::chrono::milliseconds interval, std::chrono::milliseconds limit);
    // Whether the notification area stayed away for the whole wait.
    bool trayMissing() const { return trayMissing_; }

    static constexpr const char* noTrayTitle = "Telvora Connect keeps running";
    static constexpr const char* noTrayBody =
        "This desktop shows no tray icons, so the window stays open. Closing it keeps printing; "
        "start Telvora Connect again to bring the window back.";

signals:
    // The notification area was not found in time and the window was shown instead.
    void trayUnavailable();

private:
    void _rebuild();
    // Lets a print in flight finish, then asks the host to end the program.
    QCoro::Task<void> _quit();
    void _onIconEvent(TrayIconEvent event);
    void _checkTray();

    AppController& controller_;
    TrayService& tray_;
    engine::MethodChannel& channel_;
    QString assetDirectory_;
    QTimer trayTimer_;
    std::chrono::milliseconds trayInterval_ = std::chrono::seconds(2);
    std::chrono::milliseconds trayLimit_ = std::chrono::seconds(90);
    std::chrono::milliseconds trayWaited_{0};
    bool started_ = false;
    bool trayMissing_ = false;
};

} // namespace telvora
