// The window's content over a controller with its real logic: what each state shows, what the
// controls do, and what a rebuild leaves alone.

#include "ui/event_text.h"
#include "ui/home_page.h"
#include "ui/home_screen.h"
#include "ui/printer_picker.h"
#include "ui/telvora_print_app.h"
#include "ui/theme.h"
#include "ui/widgets.h"
#include "ui_window.h"
#include "ui_world.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace telvora {
namespace {

using namespace std::chrono_literals;
using test::textOf;
using test::UiWorld;
using test::waitUntil;
using test::Window;

// One state of the window and what must be seen in it. The window already stands when arrange
// runs, so it has to follow the changes and not just read a finished state.
struct StateCase {
    const char* name;
    // Brings a fresh world into the state. It also waits for whatever arrives late, as the checks
    // follow after a single settle.
    std::function<void(UiWorld&)> arrange;
    std::map<QString, QString> texts; // shown, reading exactly this
    QStringList shown;
    QStringList hidden;
    QStringList cards; // from the top; empty when the home screen is not up
};

const QString waitingHeading = QString::fromUtf8("Continue in your browser\u2026");
const QString idleText = "Prints the faxes you receive. Sign in opens your browser; Telvora "
                         "Connect asks only to read the faxes you receive.";
// The two orders of the cards. Without a chosen printer the Printer card leads, as choosing one is
// the next thing to do; with one, Account comes first.
const QStringList withoutPrinter{"printerCard", "accountCard", "statusCard", "recentCard"};
const QStringList withPrinter{"accountCard", "printerCard", "statusCard", "recentCard"};

// The assertion returns from this helper only, so after a wait that ran out the caller's next step
// still runs, and the test is marked as failed.
void waitForPhase(UiWorld& w, SignInPhase phase) {
    ASSERT_TRUE(waitUntil([&] { return w.controller->signInPhase() == phase; }));
}

// Each row names only the widgets that matter to its state; the others are left unchecked. An
// empty last list means that the order of the cards is not looked at.
const StateCase stateCases[] = {
    {"busy until ready, whatever else is known",
     [](UiWorld& w) {
         // Session and printer are stored, but the controller is never started. The window must
         // not guess from what is stored and shows only the busy indicator.
         w.storeSession();
         w.savePrinter("office", "Office Laser");
     },
     {},
     {"busyIndicator"},
     {"signInScreen", "homeScreen"},
     {}},
    {"sign-in waiting even with a saved printer",
     [](UiWorld& w) {
         w.savePrinter("office", "Office Laser");
         w.start();
         waitForPhase(w, SignInPhase::waiting);
     },
     {{"signInHeading", waitingHeading},
      {"signInText", "Sign in to Telvora in the browser window that opened. Telvora Connect "
                     "comes back by itself."}},
     {"signInLogo", "signInBusy", "reopenBrowserButton", "cancelSignInButton"},
     {"homeScreen", "busyIndicator", "signInButton", "tryAgainButton", "noticePanel",
      "signInError"},
     {}},
    {"sign-in idle after cancelling",
     [](UiWorld& w) {
         // Starting without a session goes straight to waiting, so the idle screen is reached by
         // cancelling.
         w.start();
         waitForPhase(w, SignInPhase::waiting);
         w.controller->cancelSignIn();
         waitForPhase(w, SignInPhase::idle);
     },
     {{"signInHeading", "Telvora Connect"}, {"signInText", idleText}, {"signInButton", "Sign in"}},
     {"signInLogo"},
     {"signInBusy", "reopenBrowserButton", "cancelSignInButton", "tryAgainButton", "noticePanel",
      "signInError"},
     {}},
    {"sign-in failed with its reason",
     [](UiWorld& w) {
         // The refusal and the browser that follows the page are both set before the start,
         // because the sign-in begins with it. If the browser did not follow, the phase would stay
         // at waiting and never reach failed.
         w.cloud.setAuthorizeMode(sim::AuthorizeMode::deny);
         w.browser.follows = true;
         w.start();
         waitForPhase(w, SignInPhase::failed);
     },
     {{"signInHeading", "Sign-in did not finish"}, {"tryAgainButton", "Try again"}},
     {"signInError"},
     {"signInText", "signInBusy", "signInButton", "reopenBrowserButton", "noticePanel"},
     {}},
    {"an expired sign-in puts the notice above the layout",
     [](UiWorld& w) {
         // The notice belongs to a session that worked and was then lost, so the world signs in
         // before the grants are revoked. The loss starts a new sign-in, hence the waiting screen
         // below the notice.
         w.savePrinter("office", "Office Laser");
         w.startSignedIn();
         w.cloud.revokeGrants();
         ASSERT_TRUE(waitUntil([&] { return w.controller->signInNotice().has_value(); }));
         waitForPhase(w, SignInPhase::waiting);
     },
     {{"signInNotice",
       QString::fromUtf8("Your sign-in expired \u2014 sign in again to keep printing.")},
      {"signInHeading", waitingHeading}},
     {"noticePanel", "reopenBrowserButton"},
     {"homeScreen"},
     {}},
    {"a new user without a printer sees the Printer card first",
     [](UiWorld& w) { w.startSignedIn(); },
     {{"choosePrinterHint", "Choose the printer your faxes should print on."},
      {"printerPicker", "Choose a printer"},
      {"nothingPrintedLabel", "Nothing printed yet."},
      {"statusText", "Choose a printer"}},
     {"startAtLogin", "stampSwitch", "signOutButton", "refreshPrintersButton"},
     {"pauseButton", "recentLines", "lastErrorLabel", "signInScreen"},
     withoutPrinter},
    {"no printers at all and none saved",
     [](UiWorld& w) {
         // Emptied before the start, so the controller's list of printers is empty from its first
         // reading.
         w.printers->printers.clear();
         w.startSignedIn();
     },
     {{"printerPicker", "No printers found"}},
     {"choosePrinterHint"},
     {"pauseButton"},
     withoutPrinter},
    {"a chosen printer: Account first, Pause, the history",
     [](UiWorld& w) {
         w.savePrinter("office", "Office Laser");
         w.startSignedIn();
         // The first event comes with the first seeding of the history, without a fax being
         // received. Checked earlier, the card could still read "Nothing printed yet."
         ASSERT_TRUE(waitUntil([&] { return !w.controller->events().empty(); }));
     },
     {{"printerPicker", "Office Laser"}, {"pauseButton", "Pause"}},
     {"recentLines", "lastCheckedLabel"},
     {"choosePrinterHint", "nothingPrintedLabel", "lastErrorLabel"},
     withPrinter},
    {"paused",
     [](UiWorld& w) {
         w.savePrinter("office", "Office Laser", true);
         w.startSignedIn();
     },
     {{"pauseButton", "Resume"}, {"statusText", "Paused"}},
     {},
     {"choosePrinterHint"},
     withPrinter},
    {"a saved printer that is no longer listed",
     [](UiWorld& w) {
         // The id "gone" is not among the world's printers. The picker can still name the printer
         // because its name was saved along with the id.
         w.savePrinter("gone", "Old Laser");
         w.startSignedIn();
         ASSERT_TRUE(waitUntil([&] { return w.controller->printerMissing(); }));
     },
     {{"printerPicker", "Old Laser (not found)"},
      {"statusText", QString::fromUtf8("Printer not found \u2014 choose a printer")}},
     {"pauseButton"},
     {"choosePrinterHint"},
     withPrinter},
    {"start at login is hidden while its status is unsupported",
     [](UiWorld& w) {
         // Set before the start, so the page never has a status that would show the row.
         w.loginItem->current = LoginItemStatus::unsupported;
         w.startSignedIn();
     },
     {},
     {"stampSwitch"},
     {"startAtLogin"},
     withoutPrinter},
    {"receiving numbers and the account once they are loaded",
     [](UiWorld& w) {
         w.startSignedIn();
         // Numbers and account are loaded after the sign-in and not as a part of it, so both lines
         // need this wait.
         ASSERT_TRUE(waitUntil([&] { return w.controller->numbersLoaded(); }));
     },
     {{"receivingNumberLine", "Receiving on +1 (555) 123-9876"},
      {"signedInAsLabel", "Signed in as front.desk@example.com"}},
     {},
     {"noNumberLabel"},
     withoutPrinter},
    {"an account without a receiving number",
     [](UiWorld& w) {
         // The account has no numbers, and its address is a relay that hides the user's own. The
         // page shows a fixed phrase in place of that address.
         w.cloud.setAccount("user-7f3a", "x1@privaterelay.appleid.com", {});
         w.startSignedIn();
         ASSERT_TRUE(waitUntil([&] { return w.controller->numbersLoaded(); }));
     },
     {{"noNumberLabel", "No fax number on this account"},
      {"signedInAsLabel", "Signed in as Apple ID (email hidden)"}},
     {},
     {"receivingNumbers"},
     withoutPrinter},
    {"no numbers line of either kind while they are loading",
     [](UiWorld& w) {
         // The answer is held back for three seconds and arrange does not wait for it, so the
         // checks run while it is on its way. Neither the numbers nor the "no number" line may
         // show, as nothing is known yet.
         sim::Fault slow;
         slow.delay = 3s;
         w.cloud.injectFault("/v1/inbox/numbers", slow);
         w.startSignedIn();
     },
     {},
     {},
     {"noNumberLabel", "receivingNumbers", "signedInAsLabel"},
     withoutPrinter},
    {"a failed poll shows its reason",
     [](UiWorld& w) {
         // The fault is in place before the start, so the first poll already meets it, and the
         // error shows although no poll has succeeded.
         sim::Fault broken;
         broken.status = 503;
         w.cloud.injectFault("/v1/inbox/unread", broken);
         w.savePrinter("office", "Office Laser");
         w.storeSession();
         w.start();
         ASSERT_TRUE(waitUntil([&] { return w.controller->lastError().has_value(); }));
     },
     {},
     {"lastErrorLabel"},
     {},
     withPrinter},
};

// Every case gets its own world and window, so nothing carries over from the one before. The
// window is declared second and therefore goes first, while its controller is still there.
TEST(HomePageStates, EachStateShowsWhatItShould) {
    for (const StateCase& c : stateCases) {
        SCOPED_TRACE(c.name);
        UiWorld world;
        Window window(*world.controller);
        // Runs with the window already up; settle then lets the page catch up with the last change
        // before anything is read.
        c.arrange(world);
        window.settle();
        for (const auto& [name, text] : c.texts) {
            EXPECT_TRUE(window.shown(name)) << name.toStdString();
            // A widget that is missing has already failed the check above. The test here keeps the
            // case from reading through a null pointer.
            if (const QWidget* widget = window.find(name)) {
                EXPECT_EQ(textOf(widget), text) << name.toStdString();
            }
        }
        for (const QString& name : c.shown)
            EXPECT_TRUE(window.shown(name)) << name.toStdString() << " should be shown";
        // A widget that does not exist counts as hidden here, so a misspelt name in this list
        // would pass unnoticed.
        for (const QString& name : c.hidden)
            EXPECT_FALSE(window.shown(name)) << name.toStdString() << " should be hidden";
        if (!c.cards.isEmpty()) {
            ASSERT_TRUE(window.shown("homeScreen"));
            EXPECT_EQ(window.cardOrder(), c.cards);
        }
        if (c.texts.count("signInError")) // only named texts are checked; the reason is free
            continue;
        // Applies to each case that shows the label, listed or not: its text must be the
        // controller's own reason, or the general phrase when the controller gives none.
        if (window.shown("signInError")) {
            EXPECT_EQ(textOf(window.find("signInError")),
                      QString::fromStdString(
                          world.controller->signInError().value_or("Something went wrong.")));
        }
        // Here too the controller's text is the measure, so the wording of an error can change
        // without touching the table.
        if (window.shown("lastErrorLabel")) {
            EXPECT_EQ(textOf(window.find("lastErrorLabel")),
                      QString::fromStdString(world.controller->lastError().value_or("")));
        }
    }
}

TEST(HomePageStates, PickerEntriesMarkTheDefaultAndStayShutWithoutPrinters) {
    UiWorld world;
    Window window(*world.controller);
    world.startSignedIn();
    window.settle();
    auto* picker = window.find<PrinterPicker>("printerPicker");
    ASSERT_NE(picker, nullptr);
    // The world starts with two printers, of which the second is the system's default.
    ASSERT_EQ(picker->count(), 2);
    EXPECT_EQ(picker->itemText(0), "Office Laser");
    EXPECT_EQ(picker->itemText(1), "Front Desk (default)");
    // Minus one means that no entry is selected. The default printer is marked in its text but not
    // chosen on the user's behalf.
    EXPECT_EQ(picker->currentIndex(), -1);

    world.printers->printers.clear();
    // The controller works from the list it read last, so emptying the printers shows only after a
    // refresh.
    test::await(world.controller->refreshPrinters());
    window.settle();
    EXPECT_EQ(picker->count(), 0);
    // With no entries left, this text is what the closed picker itself displays; it is not a row
    // that could be picked.
    EXPECT_EQ(textOf(picker), "No printers found");
    picker->showPopup();
    EXPECT_FALSE(picker->view()->isVisible()) << "nothing to choose from: the list stays shut";
}

// The expected lines come from the controller's own list, one for each event, so the page must
// neither cut it short as the tray menu does nor reorder it.
TEST(HomePageStates, TheHistoryListsEveryEventNewestFirstInEqualWidthDigits) {
    UiWorld world;
    Window window(*world.controller);
    world.savePrinter("office", "Office Laser");
    world.startSignedIn();
    const bool received = world.receive(7);
    ASSERT_TRUE(received);
    window.settle();
    QStringList expected;
    for (const PrintEvent& event : world.controller->events())
        expected << QString::fromStdString(describeEvent(event));
    EXPECT_EQ(window.lines("recentLine"), expected);
    // Seven faxes and the event of the first seeding make eight lines.
    EXPECT_EQ(expected.size(), 8) << "seven prints and the first seeding";
    // The seeding came before the faxes, so a print in front shows that the list runs from newest
    // to oldest.
    EXPECT_TRUE(expected.front().contains(QString::fromUtf8("  Printed ")));
    const auto* line = window.find<QLabel>("recentTime");
    ASSERT_NE(line, nullptr);
    // Digits of equal width keep the times of the rows in line below one another.
    EXPECT_TRUE(theme::hasTabularDigits(line->font())) << line->font().family().toStdString();
}

// What the controller shows after a control is used: the controls call its actions.
class HomePageActions : public ::testing::Test {
protected:
    // Sends a real mouse click, after checking that the button exists and is visible in the
    // window, since a user could not click a hidden one. A failed check returns from here only,
    // and the test goes on to its next wait.
    void click(const QString& name) {
        auto* button = window->find<QAbstractButton>(name);
        ASSERT_NE(button, nullptr) << name.toStdString();
        ASSERT_TRUE(button->isVisibleTo(&window->app)) << name.toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
    }
    // Lets the window settle before each look at the condition. Conditions that read widgets thus
    // see the page after its rebuild, not the one before the change.
    bool becomes(const std::function<bool()>& condition) {
        return waitUntil([&] {
            window->settle();
            return condition();
        });
    }

    // Declared before the window, which is built from its controller, and so destroyed after it.
    UiWorld world;
    std::unique_ptr<Window> window = std::make_unique<Window>(*world.controller);
};

TEST_F(HomePageActions, SignInScreenButtonsDriveTheSignIn) {
    // With no session stored, this begins a sign-in without a click. The browser does not follow
    // it yet, so the waiting screen stays up.
    world.start();
    ASSERT_TRUE(becomes([&] { return window->shown("cancelSignInButton"); }));
    ASSERT_TRUE(becomes([&] { return world.browser.opened.size() == 1; }));
    click("reopenBrowserButton");
    ASSERT_TRUE(becomes([&] { return world.browser.opened.size() == 2; }));
    // The same address twice: reopening continues the sign-in that is waiting and does not start
    // another.
    EXPECT_EQ(world.browser.opened[0], world.browser.opened[1]);

    click("cancelSignInButton");
    ASSERT_TRUE(becomes([&] { return window->shown("signInButton"); }));
    EXPECT_EQ(world.controller->signInPhase(), SignInPhase::idle);
    EXPECT_EQ(textOf(window->find("signInHeading")), "Telvora Connect");

    // Refusal and following browser are set before the click, since the sign-in may run to its end
    // as soon as it starts.
    world.cloud.setAuthorizeMode(sim::AuthorizeMode::deny);
    world.browser.follows = true;
    click("signInButton");
    ASSERT_TRUE(becomes([&] { return window->shown("tryAgainButton"); }));
    EXPECT_EQ(world.controller->signInPhase(), SignInPhase::failed);

    // Only the cloud's answer changes. The browser still follows, so trying again completes the
    // sign-in and the home screen takes over.
    world.cloud.setAuthorizeMode(sim::AuthorizeMode::approve);
    click("tryAgainButton");
    ASSERT_TRUE(becomes([&] { return window->shown("homeScreen"); }));
    EXPECT_TRUE(world.controller->signedIn());
}

TEST_F(HomePageActions, HomeControlsChangeTheSettings) {
    world.startSignedIn();
    window->settle();

    auto* picker = window->find<PrinterPicker>("printerPicker");
    picker->setFocus();
    // Focus arrives through the event loop, and the key below is meant for a picker that has it.
    ASSERT_TRUE(becomes([&] { return picker->hasFocus(); }));
    // Nothing is selected yet, so the index is -1 and one step down reaches entry 0, the printer
    // "office".
    QTest::keyClick(picker, Qt::Key_Down); // the first entry, picked from the keyboard
    ASSERT_TRUE(becomes([&] { return world.controller->settings().printerId == "office"; }));
    EXPECT_EQ(world.controller->settings().printerName, "Office Laser");
    // Choosing the first printer also swaps the cards, so the Account card now leads. The picker
    // pointer found before stays in use after the swap.
    ASSERT_TRUE(becomes([&] { return window->cardOrder() == withPrinter; }));
    EXPECT_FALSE(picker->hasFocus()) << "a pick gives the keyboard focus up";
    EXPECT_EQ(textOf(picker), "Office Laser");

    click("pauseButton");
    // Waits for the button's words and not for the setting, so the whole way from click to
    // controller and back to the page is covered.
    ASSERT_TRUE(becomes([&] { return textOf(window->find("pauseButton")) == "Resume"; }));
    EXPECT_TRUE(world.controller->settings().paused);
    click("pauseButton");
    ASSERT_TRUE(becomes([&] { return textOf(window->find("pauseButton")) == "Pause"; }));
    EXPECT_FALSE(world.controller->settings().paused);

    click("stampSwitch");
    ASSERT_TRUE(becomes([&] { return !world.controller->settings().stampPages; }));
    EXPECT_FALSE(window->find<QAbstractButton>("stampSwitch")->isChecked());

    click("startAtLoginCheckBox");
    // Checks the login item itself, where the change has to arrive; the lines below then check the
    // stored setting and the box.
    ASSERT_TRUE(becomes([&] { return world.loginItem->current == LoginItemStatus::enabled; }));
    EXPECT_TRUE(world.controller->settings().loginItemDefaulted);
    EXPECT_TRUE(window->find<QCheckBox>("startAtLoginCheckBox")->isChecked());

    world.printers->printers.push_back({"lab", "Lab Inkjet", false});
    click("refreshPrintersButton");
    ASSERT_TRUE(becomes([&] { return picker->count() == 3; }));
    EXPECT_EQ(picker->itemText(2), "Lab Inkjet");

    click("signOutButton");
    ASSERT_TRUE(becomes([&] { return window->shown("signInScreen"); }));
    EXPECT_FALSE(world.controller->signedIn());
    // Signing out on purpose ends on the idle screen with its button, while a start without a
    // session opens the browser by itself.
    EXPECT_TRUE(window->shown("signInButton"));
}

TEST_F(HomePageActions, ARebuildKeepsFocusTheOpenListAndTheScrollPosition) {
    world.savePrinter("office", "Office Laser");
    world.startSignedIn();
    // Twelve faxes make the page taller than the window, without which there would be no scroll
    // position to keep.
    ASSERT_TRUE(world.receive(12));
    window->settle();

    auto* stamp = window->find<QWidget>("stampSwitch");
    stamp->setFocus();
    ASSERT_TRUE(becomes([&] { return stamp->hasFocus(); }));
    auto* scroll = window->find<QScrollArea>("homeScreen")->verticalScrollBar();
    // A scroll bar cuts a value down to its maximum, so 100 can be set only if the range is longer
    // than that.
    ASSERT_GT(scroll->maximum(), 100) << "the history is taller than the window";
    scroll->setValue(100);

    // A new history line and a new reading of the printers both change the page. Focus and scroll
    // position must survive the two together.
    ASSERT_TRUE(world.receive(1));
    test::await(world.controller->refreshPrinters());
    window->settle();
    EXPECT_TRUE(stamp->hasFocus());
    EXPECT_EQ(scroll->value(), 100);

    auto* picker = window->find<PrinterPicker>("printerPicker");
    picker->showPopup();
    ASSERT_TRUE(becomes([&] { return picker->view()->isVisible(); }));
    // Moves the highlight to the second row without choosing it, as the arrow keys do in an open
    // list. The saved printer is still the first one.
    picker->view()->setCurrentIndex(picker->model()->index(1, 0)); // the user moves down a row
    // One change touches the picker's own entries, the other a different card. Filling the list
    // anew could close it or put the highlight back on the saved printer.
    test::await(world.controller->refreshPrinters());
    test::await(world.controller->setStampPages(false));
    window->settle();
    EXPECT_TRUE(picker->view()->isVisible()) << "the open list survives a change";
    EXPECT_EQ(picker->view()->currentIndex().row(), 1) << "and so does the row the user is on";
    // Closed by the test itself, so that no open popup is left when the window goes.
    picker->hidePopup();
}

TEST_F(HomePageActions, EveryControlIsNamedAndReachedByTabInTheOrderShown) {
    world.savePrinter("office", "Office Laser");
    world.startSignedIn();
    window->settle();
    const QStringList controls{"signOutButton",        "printerPicker", "refreshPrintersButton",
                               "startAtLoginCheckBox", "stampSwitch",   "pauseButton"};
    // Goes through all widgets and not only the six listed, so a control added later without an
    // accessible name fails here too.
    for (QWidget* widget : window->app.findChildren<QWidget*>()) {
        if (widget->isVisibleTo(&window->app) && (widget->focusPolicy() & Qt::TabFocus)) {
            EXPECT_FALSE(widget->accessibleName().isEmpty()) << widget->objectName().toStdString();
        }
    }
    // The first control gets the focus directly and the other five must be reached by Tab. Each
    // round notes the focused widget before the key is pressed, so where the last Tab leads is not
    // checked.
    window->find("signOutButton")->setFocus();
    QStringList visited;
    for (int i = 0; i < controls.size(); ++i) {
        // Between two controls there may be a moment without a focused widget; the wait keeps the
        // next line from reading through a null pointer.
        ASSERT_TRUE(becomes([&] { return QApplication::focusWidget() != nullptr; }));
        visited << QApplication::focusWidget()->objectName();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    EXPECT_EQ(visited, controls);

    // Space works the focused control.
    window->find("stampSwitch")->setFocus();
    // The switch is on at the start, so a single press has to turn the stamping off.
    QTest::keyClick(window->find("stampSwitch"), Qt::Key_Space);
    ASSERT_TRUE(becomes([&] { return !world.controller->settings().stampPages; }));
}

} // namespace
} // namespace telvora
