// Texts that come from outside the program (printer names, numbers, an e-mail, the service's
// messages): shown as the characters they are wherever they appear, never as markup, and never
// so wide that a control of the window is out of reach.

#include "ui/fax_menu_bar.h"
#include "ui/printer_picker.h"
#include "ui/qt_tray_service.h"
#include "ui/telvora_print_app.h"
#include "ui/widgets.h"
#include "ui_window.h"
#include "ui_world.h"

#include <QMenu>
#include <QMessageBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextDocument>
#include <gtest/gtest.h>

namespace telvora {
namespace {

using namespace std::chrono_literals;
using test::arrangeLongTexts;
using test::longEmail;
using test::longMessage;
using test::longNumber;
using test::longPrinter;
using test::UiWorld;
using test::waitUntil;
using test::Window;

// What a text shows where the widget takes markup for markup: labels in their automatic mode and
// tool tips draw anything that looks like rich text as rich text.
QString drawn(const QString& text, Qt::TextFormat format = Qt::AutoText) {
    const bool rich =
        format == Qt::RichText || (format == Qt::AutoText && Qt::mightBeRichText(text));
    QString shown = text;
    if (rich) {
        QTextDocument document;
        document.setHtml(text);
        shown = document.toPlainText();
    }
    // Break opportunities in long runs are no characters the user reads.
    return shown.remove(QChar(0x200B));
}

// Every visible label of the window, as it draws its text.
QStringList drawnLabels(const Window& window) {
    QStringList texts;
    for (const QLabel* label : window.app.findChildren<QLabel*>()) {
        if (label->isVisibleTo(&window.app))
            texts << drawn(label->text(), label->textFormat());
    }
    return texts;
}

bool anyContains(const QStringList& texts, const QString& wanted) {
    return std::any_of(texts.begin(), texts.end(),
                       [&](const QString& text) { return text.contains(wanted); });
}

// Markup that would draw a local file, with entities and an ampersand besides.
const QString printerName =
    QStringLiteral(R"(<img src="file:///etc/hostname"><b>Evil</b> &amp; Co)");
const QString goneName = QStringLiteral("<i>Gone</i> <img src='file:///etc/passwd'>");
const QString email = QStringLiteral("<b>boss</b>&lt;@example.com");
const QString number = QStringLiteral("<u>no digits</u>");
const QString serviceMessage = QStringLiteral("<h1>Down</h1> for <a href='x'>maintenance</a>");

TEST(OutsideText, MarkupInTheDataIsShownAsTextEverywhere) {
    UiWorld world;
    world.printers->printers = {{"evil", printerName.toStdString(), true}};
    world.savePrinter("gone", goneName.toStdString());
    world.cloud.setAccount("user-1", email.toStdString(), {number.toStdString()});
    Window window(*world.controller);
    world.startSignedIn();
    ASSERT_TRUE(waitUntil([&] { return world.controller->numbersLoaded(); }));
    window.settle();

    // Labels: the e-mail and the number in the Status card.
    const QStringList labels = drawnLabels(window);
    EXPECT_TRUE(anyContains(labels, "Signed in as " + email)) << labels.join(" | ").toStdString();
    EXPECT_TRUE(anyContains(labels, "Receiving on " + number)) << labels.join(" | ").toStdString();

    // The printer picker: the hint for the saved printer that is gone, its tool tip, and the
    // entries.
    auto* picker = window.find<PrinterPicker>("printerPicker");
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->placeholderText(), goneName + " (not found)");
    EXPECT_EQ(drawn(picker->toolTip()), goneName + " (not found)");
    EXPECT_EQ(picker->itemText(0), printerName + " (default)");
    picker->setCurrentIndex(0);
    test::await(world.controller->choosePrinter(world.printers->printers[0]));
    window.settle();
    EXPECT_EQ(drawn(picker->toolTip()), printerName + " (default)");

    // A service message: the Status card, and the tray menu's rows as the menu draws them.
    sim::Fault down;
    down.status = 503;
    down.contentType = "application/json";
    down.body = QStringLiteral(R"({"error":"%1"})").arg(serviceMessage).toUtf8();
    world.cloud.injectFault("/v1/inbox/unread", down);
    ASSERT_TRUE(waitUntil([&] { return world.controller->lastError().has_value(); }));
    window.settle();
    EXPECT_TRUE(anyContains(drawnLabels(window), serviceMessage));
    QtTrayService tray;
    FaxMenuBar bar(*world.controller, tray, world.appChannel, QString());
    test::await(bar.start());
    ASSERT_NE(tray.menu(), nullptr);
    QStringList rows;
    for (const QAction* action : tray.menu()->actions())
        rows << action->text().replace("&&", "&");
    EXPECT_TRUE(rows.contains(serviceMessage)) << rows.join(" | ").toStdString();
    world.cloud.clearFaults();

    // The message box that says why the program could not start.
    QMessageBox* box = showStartFailure(&window.app, serviceMessage);
    EXPECT_EQ(drawn(box->text(), box->textFormat()),
              "Telvora Connect could not start: " + serviceMessage);
    box->close();
}

TEST(OutsideText, TheSignInScreenShowsTheServicesWordsAsText) {
    UiWorld world;
    world.cloud.setAuthorizeMode(sim::AuthorizeMode::error, "server_error",
                                 serviceMessage.toStdString());
    world.browser.follows = true;
    Window window(*world.controller);
    world.start();
    ASSERT_TRUE(waitUntil([&] { return world.controller->signInPhase() == SignInPhase::failed; }));
    window.settle();
    EXPECT_TRUE(anyContains(drawnLabels(window), serviceMessage));
}

// The controls of the home screen, each of which must lie inside the window's width.
const QStringList homeControls{"signOutButton",        "printerPicker", "refreshPrintersButton",
                               "startAtLoginCheckBox", "stampSwitch",   "pauseButton"};

TEST(OutsideText, LongTextsLeaveEveryControlWithinTheWindow) {
    UiWorld world;
    Window window(*world.controller);
    arrangeLongTexts(world);
    ASSERT_EQ(world.controller->lastError(), longMessage);
    window.settle();

    auto* home = window.find<QScrollArea>("homeScreen");
    ASSERT_NE(home, nullptr);
    QWidget* viewport = home->viewport();
    // The column is no wider than what the window shows of it: nothing lies beyond the right
    // edge, where no scroll bar could reach it.
    EXPECT_LE(home->widget()->width(), viewport->width());
    for (const QString& name : homeControls) {
        const QWidget* control = window.find(name);
        ASSERT_NE(control, nullptr) << name.toStdString();
        const QRect box(control->mapTo(home->widget(), QPoint(0, 0)), control->size());
        EXPECT_GE(box.left(), 0) << name.toStdString();
        EXPECT_LE(box.right(), viewport->width()) << name.toStdString();
    }
    // Every long text is there in full, wrapped.
    const QStringList labels = drawnLabels(window);
    for (const std::string& text :
         {"Signed in as " + longEmail, longMessage, "Receiving on " + longNumber})
        EXPECT_TRUE(anyContains(labels, QString::fromStdString(text))) << text;
    EXPECT_TRUE(anyContains(labels, QString::fromStdString(longNumber.substr(1))))
        << "the printed fax's sender";
    // The printer's name is cut short in its field and whole in the tool tip.
    EXPECT_EQ(drawn(window.find("printerPicker")->toolTip()),
              QString::fromStdString(longPrinter) + " (default)");
    world.cloud.clearFaults();
}

TEST(OutsideText, ALongSignInFailureLeavesTryAgainWithinTheWindow) {
    UiWorld world;
    world.cloud.setAuthorizeMode(sim::AuthorizeMode::error, "server_error", longMessage);
    world.browser.follows = true;
    Window window(*world.controller);
    world.start();
    ASSERT_TRUE(waitUntil([&] { return world.controller->signInPhase() == SignInPhase::failed; }));
    window.settle();
    const QWidget* tryAgain = window.find("tryAgainButton");
    ASSERT_TRUE(tryAgain && tryAgain->isVisibleTo(&window.app));
    const QRect box(tryAgain->mapTo(&window.app, QPoint(0, 0)), tryAgain->size());
    EXPECT_TRUE(window.app.rect().contains(box)) << box.x() << "," << box.y();
    EXPECT_LE(window.find("signInError")->width(), window.app.width());
}

} // namespace
} // namespace telvora
