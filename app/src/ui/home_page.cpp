/*
 * Switches the window between a busy view, the sign-in screen and the home screen. The three pages
 * are built once and stacked, and the controller's `changed` signal runs rebuild, which picks the
 * view from ready() and signedIn(), refreshes the chosen screen, and only then brings it to the
 * front.
 */
#include "ui/home_page.h"

#include "ui/home_screen.h"
#include "ui/sign_in_screen.h"
#include "ui/widgets.h"

#include <QBoxLayout>
#include <QStackedLayout>

namespace telvora {

HomePage::HomePage(AppController& controller, QWidget* parent)
    : QWidget(parent), controller_(controller) {
    setObjectName(QStringLiteral("homePage"));
    stack_ = new QStackedLayout(this);

    busy_ = new QWidget(this);
    busy_->setObjectName(QStringLiteral("busyView"));
    auto* busyLayout = new QVBoxLayout(busy_);
    auto* spinner = new BusyIndicator(36, busy_);
    spinner->setObjectName(QStringLiteral("busyIndicator"));
    spinner->setAccessibleName(QStringLiteral("Starting"));
    busyLayout->addWidget(spinner, 0, Qt::AlignCenter);

    signIn_ = new SignInScreen(controller_, this);
    home_ = new HomeScreen(controller_, this);
    // Added first, busy_ becomes the stack's current page, which matches the initial value of
    // view_.
    stack_->addWidget(busy_);
    stack_->addWidget(signIn_);
    stack_->addWidget(home_);

    connect(&controller_, &AppController::changed, this, &HomePage::rebuild);
    rebuild();
}

void HomePage::rebuild() {
    // Being ready is asked first: a controller that is still starting gives the busy view whatever
    // signedIn() says.
    const View next = !controller_.ready()      ? View::busy
                      : !controller_.signedIn() ? View::signIn
                                                : View::home;
    if (next == View::signIn)
        signIn_->rebuild();
    else if (next == View::home)
        home_->rebuild();
    if (next == view_ && stack_->currentWidget() != nullptr)
        return;

    // A new view: the keyboard starts at its main control, unless the user is elsewhere.
    QWidget* focused = focusWidget();
    // Read before the switch, as hiding the old page can move the focus.
    const bool hadFocus = !focused || isAncestorOf(focused);
    view_ = next;
    QWidget* page = next == View::busy     ? busy_
                    : next == View::signIn ? static_cast<QWidget*>(signIn_)
                                           : home_;
    stack_->setCurrentWidget(page);
    if (hadFocus && isActiveWindow()) {
        if (next == View::signIn)
            signIn_->primaryControl()->setFocus(Qt::OtherFocusReason);
        else if (next == View::home)
            home_->primaryControl()->setFocus(Qt::OtherFocusReason);
    }
}

} // namespace telvora
