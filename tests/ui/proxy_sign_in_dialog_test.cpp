// The proxy's sign-in dialog as the user meets it, off screen.

#include "support/await.h"
#include "support/wait_until.h"
#include "ui/proxy_sign_in_dialog.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace telvora {
namespace {

using namespace std::chrono_literals;
using test::waitUntil;

// Polls the application's top-level widgets for up to five seconds, because the prompt creates the
// dialog itself and hands the test no pointer to it. The visibility check passes over a hidden
// dialog of the same name, such as one left from an earlier case. Returns null when the time runs
// out. The static_cast rests on the object name alone.
ProxySignInDialog* openDialog() {
    ProxySignInDialog* found = nullptr;
    waitUntil(
        [&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->objectName() == "proxySignInDialog" && w->isVisible())
                    found = static_cast<ProxySignInDialog*>(w);
            return found != nullptr;
        },
        5s);
    return found;
}

// What the user does in the dialog, and what the question then answers.
struct Case {
    const char* name;
    bool refused;
    const char* user;
    const char* password;
    // Object name of the button that ends the dialog; std::nullopt below is the answer expected
    // after cancelling.
    const char* button;
    std::optional<ProxyLogin> answer;
    const char* message;
};

TEST(ProxySignInDialog, AsksForUserAndHiddenPasswordAndAnswersWhatWasTyped) {
    const Case cases[] = {
        {"proxy-sign-in", false, "  alice ", "front desk 7", "proxySignInButton",
         ProxyLogin{"alice", "front desk 7"},
         "The proxy server proxy.office.example:3128 asks for a sign-in."},
        {"proxy-sign-in-refused", true, "alice", "Zq9#k", "proxyCancelButton", std::nullopt,
         "The proxy server proxy.office.example:3128 refused the sign-in. Check the user name and "
         "password."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DialogProxyPrompt prompt;
        // The outer optional says whether ask() has finished, the inner one whether it gave a
        // login. With a single layer, a cancelled dialog would look like one still open.
        std::optional<std::optional<ProxyLogin>> answer;
        // The references are parameters, not captures: captures live in the temporary lambda,
        // which is gone once this statement ends, while the coroutine is still suspended in ask().
        [](DialogProxyPrompt& prompt, bool refused,
           std::optional<std::optional<ProxyLogin>>& answer) -> QCoro::Task<void> {
            answer = co_await prompt.ask("proxy.office.example:3128", refused);
        }(prompt, c.refused, answer);
        ProxySignInDialog* dialog = openDialog();
        ASSERT_TRUE(dialog);
        EXPECT_EQ(dialog->findChild<QLabel*>("proxyMessageLabel")->text().toStdString(), c.message);
        auto* user = dialog->findChild<QLineEdit*>("proxyUserField");
        auto* password = dialog->findChild<QLineEdit*>("proxyPasswordField");
        auto* signIn = dialog->findChild<QPushButton*>("proxySignInButton");
        EXPECT_EQ(password->echoMode(), QLineEdit::Password);
        EXPECT_FALSE(signIn->isEnabled()) << "nothing to send without a user name";
        // The first case types "  alice " and expects "alice", so the outer spaces must go, while
        // the spaces inside "front desk 7" must stay.
        QTest::keyClicks(user, c.user);
        QTest::keyClicks(password, c.password);
        EXPECT_TRUE(signIn->isEnabled());

        const QString dir = QStringLiteral(TELVORA_SCREENSHOT_DIR);
        QDir().mkpath(dir);
        EXPECT_TRUE(dialog->grab().save(dir + "/" + c.name + ".png"));
        // Nothing of the password shows anywhere in the dialog's texts.
        for (QLabel* label : dialog->findChildren<QLabel*>())
            EXPECT_FALSE(label->text().contains(c.password));

        QTest::mouseClick(dialog->findChild<QPushButton*>(c.button), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }, 5s));
        // The second case fills both fields and then cancels, so typed text alone must not produce
        // a login.
        EXPECT_EQ(*answer, c.answer);
    }
}

} // namespace
} // namespace telvora
