#include "ui/qt_tray_service.h"

#include <QAction>
#include <QCursor>
#include <QIcon>
#include <QMenu>

namespace telvora {

namespace {

// What a menu row does, kept with its action, so that the rows of an open menu can be given new
// work without rebuilding the menu under the pointer.
class RowWork : public QObject {
public:
    RowWork(QAction* action, std::function<void()> run) : QObject(action), run_(std::move(run)) {
        connect(action, &QAction::triggered, this, [this] {
            // A copy: the work may change the menu, which replaces this row's work.
            if (const std::function<void()> run = run_)
                run();
        });
    }
    void setRun(std::function<void()> run) { run_ = std::move(run); }

private:
    std::function<void()> run_;
};

RowWork* workOf(const QAction* action) {
    for (QObject* child : action->children())
        if (auto* work = dynamic_cast<RowWork*>(child))
            return work;
    return nullptr;
}

// A label is shown as it is: an ampersand in a status text is not a keyboard shortcut.
QString menuText(QString label) {
    return label.replace(QLatin1Char('&'), QLatin1String("&&"));
}

} // namespace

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
        QAction* action = menu->addAction(menuText(item.label));
        action->setEnabled(item.enabled);
        new RowWork(action, item.action);
    }
    return menu;
}

bool QtTrayService::_updateInPlace(const std::vector<TrayMenuItem>& items) {
    const QList<QAction*> actions = menu_->actions();
    if (actions.size() != static_cast<qsizetype>(items.size()))
        return false;
    for (qsizetype i = 0; i < actions.size(); ++i) {
        const TrayMenuItem& item = items[i];
        if (actions[i]->isSeparator() != item.separator)
            return false;
        if (item.separator)
            continue;
        // A command keeps its words, so that a click on it, however late, means what it said.
        if (!workOf(actions[i]) || actions[i]->isEnabled() != item.enabled ||
            (item.enabled && actions[i]->text() != menuText(item.label)))
            return false;
    }
    for (qsizetype i = 0; i < actions.size(); ++i) {
        if (items[i].separator)
            continue;
        actions[i]->setText(menuText(items[i].label));
        workOf(actions[i])->setRun(items[i].action);
    }
    return true;
}

void QtTrayService::setMenu(std::vector<TrayMenuItem> items) {
    // The menu follows every change of state (each check of the inbox). When only the texts of
    // its information rows change, they change where they stand: an open menu does not close
    // under the user, and a desktop that draws the menu from its rows' ids (the D-Bus tray reads
    // them when it opens the menu) still reaches the command that the user picked.
    if (menu_ && _updateInPlace(items))
        return;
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
