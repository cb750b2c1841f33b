#pragma once

#include "app_controller.h"

#include <QWidget>

class QFrame;
class QLabel;
class QPushButton;

namespace telvora {

class BusyIndicator;
class WrappingButtonRow;

// The screen while nobody is signed in: it starts the browser sign-in, says to finish it there,
// offers to open the browser again or cancel, and tells when sign-in did not finish.
class SignInScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr int columnWidth = 360;

    explicit SignInScreen(AppController& controller, QWidget* parent = nullptr);

    // Reads the controller and shows the layout of its sign-in phase.
    void rebuild();
    // The control a keyboard user most likely wants next in the current layout.
    QWidget* primaryControl() const;

private:
    AppController& controller_;
    QFrame* noticePanel_;
    QLabel* notice_;
    QLabel* heading_;
    QLabel* text_;
    QLabel* error_;
    BusyIndicator* busy_;
    QPushButton* signIn_;
    QPushButton* tryAgain_;
    WrappingButtonRow* waitingButtons_;
    QPushButton* reopen_;
    QPushButton* cancel_;
};

} // namespace telvora
