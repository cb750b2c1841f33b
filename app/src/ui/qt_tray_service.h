#pragma once

#include "ui/tray_service.h"

#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>

#include <memory>

class QMenu;

namespace telvora {

// The tray through Qt: a QSystemTrayIcon with a QMenu that is built afresh when its commands
// change, and otherwise keeps its rows and takes their new texts.
class QtTrayService : public QObject, public TrayService {
    Q_OBJECT
public:
    explicit QtTrayService(QObject* parent = nullptr);
    ~QtTrayService() override;

    bool isAvailable() const override;
    void setEventHandler(std::function<void(TrayIconEvent)> handler) override;
    void setIcon(const QString& path, int size) override;
    void setToolTip(const QString& text) override;
    void setMenu(std::vector<TrayMenuItem> items) override;
    void popUpMenu() override;
    void show() override;

    // The menu currently handed to the tray, for pictures of it; owned by the service.
    QMenu* menu() const { return menu_.get(); }

    // Builds a QMenu from rows; each entry's action runs when it is triggered.
    static std::unique_ptr<QMenu> buildMenu(const std::vector<TrayMenuItem>& items);

private:
    void _activated(QSystemTrayIcon::ActivationReason reason);
    // Gives the menu's rows the new texts and work when only the texts of its information rows
    // differ; false when the menu must be built anew.
    bool _updateInPlace(const std::vector<TrayMenuItem>& items);

    QSystemTrayIcon icon_;
    std::unique_ptr<QMenu> menu_;
    std::function<void(TrayIconEvent)> handler_;
};

} // namespace telvora
