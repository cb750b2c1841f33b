#pragma once

#include "app_controller.h"

#include <QWidget>

class QMessageBox;

namespace telvora {

class HomePage;

// Tells the user, over the window, that the program could not start and why. The reason may hold
// a service's or the system's words, so it is shown as plain text. The box goes when closed.
QMessageBox* showStartFailure(QWidget* window, const QString& reason);

// The window's content: the program's light theme and US English, and its only page. The host
// window gives it its title bar and puts it into its content slot.
class TelvoraPrintApp : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* title = "Telvora Connect";

    explicit TelvoraPrintApp(AppController& controller, QWidget* parent = nullptr);

    HomePage* homePage() const { return home_; }

private:
    HomePage* home_;
};

} // namespace telvora
