// The tray menu as rows, over a controller with its real logic; the tray itself is a recorder.

#include "ui/event_text.h"
#include "ui/fax_menu_bar.h"
#include "ui/qt_tray_service.h"
#include "ui_window.h"
#include "ui_world.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>

#include <optional>

namespace telvora {
namespace {

using namespace std::chrono_literals;
using test::UiWorld;
using test::waitUntil;

// Keeps the last value of each setting and counts the calls, so a test can tell what the tray
// shows and how often it was told. Nothing is drawn, and events come only from the test.
class RecordingTray : public TrayService {
public:
    bool available = true;
    // The tests call this to play the user's clicks on the icon.
    std::function<void(TrayIconEvent)> handler;
    QString iconPath;
    int iconSize = 0;
    QString toolTip;
    std::vector<TrayMenuItem> menu;
    // Counts whole menus. The interface has no call for changing a single row, so each update of
    // the menu adds one.
    int menusSet = 0;
    int popUps = 0;
    int shows = 0;

    bool isAvailable() const override { return available; }
    void setEventHandler(std::function<void(TrayIconEvent)> h) override { handler = std::move(h); }
    void setIcon(const QString& path, int size) override {
        iconPath = path;
        iconSize = size;
    }
    void setToolTip(const QString& text) override { toolTip = text; }
    void setMenu(std::vector<TrayMenuItem> items) override {
        menu = std::move(items);
        ++menusSet;
    }
    void popUpMenu() override { ++popUps; }
    void show() override { ++shows; }

    // The rows as text: "-" for a separator, "(label)" for a disabled entry.
    QStringList rows() const {
        QStringList out;
        for (const TrayMenuItem& item : menu)
            out << (item.separator ? QStringLiteral("-")
                    : item.enabled ? item.label
                                   : "(" + item.label + ")");
        return out;
    }
    // Acts like a user: only an enabled entry with an action can be picked, and a label without
    // one fails the test. It returns right after the action, because that may set a new menu and
    // so replace the list this loop walks over.
    void pick(const QString& label) {
        for (const TrayMenuItem& item : menu) {
            if (item.label == label && item.enabled && item.action) {
                item.action();
                return;
            }
        }
        ADD_FAILURE() << "no enabled entry " << label.toStdString();
    }
};

const QString openItem = QString::fromUtf8("Open Telvora Connect\u2026");
const QString quitItem = "Quit Telvora Connect";

// Holds a world, a recording tray and the bar between them. A test first brings the world into the
// state it wants, then calls startBar and reads the rows.
struct TrayFixture : ::testing::Test {
    // With `trayLimit`, a missing notification area is asked for every 20 ms for that long.
    void startBar(std::optional<std::chrono::milliseconds> trayLimit = std::nullopt) {
        // The last argument is the directory the icon's path is built from: "/opt/t" gives
        // "/opt/t/assets/tray_icon.ico".
        bar = std::make_unique<FaxMenuBar>(*world.controller, tray, world.appChannel, "/opt/t");
        if (trayLimit)
            bar->setTrayWait(20ms, *trayLimit);
        test::await(bar->start());
    }
    // Built from the controller's present status, in the brackets that rows() puts around a
    // disabled entry. Signed out, it reads "(Telvora Connect: Signed out)".
    QString status() const {
        return "(Telvora Connect: " + QString::fromStdString(world.controller->status()) + ")";
    }
    // The first events of the controller's list in its own order, at most as many as there are.
    // Event rows cannot be chosen, hence the brackets.
    QStringList history(std::size_t count) const {
        QStringList rows;
        const auto& events = world.controller->events();
        for (std::size_t i = 0; i < std::min(count, events.size()); ++i)
            rows << "(" + QString::fromStdString(describeEvent(events[i])) + ")";
        return rows;
    }
    // The bar refers to the controller and to the tray. Declared last, it is destroyed first.
    UiWorld world;
    RecordingTray tray;
    std::unique_ptr<FaxMenuBar> bar;
};

TEST_F(TrayFixture, StartSetsTheIconAndTooltipAndBuildsTheMenu) {
    world.start();
    startBar();
    EXPECT_EQ(tray.iconPath, "/opt/t/assets/tray_icon.ico");
    EXPECT_EQ(tray.iconSize, 18);
    EXPECT_EQ(tray.toolTip, "Telvora Connect");
    EXPECT_EQ(tray.shows, 1);
    EXPECT_EQ(tray.rows(),
              (QStringList{"(Telvora Connect: Signed out)", "-", openItem, "-", quitItem}))
        << "signed out: no pause item, no history";
}

TEST_F(TrayFixture, SignedInWithoutAPrinterHasNoPauseItem) {
    world.startSignedIn();
    startBar();
    // Signed in but without a printer, the menu has the same five rows as when signed out; only
    // the status text differs.
    EXPECT_EQ(tray.rows(), (QStringList{status(), "-", openItem, "-", quitItem}));
}

TEST_F(TrayFixture, PausedReadsResumeAndChoosingItResumes) {
    // The third argument saves the printer with printing paused.
    world.savePrinter("office", "Office Laser", true);
    world.startSignedIn();
    startBar();
    EXPECT_EQ(tray.rows(), (QStringList{"(Telvora Connect: Paused)", "-", "Resume printing",
                                        openItem, "-", quitItem}));
    tray.pick("Resume printing");
    ASSERT_TRUE(waitUntil([&] { return tray.rows().contains("Pause printing"); }));
    EXPECT_FALSE(world.controller->settings().paused);
    // Resuming leads to a first event, which arrives some time after the pause item has changed
    // its words.
    ASSERT_TRUE(waitUntil([&] { return !world.controller->events().empty(); }));
    // Rows 0 and 1 are the status and a separator. The four from row 2 on are the pause item, the
    // open item, a separator and the first event.
    EXPECT_EQ(tray.rows().mid(2, 4), (QStringList{"Pause printing", openItem, "-"} + history(1)));
}

TEST_F(TrayFixture, OnlyTheFiveNewestEventsAppear) {
    world.savePrinter("office", "Office Laser");
    world.startSignedIn();
    // Seven received faxes make more events than the menu has room for, so the limit of five takes
    // effect.
    ASSERT_TRUE(world.receive(7));
    startBar();
    // Twelve rows in all: five above the history, five events, then a separator and the quit item.
    const QStringList expected = QStringList{status(), "-", "Pause printing", openItem, "-"} +
                                 history(5) + QStringList{"-", quitItem};
    EXPECT_EQ(tray.rows(), expected);
}

TEST_F(TrayFixture, AFailedPollShowsItsErrorUntilAPollSucceeds) {
    world.savePrinter("office", "Office Laser");
    world.startSignedIn();
    startBar();
    sim::Fault broken;
    broken.status = 503;
    // Only the inbox request fails, so the controller stays signed in and reports an error of its
    // polling.
    world.cloud.injectFault("/v1/inbox/unread", broken);
    ASSERT_TRUE(waitUntil([&] { return world.controller->lastError().has_value(); }));
    const QString error = "(" + QString::fromStdString(*world.controller->lastError()) + ")";
    // The error takes row 1, straight under the status, and pushes the separator to row 2. Once a
    // poll succeeds, the separator is back in row 1.
    EXPECT_EQ(tray.rows().mid(1, 2), (QStringList{error, "-"}));

    world.cloud.clearFaults();
    ASSERT_TRUE(waitUntil([&] { return !world.controller->lastError(); }));
    EXPECT_FALSE(tray.rows().contains(error));
    EXPECT_EQ(tray.rows().mid(1, 2), (QStringList{"-", "Pause printing"}));
}

TEST_F(TrayFixture, ALocalCauseStandsUnderTheErrorInTheMenuAndTheWindowUntilItGoes) {
    world.savePrinter("office", "Office Laser");
    // Menu and window stand over the same controller, so one change of its state has to show in
    // both.
    test::Window window(*world.controller);
    world.startSignedIn();
    startBar();
    // The cloud answers as before; it is the local printing service that stops. That is why two
    // rows appear, the general error and under it the local cause.
    world.printers->stopped = true;
    ASSERT_TRUE(waitUntil([&] { return world.controller->lastError().has_value(); }));
    const QString error = QString::fromUtf8(AppController::connectFailed);
    const QString cause = QStringLiteral("The printing service on this computer is not answering.");
    EXPECT_EQ(tray.rows().mid(1, 3), (QStringList{"(" + error + ")", "(" + cause + ")", "-"}));
    // The window's labels are read only after it has settled, so that they show the state the
    // controller has just reached.
    window.settle();
    EXPECT_EQ(window.lines("lastErrorLabel"), QStringList{error});
    EXPECT_EQ(window.lines("localCauseLabel"), QStringList{cause});

    world.printers->stopped = false;
    ASSERT_TRUE(waitUntil([&] { return !world.controller->lastError(); }));
    window.settle();
    EXPECT_FALSE(tray.rows().contains("(" + cause + ")"));
    EXPECT_TRUE(window.lines("localCauseLabel").isEmpty());
}

TEST_F(TrayFixture, EveryChangeReplacesTheWholeMenu) {
    world.startSignedIn();
    startBar();
    int changes = 0;
    QObject counting; // ends the count with the test, before the world goes
    QObject::connect(world.controller.get(), &AppController::changed, &counting,
                     [&] { ++changes; });
    // Counted from here on, since starting the bar has already set the menu. From this point each
    // changed signal must bring exactly one new menu.
    const int before = tray.menusSet;
    test::await(world.controller->refreshPrinters());
    test::await(world.controller->setStampPages(false));
    // Without this line, the equality below would also hold if nothing had changed at all.
    EXPECT_GE(changes, 2);
    EXPECT_EQ(tray.menusSet, before + changes);
}

TEST_F(TrayFixture, LeftClickOpensTheWindowRightClickTheMenu) {
    world.storeSession();
    world.start();
    startBar();
    // Both halves of the click are sent, as a tray would. The test asks for one showWindow and no
    // menu from the pair.
    tray.handler(TrayIconEvent::leftPressed);
    tray.handler(TrayIconEvent::leftReleased);
    ASSERT_TRUE(waitUntil([&] { return world.hostCalls.contains("showWindow"); }));
    EXPECT_EQ(tray.popUps, 0) << "a left click does not open the menu";

    world.hostCalls.clear();
    tray.handler(TrayIconEvent::rightPressed);
    tray.handler(TrayIconEvent::rightReleased);
    EXPECT_EQ(tray.popUps, 1);
    // A condition that is never true makes this a pause of 100 ms with the event loop running. A
    // wrong call to the host would have time to arrive before the check.
    waitUntil([] { return false; }, 100ms);
    EXPECT_TRUE(world.hostCalls.isEmpty());

    tray.pick(openItem);
    tray.pick(quitItem);
    ASSERT_TRUE(waitUntil([&] { return world.hostCalls.size() == 2; }));
    EXPECT_EQ(world.hostCalls, (QStringList{"showWindow", "quit"}));
}

TEST_F(TrayFixture, WithoutANotificationAreaTheWindowStaysReachable) {
    world.storeSession();
    world.start();
    // Set before the bar starts, as its first question to the tray decides whether it begins to
    // wait.
    tray.available = false;
    // Asked every 20 ms for 100 ms, the tray gets about five chances before the bar counts it as
    // missing.
    startBar(100ms);
    EXPECT_FALSE(bar->trayMissing()) << "it waits for a tray host that starts late";
    ASSERT_TRUE(waitUntil([&] { return bar->trayMissing(); }, 5s));
    ASSERT_TRUE(waitUntil([&] { return world.hostCalls.size() == 2; }));
    // The order matters: first the window opens, so that the program can be reached, then the user
    // is told.
    EXPECT_EQ(world.hostCalls, (QStringList{"showWindow", "notify"}));
    EXPECT_EQ(tray.shows, 1) << "the icon is still offered, for a tray that comes later";
}

TEST_F(TrayFixture, ATrayHostThatStartsLateIsWaitedFor) {
    world.storeSession();
    world.start();
    tray.available = false;
    // The limit of two seconds leaves ample time for the tray to appear below while the bar is
    // still asking.
    startBar(2s);
    // While the bar waits, the icon is not shown; that comes once the tray is there or the wait is
    // over.
    EXPECT_EQ(tray.shows, 0);
    tray.available = true;
    ASSERT_TRUE(waitUntil([&] { return tray.shows == 1; }, 5s));
    EXPECT_FALSE(bar->trayMissing());
    EXPECT_TRUE(world.hostCalls.isEmpty()) << "the program stays in the background";
}

// Qt's tray: the menu follows every change of state, and one that is open stays open for the user
// to pick from, with the new texts and the new work; rows of other kinds or other commands make a
// new menu.
TEST(QtTrayMenu, AnOpenMenuTakesNewRowsWhereTheyStand) {
    QtTrayService tray;
    QStringList ran;
    // Menus of one shape: an information row, a separator and a command. Only the status text and
    // the work behind "Quit" differ, which is the case where an open menu is kept.
    auto rows = [&](const QString& status, const QString& tag) {
        return std::vector<TrayMenuItem>{TrayMenuItem::entry(status), TrayMenuItem::separatorLine(),
                                         TrayMenuItem::entry("Quit", [&ran, tag] { ran << tag; })};
    };
    tray.setMenu(rows("Checked 10:00", "first"));
    // The address serves as the menu's identity: the same pointer later means that the menu was
    // updated in place.
    QMenu* open = tray.menu();
    open->popup(QPoint(10, 10));
    ASSERT_TRUE(waitUntil([&] { return open->isVisible(); }, 2s));

    tray.setMenu(rows("Checked 10:01 & printed", "second"));
    ASSERT_EQ(tray.menu(), open);
    EXPECT_TRUE(open->isVisible());
    // Qt reads a single "&" in an action's text as the mark of a shortcut key, so it is doubled to
    // appear as one.
    EXPECT_EQ(open->actions()[0]->text(), "Checked 10:01 && printed");
    open->actions()[2]->trigger();
    // The row kept its place but runs the work set last; "first" must not run.
    EXPECT_EQ(ran, QStringList{"second"});

    // Another shape, such as signing out, builds the menu anew.
    tray.setMenu({TrayMenuItem::entry("Signed out")});
    EXPECT_NE(tray.menu(), open);
    EXPECT_EQ(tray.menu()->actions().size(), 1);

    // Open or closed alike, only a command with other words makes a new menu, so that a late
    // click on the old row cannot run the new command.
    QMenu* closed = tray.menu();
    tray.setMenu({TrayMenuItem::entry("Signed in")});
    EXPECT_EQ(tray.menu(), closed) << "only an information row changed";
    tray.setMenu({TrayMenuItem::entry("Pause printing", [] {})});
    EXPECT_NE(tray.menu(), closed) << "a command where information stood";
    QMenu* pausing = tray.menu();
    tray.setMenu({TrayMenuItem::entry("Resume printing", [] {})});
    EXPECT_NE(tray.menu(), pausing) << "a command with other words";
}

} // namespace
} // namespace telvora
