#include "ui/qt_tray_service.h"

#include <QCursor>
#include <QIcon>
#include <QMenu>

namespace telvora {

QtTrayService::QtTrayService(QObject* parent) : QObject(parent) {
    connect(&icon_, &QSystemTrayIcon::activated, this, &QtTrayService::_activated);
}

QtTrayService::~QtTrayService() {
    // The icon lets go of the menu before the menu goes.
    icon_.setContextMenu(nullptr);
}

bool QtTrayService::isAvailable() const {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void QtTrayService::setEventHandler(std::function<void(TrayIconEvent)> handler) {
    handler_ = std::move(handler);
}

void QtTrayService::setIcon(const QString& path, int size) {
    QIcon icon(path);
    // Prefer the drawing made for the requested size; the tray scales the others itself.
    const QPixmap exact = icon.pixmap(size, size);
    if (!exact.isNull())
        icon.addPixmap(exact);
    icon_.setIcon(icon);
}

void QtTrayService::setToolTip(const QString& text) {
    icon_.setToolTip(text);
}

std::unique_ptr<QMenu> QtTrayService::buildMenu(const std::vector<TrayMenuItem>& items) {
    auto menu = std::make_unique<QMenu>();
    for (const TrayMenuItem& item : items) {
        if (item.separator) {
            menu->addSeparator();
            continue;
        }
        // A label is shown as it is: an ampersand in a status text is not a keyboard shortcut.
        QString label = item.label;
        label.replace(QLatin1Char('&'), QLatin1String("&&"));
        QAction* action = menu->addAction(label);
        action->setEnabled(item.enabled);
        if (item.action)
            QObject::connect(action, &QAction::triggered, action, [run = item.action] { run(); });
    }
    return menu;
}

void QtTrayService::setMenu(std::vector<TrayMenuItem> items) {
    std::unique_ptr<QMenu> next = buildMenu(items);
    icon_.setContextMenu(next.get());
    // An open menu is closed, not destroyed under the pointer: it goes once control returns.
    if (menu_) {
        menu_->hide();
        menu_.release()->deleteLater();
    }
    menu_ = std::move(next);
}

void QtTrayService::popUpMenu() {
    // Some platforms open the context menu on their own before they report the click.
    if (menu_ && !menu_->isVisible())
        menu_->popup(QCursor::pos());
}

void QtTrayService::show() {
    icon_.show();
}

void QtTrayService::_activated(QSystemTrayIcon::ActivationReason reason) {
    if (!handler_)
        return;
    switch (reason) {
    case QSystemTrayIcon::Trigger:
        handler_(TrayIconEvent::leftPressed);
        break;
    case QSystemTrayIcon::Context:
        handler_(TrayIconEvent::rightPressed);
        break;
    default:
        break;
    }
}

} // namespace telvora
