/*
 * Puts the app's main widget on screen for a test and reads back what a user would see, looking
 * widgets up by object name. Construction shows and activates the window and runs the event loop
 * once. After that, each lookup walks the widget tree as it stands, so a test that changes the
 * controller's state calls settle() before it reads.
 */
#pragma once

#include "ui/home_screen.h"
#include "ui/telvora_print_app.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>

#include <algorithm>
#include <vector>

namespace telvora::test {

// The casts are tried in turn. A combo box with nothing selected gives its placeholder, and any
// other widget gives its dynamic "line" property, which reads as an empty string when it is not
// set.
inline QString textOf(const QWidget* widget) {
    if (const auto* label = qobject_cast<const QLabel*>(widget))
        return label->text();
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
        return button->text();
    if (const auto* combo = qobject_cast<const QComboBox*>(widget))
        return combo->currentIndex() >= 0 ? combo->currentText() : combo->placeholderText();
    return widget->property("line").toString();
}

// The window as the host shows it: the content at a phone-narrow width, on screen.
class Window {
public:
    explicit Window(AppController& controller) : app(controller) {
        app.resize(360, 720);
        app.show();
        QApplication::setActiveWindow(&app);
        QCoreApplication::processEvents();
    }

    QWidget* find(const QString& name) const { return app.findChild<QWidget*>(name); }
    template <typename T> T* find(const QString& name) const { return app.findChild<T*>(name); }
    bool shown(const QString& name) const {
        // Visibility is judged relative to the app widget, so a widget inside a hidden parent
        // counts as not shown.
        const QWidget* widget = find(name);
        return widget && widget->isVisibleTo(&app);
    }
    QStringList lines(const QString& name) const {
        QStringList texts;
        // Several widgets may share one object name, as repeated rows do; hidden ones are left
        // out.
        for (const QWidget* widget : app.findChildren<QWidget*>(name)) {
            if (widget->isVisibleTo(&app))
                texts << textOf(widget);
        }
        return texts;
    }
    // The cards from the top, by where they are on screen.
    QStringList cardOrder() const {
        // Pairs sort by the y position first, then by name if two cards have the same y. All four
        // cards must exist, because each is used without a null check.
        std::vector<std::pair<int, QString>> cards;
        for (const char* name : {"accountCard", "printerCard", "statusCard", "recentCard"}) {
            const QWidget* card = find(name);
            cards.emplace_back(card->mapTo(&app, QPoint(0, 0)).y(), card->objectName());
        }
        std::sort(cards.begin(), cards.end());
        QStringList names;
        for (const auto& card : cards)
            names << card.second;
        return names;
    }
    void settle() {
        // Changes arrive through the event loop; let the queued ones through.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }

    TelvoraPrintApp app;
};

} // namespace telvora::test
