// Pictures of every state of the window and of the tray menu, written to the build tree for
// people to look at; nothing here compares pixels.

#include "platform/folder_lock.h"
#include "ui/fax_menu_bar.h"
#include "ui/qt_tray_service.h"
#include "ui_window.h"
#include "ui_world.h"

#include <QDir>
#include <QMenu>
#include <QScrollArea>
#include <gtest/gtest.h>

#include <functional>

namespace telvora {
namespace {

using namespace std::chrono_literals;
using test::UiWorld;
using test::waitUntil;
using test::Window;

const QString screenshotDir = QStringLiteral(TELVORA_SCREENSHOT_DIR);

// Creates the folder on every call, which does no harm when it already exists. A failed write is
// reported with its path but does not stop the remaining pictures.
void save(const QPixmap& picture, const QString& name) {
    QDir().mkpath(screenshotDir);
    const QString path = screenshotDir + "/" + name + ".png";
    EXPECT_TRUE(picture.save(path)) << path.toStdString();
}

// The window at 360 by 720, as a user sees it; and for the home screen also its whole column.
void picture(Window& window, const QString& name) {
    window.settle();
    save(window.app.grab(), name);
    // The visibility test keeps a home screen that is hidden behind another screen from being
    // saved. Grabbing the scroll area's inner widget also takes in the rows outside the viewport.
    if (auto* home = window.find<QScrollArea>("homeScreen"); home && home->isVisibleTo(&window.app))
        save(home->widget()->grab(), name + "-full");
}

// One picture: the name serves as file name and as trace in failure messages, and arrange brings a
// fresh world into the state to show. The window already exists when arrange runs.
struct Shot {
    const char* name;
    std::function<void(UiWorld&)> arrange;
};

const Shot shots[] = {
    {"busy", [](UiWorld& w) { w.storeSession(); }},
    {"sign-in-idle",
     [](UiWorld& w) {
         // The sign-in has to reach its waiting phase first, so that there is one to cancel; the
         // second wait then sees the phase return to idle.
         w.start();
         waitUntil([&] { return w.controller->signInPhase() == SignInPhase::waiting; });
         w.controller->cancelSignIn();
         waitUntil([&] { return w.controller->signInPhase() == SignInPhase::idle; });
     }},
    {"sign-in-waiting",
     [](UiWorld& w) {
         w.start();
         waitUntil([&] { return w.controller->signInPhase() == SignInPhase::waiting; });
     }},
    {"other-copy-printing",
     [](UiWorld& w) {
         w.storeSession();
         // Another copy holds the folder until the next picture.
         static std::unique_ptr<FolderLock> other;
         // The lock is taken before start(), so the controller finds the folder already held. It
         // is static because the picture is taken after this lambda returns, when a local lock
         // would have been released.
         other = std::make_unique<FolderLock>(folderLockPath(w.support.path(), "prod"));
         // A failed ASSERT leaves only this lambda, so start() is skipped but the test goes on to
         // the picture.
         ASSERT_TRUE(other->tryAcquire());
         w.start();
     }},
    {"sign-in-failed-with-notice",
     [](UiWorld& w) {
         w.savePrinter("office", "Office Laser");
         w.startSignedIn();
         // The refusal and the browser are set up before the grants are revoked, so the sign-in
         // that follows the revocation meets both and ends in the failed phase.
         w.cloud.setAuthorizeMode(sim::AuthorizeMode::deny);
         w.browser.follows = true;
         w.cloud.revokeGrants();
         waitUntil([&] { return w.controller->signInPhase() == SignInPhase::failed; });
     }},
    {"home-without-printer",
     [](UiWorld& w) {
         w.startSignedIn();
         waitUntil([&] { return w.controller->numbersLoaded(); });
     }},
    {"home-with-printer",
     [](UiWorld& w) {
         w.savePrinter("office", "Office Laser");
         w.loginItem->current = LoginItemStatus::enabled;
         w.startSignedIn();
         w.receive(2);
         waitUntil([&] { return w.controller->numbersLoaded(); });
     }},
    {"paused",
     [](UiWorld& w) {
         w.savePrinter("office", "Office Laser", true);
         w.startSignedIn();
         waitUntil([&] { return w.controller->numbersLoaded(); });
     }},
    {"missing-printer",
     [](UiWorld& w) {
         w.savePrinter("gone", "Old Laser on the 2nd floor");
         w.startSignedIn();
         waitUntil([&] { return w.controller->printerMissing(); });
         // The missing printer and the numbers are separate conditions, so both are awaited before
         // the picture.
         waitUntil([&] { return w.controller->numbersLoaded(); });
     }},
    {"error-and-no-printers",
     [](UiWorld& w) {
         w.printers->printers.clear();
         // The account has an empty list of numbers, which is why the wait below asks whether they
         // were loaded and not whether there are some.
         w.cloud.setAccount("user-7f3a", "x1@privaterelay.appleid.com", {});
         w.startSignedIn();
         waitUntil([&] { return w.controller->numbersLoaded(); });
     }},
    {"long-history",
     [](UiWorld& w) {
         w.savePrinter("office", "Office Laser");
         w.startSignedIn();
         w.receive(24);
         waitUntil([&] { return w.controller->numbersLoaded(); });
     }},
    // A 120-digit number, a long e-mail, a long printer name and a long service message.
    {"long-texts", [](UiWorld& w) { test::arrangeLongTexts(w); }},
    {"sign-in-failed-long-message",
     [](UiWorld& w) {
         w.cloud.setAuthorizeMode(sim::AuthorizeMode::error, "server_error", test::longMessage);
         w.browser.follows = true;
         w.start();
         waitUntil([&] { return w.controller->signInPhase() == SignInPhase::failed; });
     }},
    {"print-failed-unreadable",
     [](UiWorld& w) {
         w.savePrinter("office", "Office Laser");
         w.printers->unreadable = true;
         w.startSignedIn();
         w.receive(1);
         waitUntil([&] { return w.controller->numbersLoaded(); });
     }},
    {"printing-service-stopped",
     [](UiWorld& w) {
         w.savePrinter("office", "Office Laser");
         w.startSignedIn();
         // Set after the start, unlike the unreadable flag in the shot above, so the service stops
         // under a controller that is already running.
         w.printers->stopped = true;
         waitUntil([&] { return w.controller->localCause().has_value(); });
     }},
};

// Each shot gets its own world and window, so faults and printers set for one do not reach the
// next. The window is declared after the world and so destroyed first, while the controller it
// refers to still exists.
TEST(Screenshots, EveryStateOfTheWindow) {
    for (const Shot& shot : shots) {
        SCOPED_TRACE(shot.name);
        UiWorld world;
        Window window(*world.controller);
        shot.arrange(world);
        picture(window, shot.name);
    }
}

TEST(Screenshots, TheTrayMenu) {
    UiWorld world;
    world.savePrinter("office", "Office Laser");
    world.startSignedIn();
    world.receive(7);
    sim::Fault unavailable;
    unavailable.status = 503;
    // Injected only after the seven faxes were requested, so the menu is built from a controller
    // that has both received faxes and an error to report.
    world.cloud.injectFault("/v1/inbox/unread", unavailable);
    waitUntil([&] { return world.controller->lastError().has_value(); });
    QtTrayService tray;
    FaxMenuBar bar(*world.controller, tray, world.appChannel, QString());
    test::await(bar.start());
    ASSERT_NE(tray.menu(), nullptr);
    // The menu is never popped up here, so it is given the size its rows need before it is
    // grabbed.
    tray.menu()->adjustSize();
    save(tray.menu()->grab(), "tray-menu");
}

} // namespace
} // namespace telvora
