/*
 * Asks the user for a proxy's user name and password and hands the answer to a waiting coroutine.
 * ask opens a dialog of its own, suspends until that dialog is finished or destroyed, and reads
 * the fields only after Sign in. A cancelled, closed or destroyed dialog gives an empty result.
 */
#include "ui/proxy_sign_in_dialog.h"

#include "common/shared_completion.h"
#include "ui/theme.h"
#include "ui/widgets.h"

#include <QBoxLayout>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

namespace telvora {

ProxySignInDialog::ProxySignInDialog(const QString& proxy, bool refused, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("proxySignInDialog"));
    setWindowTitle(QString::fromUtf8(title));
    // The dialog that ask opens has no parent to inherit the theme from, so it sets its own.
    setPalette(theme::palette());
    setStyleSheet(theme::styleSheet());
    setMinimumWidth(380);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 16);
    layout->setSpacing(12);
    layout->addWidget(
        plainLabel(QStringLiteral("proxyMessageLabel"), message(proxy, refused), nullptr, this));
    layout->addWidget(plainLabel(QStringLiteral("proxyHintLabel"),
                                 QStringLiteral("Your office network asks Telvora Connect to sign "
                                                "in before it lets it through. Enter the "
                                                "user name and password for it."),
                                 "muted", this));

    auto* form = new QFormLayout();
    form->setSpacing(8);
    user_ = new QLineEdit(this);
    user_->setObjectName(QStringLiteral("proxyUserField"));
    user_->setAccessibleName(QStringLiteral("User name"));
    password_ = new QLineEdit(this);
    password_->setObjectName(QStringLiteral("proxyPasswordField"));
    password_->setAccessibleName(QStringLiteral("Password"));
    password_->setEchoMode(QLineEdit::Password);
    form->addRow(QStringLiteral("User name"), user_);
    form->addRow(QStringLiteral("Password"), password_);
    layout->addLayout(form);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("proxyCancelButton"));
    theme::setButtonVariant(cancel, "text");
    signIn_ = new QPushButton(QStringLiteral("Sign in"), this);
    signIn_->setObjectName(QStringLiteral("proxySignInButton"));
    theme::setButtonVariant(signIn_, "filled");
    signIn_->setDefault(true);
    // The user field starts empty and textChanged has not fired yet, so the button starts disabled
    // to match. From then on a name of spaces alone keeps it off, while an empty password is let
    // through.
    signIn_->setEnabled(false);
    buttons->addWidget(cancel);
    buttons->addWidget(signIn_);
    layout->addLayout(buttons);

    connect(user_, &QLineEdit::textChanged, this,
            [this](const QString& text) { signIn_->setEnabled(!text.trimmed().isEmpty()); });
    connect(signIn_, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

QString ProxySignInDialog::message(const QString& proxy, bool refused) {
    return refused ? QStringLiteral("The proxy server %1 refused the sign-in. Check the user name "
                                    "and password.")
                         .arg(proxy)
                   : QStringLiteral("The proxy server %1 asks for a sign-in.").arg(proxy);
}

ProxyLogin ProxySignInDialog::login() const {
    // Spaces around the user name are dropped, those in the password are kept: " ann " becomes
    // "ann", but " pw " stays as typed.
    return ProxyLogin{user_->text().trimmed().toStdString(), password_->text().toStdString()};
}

QCoro::Task<std::optional<ProxyLogin>> DialogProxyPrompt::ask(std::string proxy, bool refused) {
    // Guarded, because the dialog can be destroyed while ask is suspended; the pointer is then
    // null when it resumes.
    QPointer<ProxySignInDialog> dialog =
        new ProxySignInDialog(QString::fromStdString(proxy), refused);
    SharedCompletion<bool> answered;
    // Cancel, Escape and closing the window all end in finished with Rejected.
    QObject::connect(dialog, &QDialog::finished, dialog, [answered](int result) mutable {
        answered.succeed(result == QDialog::Accepted);
    });
    // A dialog taken down with the program ends the question unanswered.
    QObject::connect(dialog, &QObject::destroyed,
                     [answered]() mutable { answered.succeed(false); });
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
    const bool accepted = co_await answered;
    std::optional<ProxyLogin> login;
    if (dialog) {
        if (accepted)
            login = dialog->login();
        // Deleting waits for the event loop, as this may run from within the dialog's own finished
        // signal. The destroyed handler then reports false once more, but `accepted` and `login`
        // are already settled.
        dialog->deleteLater();
    }
    co_return login;
}

} // namespace telvora
