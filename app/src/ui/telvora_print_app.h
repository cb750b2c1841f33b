#pragma once

#include "app_controller.h"

#include <QWidget>

namespace telvora {

class HomePage;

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
