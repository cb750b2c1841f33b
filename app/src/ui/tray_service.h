#pragma once

#include <QString>

#include <functional>
#include <vector>

namespace telvora {

// One row of the tray's context menu: a labelled entry, or a separator line.
struct TrayMenuItem {
    QString label;
    bool enabled = false;
    bool separator = false;
    // Run when the user picks the entry; empty for entries that only inform.
    std::function<void()> action;

    static TrayMenuItem entry(QString label, std::function<void()> action = {}) {
        TrayMenuItem item;
        item.label = std::move(label);
        item.enabled = static_cast<bool>(action);
        item.action = std::move(action);
        return item;
    }
    static TrayMenuItem info(QString label) {
        TrayMenuItem item;
        item.label = std::move(label);
        return item;
    }
    static TrayMenuItem separatorLine() {
        TrayMenuItem item;
        item.separator = true;
        return item;
    }
};

// What happened on the tray icon itself.
enum class TrayIconEvent { leftPressed, rightPressed, leftReleased, rightReleased };

// The platform's notification-area icon with its context menu. Picking a menu entry runs that
// entry's action; presses and releases on the icon go to the event handler.
class TrayService {
public:
    virtual ~TrayService() = default;

    // Whether the desktop has a notification area that can show the icon right now.
    virtual bool isAvailable() const = 0;
    virtual void setEventHandler(std::function<void(TrayIconEvent)> handler) = 0;
    // The icon from an image file, drawn at `size` logical pixels where the platform lets us.
    virtual void setIcon(const QString& path, int size) = 0;
    virtual void setToolTip(const QString& text) = 0;
    // Replaces the whole context menu with these rows.
    virtual void setMenu(std::vector<TrayMenuItem> items) = 0;
    // Shows the context menu at the pointer without bringing the program to the front.
    virtual void popUpMenu() = 0;
    // Puts the icon into the notification area (or keeps asking for it, where the platform does).
    virtual void show() = 0;
};

} // namespace telvora
