#pragma once

#include "api/proxy_sign_in.h"

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

namespace telvora {

// Asks for the user name and password of a proxy server that wants a sign-in. The password is
// typed hidden and read only by `login`.
class ProxySignInDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr const char* title = "Proxy sign-in";

    // `refused` says that the proxy refused the last answer.
    ProxySignInDialog(const QString& proxy, bool refused, QWidget* parent = nullptr);

    ProxyLogin login() const;
    // "The proxy server <proxy> asks for a sign-in.", or its refusal of the last answer.
    static QString message(const QString& proxy, bool refused);

private:
    QLineEdit* user_;
    QLineEdit* password_;
    QPushButton* signIn_;
};

// Puts the question to the user in a ProxySignInDialog of its own, above every window.
class DialogProxyPrompt : public ProxyPrompt {
public:
    QCoro::Task<std::optional<ProxyLogin>> ask(std::string proxy, bool refused) override;
};

} // namespace telvora
