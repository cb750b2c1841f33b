/*
 * Lays out the sign-in page once, in the constructor, and from then on changes only its texts, its
 * visible parts and the focus. A click passes the request to the controller, and rebuild() reads
 * back the phase, notice and error and shows what belongs to them. Nothing in here listens for
 * changes in the controller, so rebuild() has to be called whenever one of these values changes.
 * The controller is held by reference and has to outlive the screen.
 */
#include "ui/sign_in_screen.h"

#include "ui/theme.h"
#include "ui/widgets.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace telvora {

namespace {

// The label starts empty; rebuild() fills it through setLabelText().
QLabel* centredLabel(const QString& objectName, const char* role, QWidget* parent) {
    auto* label = plainLabel(objectName, QString(), role, parent);
    label->setAlignment(Qt::AlignHCenter);
    return label;
}

// The variant is set while the button is new. A style sheet matches such properties when the
// widget is first styled, so no restyling is needed later.
QPushButton* button(const QString& objectName, const QString& text, const char* variant,
                    QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(objectName);
    b->setAccessibleName(text);
    theme::setButtonVariant(b, variant);
    return b;
}

} // namespace

SignInScreen::SignInScreen(AppController& controller, QWidget* parent)
    : QWidget(parent), controller_(controller) {
    setObjectName(QStringLiteral("signInScreen"));

    auto* column = new QWidget(this);
    column->setObjectName(QStringLiteral("signInColumn"));
    column->setMaximumWidth(columnWidth);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);

    auto* logo = new QLabel(column);
    logo->setObjectName(QStringLiteral("signInLogo"));
    logo->setAccessibleName(QStringLiteral("Telvora Connect logo"));
    QPixmap mark(QStringLiteral(":/assets/logo_mark.png"));
    // The picture is scaled in device pixels and then marked with the ratio: at a ratio of 2 it
    // fits 144 by 144 pixels and is drawn 72 by 72 logical ones. Without the mark it would appear
    // twice as large. The ratio is read once, and the warning icon below uses it too.
    const qreal ratio = devicePixelRatioF();
    mark = mark.scaled(QSize(72, 72) * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    mark.setDevicePixelRatio(ratio);
    logo->setPixmap(mark);
    logo->setAlignment(Qt::AlignHCenter);
    layout->addWidget(logo);
    layout->addSpacing(4);

    noticePanel_ = new QFrame(column);
    noticePanel_->setObjectName(QStringLiteral("noticePanel"));
    auto* noticeRow = new QHBoxLayout(noticePanel_);
    noticeRow->setContentsMargins(12, 10, 12, 10);
    noticeRow->setSpacing(10);
    auto* noticeIcon = new QLabel(noticePanel_);
    noticeIcon->setPixmap(icons::warning(18, ratio));
    noticeIcon->setAlignment(Qt::AlignTop);
    notice_ = centredLabel(QStringLiteral("signInNotice"), "notice", noticePanel_);
    // Replaces the centring from centredLabel(), because this text stands beside an icon.
    notice_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    noticeRow->addWidget(noticeIcon);
    noticeRow->addWidget(notice_, 1);
    layout->addWidget(noticePanel_);

    heading_ = centredLabel(QStringLiteral("signInHeading"), "heading", column);
    text_ = centredLabel(QStringLiteral("signInText"), "muted", column);
    error_ = centredLabel(QStringLiteral("signInError"), "error", column);
    layout->addWidget(heading_);
    layout->addWidget(text_);
    layout->addWidget(error_);

    busy_ = new BusyIndicator(22, column);
    busy_->setObjectName(QStringLiteral("signInBusy"));
    layout->addWidget(busy_, 0, Qt::AlignHCenter);
    layout->addSpacing(4);

    signIn_ = button(QStringLiteral("signInButton"), QStringLiteral("Sign in"), "filled", column);
    tryAgain_ =
        button(QStringLiteral("tryAgainButton"), QStringLiteral("Try again"), "filled", column);
    layout->addWidget(signIn_, 0, Qt::AlignHCenter);
    layout->addWidget(tryAgain_, 0, Qt::AlignHCenter);

    // Has to exist before its two buttons, which take it as their parent. rebuild() shows and
    // hides the row as a whole and never the two buttons one by one.
    waitingButtons_ = new WrappingButtonRow(column);
    waitingButtons_->setObjectName(QStringLiteral("waitingButtons"));
    reopen_ = button(QStringLiteral("reopenBrowserButton"), QStringLiteral("Open browser again"),
                     "outlined", waitingButtons_);
    cancel_ = button(QStringLiteral("cancelSignInButton"), QStringLiteral("Cancel"), "text",
                     waitingButtons_);
    waitingButtons_->addButton(reopen_);
    waitingButtons_->addButton(cancel_);
    layout->addWidget(waitingButtons_);

    // The lambdas capture only this, and naming this as the context ends each connection when the
    // screen is destroyed.
    connect(signIn_, &QPushButton::clicked, this,
            [this] { controller_.spawn(controller_.signIn()); });
    connect(tryAgain_, &QPushButton::clicked, this,
            [this] { controller_.spawn(controller_.signIn()); });
    connect(reopen_, &QPushButton::clicked, this,
            [this] { controller_.spawn(controller_.reopenBrowser()); });
    connect(cancel_, &QPushButton::clicked, this, [this] { controller_.cancelSignIn(); });

    // Spare height is split one to two, so the column sits above the middle: of 300 spare pixels,
    // 100 go above it and 200 below.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 24, 24, 24);
    outer->addStretch(1);
    auto* centre = new QHBoxLayout;
    centre->addStretch(1);
    // The large stretch gives the column nearly all the width until it reaches columnWidth; the
    // rest then goes evenly to both sides. In a window 600 wide the margins leave 552, the column
    // takes 360 and each side gets 96.
    centre->addWidget(column, 100);
    centre->addStretch(1);
    outer->addLayout(centre);
    outer->addStretch(2);

    // Comes last because it touches the labels, panels and buttons made above.
    rebuild();
}

void SignInScreen::rebuild() {
    // The notice does not depend on the phase: it can stand above each of the three layouts.
    const auto& notice = controller_.signInNotice();
    noticePanel_->setVisible(notice.has_value());
    setLabelText(notice_, notice ? QString::fromStdString(*notice) : QString());

    // Read once, so that the texts and the visibility below follow the same phase.
    const SignInPhase phase = controller_.signInPhase();
    switch (phase) {
    case SignInPhase::idle:
        setLabelText(heading_, QStringLiteral("Telvora Connect"));
        // A sign-in here would end the other copy's, so none is offered while it runs.
        setLabelText(text_,
                     controller_.waitingForFolder()
                         ? QStringLiteral("This copy goes on by itself once the other one has "
                                          "ended.")
                         : QStringLiteral("Prints the faxes you receive. Sign in opens your "
                                          "browser; Telvora Connect asks only to read the faxes "
                                          "you receive."));
        break;
    case SignInPhase::waiting:
        setLabelText(heading_, QStringLiteral("Continue in your browser\u2026"));
        setLabelText(text_, QStringLiteral("Sign in to Telvora in the browser window that opened. "
                                           "Telvora Connect comes back by itself."));
        break;
    case SignInPhase::failed:
        setLabelText(heading_, QStringLiteral("Sign-in did not finish"));
        // The controller may report a failure without a reason; a general sentence then keeps the
        // error line from being empty.
        setLabelText(error_, controller_.signInError()
                                 ? QString::fromStdString(*controller_.signInError())
                                 : QStringLiteral("Something went wrong."));
        break;
    }
    // Hiding the control that has the focus would leave the keyboard nowhere; remember it.
    QWidget* focused = focusWidget();
    // focusWidget() also names a child that would get the focus once the window is active again,
    // so hasFocus() is checked as well. Otherwise a rebuild could act on a focus that is really
    // elsewhere.
    const bool focusInside = focused && isAncestorOf(focused) && focused->hasFocus();

    // text_ and error_ take turns: the failed phase sets only the error and the other two set only
    // the text, so the label left with an old text is the hidden one.
    text_->setVisible(phase != SignInPhase::failed);
    error_->setVisible(phase == SignInPhase::failed);
    busy_->setVisible(phase == SignInPhase::waiting);
    signIn_->setVisible(phase == SignInPhase::idle && !controller_.waitingForFolder());
    waitingButtons_->setVisible(phase == SignInPhase::waiting);
    tryAgain_->setVisible(phase == SignInPhase::failed);

    if (focusInside && focused->isHidden())
        primaryControl()->setFocus(Qt::OtherFocusReason);
}

// Follows the controller's current phase, not what is on the screen, so its answer matches the
// layout only after rebuild() has run for that phase.
QWidget* SignInScreen::primaryControl() const {
    switch (controller_.signInPhase()) {
    case SignInPhase::idle:
        return signIn_;
    case SignInPhase::waiting:
        return reopen_;
    case SignInPhase::failed:
        return tryAgain_;
    }
    // Reached only by a value that none of the cases handles.
    return signIn_;
}

} // namespace telvora
