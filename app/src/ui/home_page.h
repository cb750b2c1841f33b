#pragma once

#include "app_controller.h"

#include <QWidget>

class QStackedLayout;

namespace telvora {

class HomeScreen;
class SignInScreen;

// The window's one page. At every change of the controller it shows a busy indicator while the
// controller starts, the sign-in screen while nobody is signed in, and the home screen otherwise.
class HomePage : public QWidget {
    Q_OBJECT
public:
    enum class View { busy, signIn, home };

    explicit HomePage(AppController& controller, QWidget* parent = nullptr);

    View view() const { return view_; }
    void rebuild();

private:
    AppController& controller_;
    QStackedLayout* stack_;
    QWidget* busy_;
    SignInScreen* signIn_;
    HomeScreen* home_;
    View view_ = View::busy;
};

} // namespace telvora
