// The controller as the program runs it (see controller_fixture.h).

#include "controller_fixture.h"
#include "support/test_pdf.h"

#include <QFile>
#include <QProcess>
#include <QVariantMap>
#include <cups/ipp.h>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace telvora {
namespace {

using namespace std::chrono_literals;
using test::await;
using test::waitUntil;

TEST_F(AppControllerSystemTest, SeedsTheInboxThenPrintsANewFaxOnceWithItsFooter) {
    cloud.addFax(incoming("old-1", 1, "+15550001111", true));
    storeSession();
    chooseOffice();
    start();
    EXPECT_TRUE(controller->ready());
    EXPECT_TRUE(controller->signedIn());
    EXPECT_TRUE(hostCalls.isEmpty()) << "a stored session starts hidden";

    ASSERT_TRUE(waitUntil([&] { return hasEvent(PrintEventKind::seeded); }));
    EXPECT_EQ(history(),
              std::vector<std::string>{"  Ready. 1 fax already in the inbox will not print"});
    EXPECT_EQ(controller->status(), "\u2705 Connected");
    EXPECT_TRUE(controller->lastCheckedAt());

    cloud.addFax(incoming("new-1", 2, "+1 555 010 0199"));
    ASSERT_TRUE(waitUntil([&] { return printed(); }, 30s)) << diagnose();
    QFile file(QString::fromStdString(printers.jobFiles("office").front().string()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray printed = file.readAll();
    EXPECT_NE(test::pdfPageText(printed, 2).find("From +1 (555) 010-0199"), std::string::npos);
    EXPECT_NE(test::pdfPageText(printed, 2).find("Page 2 of 2"), std::string::npos);
    ASSERT_TRUE(waitUntil([&] { return hasEvent(PrintEventKind::printed); }));
    EXPECT_EQ(history().front(), "  Printed 2 pages \xC2\xB7 From +1 (555) 010-0199");

    // Further polls, and a restart of the program, print nothing again.
    waitUntil([] { return false; }, 1s);
    await(controller->waitForPoll());
    controller.reset();
    start();
    waitUntil([] { return false; }, 1s);
    EXPECT_EQ(printers.jobFiles("office").size(), 1u);
    EXPECT_EQ(history().front(), "  Printed 2 pages \xC2\xB7 From +1 (555) 010-0199")
        << "the history is rebuilt from the ledger";
}

TEST_F(AppControllerSystemTest, ATooLongFaxPrintsWithoutTheStamp) {
    storeSession();
    chooseOffice();
    start();
    ASSERT_TRUE(waitUntil([&] { return polled(); }));
    cloud.addFax(incoming("long", 101));
    ASSERT_TRUE(waitUntil([&] { return hasEvent(PrintEventKind::printed); }, 60s));
    const auto lines = history();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0].substr(0, 20), "  Printed 101 pages ");
    EXPECT_EQ(lines[1], "  Too many pages to stamp (101 pages): printing it without the stamp");
}

TEST_F(AppControllerSystemTest, AMissingPrinterHoldsTheFaxUntilItIsBack) {
    storeSession();
    chooseOffice();
    printers.deleteQueue("office");
    start();
    ASSERT_TRUE(waitUntil([&] { return polled(); }));
    EXPECT_TRUE(controller->printerMissing());
    EXPECT_EQ(controller->status(), "Printer not found \u2014 choose a printer");
    cloud.addFax(incoming("waiting"));
    waitUntil([] { return false; }, 1500ms);
    EXPECT_FALSE(hasEvent(PrintEventKind::printed));

    printers.addQueue("office", "Office Laser");
    ASSERT_TRUE(waitUntil([&] { return printed(); }, 30s)) << diagnose();
    ASSERT_TRUE(waitUntil([&] { return hasEvent(PrintEventKind::printed); }));
    EXPECT_FALSE(controller->printerMissing());
}

TEST_F(AppControllerSystemTest, SignsInThroughTheBrowserAndStartsPrinting) {
    chooseOffice();
    start();
    EXPECT_FALSE(controller->signedIn());
    EXPECT_EQ(controller->status(), "Signed out");
    EXPECT_FALSE(controller->pollArmed());
    EXPECT_EQ(hostCalls.value(0), "showWindow") << "no stored session: the window comes up";
    ASSERT_TRUE(waitUntil([&] { return controller->signedIn() && controller->printing(); }));
    EXPECT_EQ(browser.opened.size(), 1u);
    EXPECT_EQ(controller->signInPhase(), SignInPhase::idle);
    ASSERT_TRUE(waitUntil([&] { return controller->numbersLoaded(); }));
    EXPECT_EQ(controller->receivingNumbers(), std::vector<std::string>{"+15551239876"});
    EXPECT_EQ(controller->accountLabel(), "front.desk@example.com");
    ASSERT_TRUE(waitUntil([&] { return polled(); }));
}

TEST_F(AppControllerSystemTest, ARefusedSessionSignsOutTellsTheUserAndStartsANewSignIn) {
    storeSession();
    chooseOffice();
    browser.follows = false; // the user has not come back to the browser yet
    start();
    ASSERT_TRUE(waitUntil([&] { return polled(); }));

    cloud.revokeGrants();
    ASSERT_TRUE(waitUntil([&] { return !controller->signedIn(); }));
    EXPECT_EQ(controller->status(), "Signed out");
    EXPECT_EQ(controller->signInNotice(),
              "Your sign-in expired \u2014 sign in again to keep printing.");
    ASSERT_TRUE(waitUntil([&] { return controller->signingIn(); }));
    EXPECT_TRUE(hostCalls.contains("showWindow"));
    EXPECT_TRUE(hostCalls.contains(QString::fromUtf8(
        "notify: Telvora Connect stopped printing / Your sign-in expired \u2014 sign in again to "
        "keep printing.")));
    EXPECT_FALSE(await(tokens->tokens()).has_value()) << "the refused tokens are deleted";
    EXPECT_FALSE(controller->pollArmed());
    controller->cancelSignIn();
    ASSERT_TRUE(waitUntil([&] { return !controller->signingIn(); }));
    EXPECT_EQ(controller->signInPhase(), SignInPhase::idle);
}

TEST_F(AppControllerSystemTest, PowerAndSessionEventsFromTheHostSetThePace) {
    storeSession();
    chooseOffice();
    start();
    ASSERT_TRUE(waitUntil([&] { return polled(); }));
    EXPECT_EQ(controller->pollInterval(), 30s);

    // The host sends its events over the system channel, as the native host does.
    engine::MethodChannel& host = hostChannel;
    AppController& c = *controller;
    SystemEvents events(appChannel, {[&] { c.onSleep(); }, [&] { c.onWake(); }, [&] { c.onLock(); },
                                     [&] { c.onUnlock(); }, [&] { c.refreshLoginItem(); }});
    const auto send = [&](const char* method) { await(host.invokeMethod(method)); };

    send("locked");
    EXPECT_EQ(controller->pollInterval(), 120s);
    EXPECT_EQ(controller->status(), "\u2705 Connected (idle)");
    send("sleep");
    send("wake");
    EXPECT_EQ(controller->pollInterval(), 120s) << "still locked";
    send("unlocked");
    EXPECT_EQ(controller->pollInterval(), 30s);

    const int listings = cloud.count("/v1/inbox");
    const int numbers = cloud.count("/v1/inbox/numbers");
    send("wake");
    ASSERT_TRUE(waitUntil([&] { return cloud.count("/v1/inbox") > listings; }))
        << "waking lists the whole inbox again";
    ASSERT_TRUE(waitUntil([&] { return cloud.count("/v1/inbox/numbers") > numbers; }))
        << "and fetches the receiving numbers again";

    loginItem->current = LoginItemStatus::enabled;
    send("activated");
    ASSERT_TRUE(
        waitUntil([&] { return controller->loginItemStatus() == LoginItemStatus::enabled; }));
}

TEST_F(AppControllerSystemTest, PausingStopsPollingAndResumingPollsAtOnce) {
    storeSession();
    chooseOffice();
    start();
    ASSERT_TRUE(waitUntil([&] { return controller->lastCheckedAt().has_value(); }));
    await(controller->setPaused(true));
    EXPECT_EQ(controller->status(), "Paused");
    EXPECT_FALSE(controller->pollArmed());
    cloud.addFax(incoming("during-pause"));
    waitUntil([] { return false; }, 800ms);
    EXPECT_TRUE(printers.jobFiles("office").empty());

    await(controller->setPaused(false));
    EXPECT_TRUE(controller->pollArmed());
    ASSERT_TRUE(waitUntil([&] { return printed(); }, 30s)) << diagnose();
}

TEST_F(AppControllerSystemTest, PausingDuringAPollDropsWhatThePollWouldHaveDone) {
    storeSession();
    chooseOffice();
    start();
    ASSERT_TRUE(waitUntil([&] { return polled(); }));
    cloud.addFax(incoming("mid-poll"));
    sim::Fault slow;
    slow.delay = 700ms;
    cloud.injectFault("/v1/inbox/unread", slow);
    const int asked = cloud.count("/v1/inbox/unread");
    ASSERT_TRUE(waitUntil([&] { return cloud.count("/v1/inbox/unread") > asked; }));
    const auto checked = controller->lastCheckedAt();
    await(controller->setPaused(true)); // while the poll waits for the unread count
    await(controller->waitForPoll());
    EXPECT_EQ(controller->status(), "Paused");
    EXPECT_FALSE(controller->pollArmed()) << "the stale poll arms no timer";
    EXPECT_EQ(controller->lastCheckedAt(), checked) << "nor does it count as a check";
    waitUntil([] { return false; }, 500ms);
    EXPECT_TRUE(printers.jobFiles("office").empty());

    cloud.clearFaults();
    await(controller->setPaused(false));
    ASSERT_TRUE(waitUntil([&] { return printed(); }, 30s)) << diagnose();
}

TEST_F(AppControllerSystemTest, AQueueThatRefusesJobsEndsInOneGiveUp) {
    storeSession();
    chooseOffice();
    printers.rejectJobs("office");
    start();
    ASSERT_TRUE(waitUntil([&] { return polled(); }));
    cloud.addFax(incoming("refused", 3));
    ASSERT_TRUE(waitUntil([&] { return hasEvent(PrintEventKind::gaveUp); }, 30s)) << diagnose();
    waitUntil([] { return false; }, 800ms);
    EXPECT_EQ(history(), (std::vector<std::string>{
                             "  Gave up printing a fax (3 pages) after 3 failed print jobs",
                             "  Could not print 3 pages, will retry",
                             "  Could not print 3 pages, will retry"}));
    EXPECT_TRUE(printers.jobFiles("office").empty());
}

TEST_F(AppControllerSystemTest, AFaxNeverStoredIsRetriedThenGivenUpAfterADay) {
    storeSession();
    chooseOffice();
    Timestamp now = systemNow();
    AppControllerDeps d = deps();
    d.clock = [&now] { return now; };
    d.pollDelay = [](std::chrono::seconds) { return 20ms; };
    controller = std::make_unique<AppController>(std::move(d));
    await(controller->init(), 30s);
    ASSERT_TRUE(waitUntil([&] { return polled(); }));

    sim::FaxSpec spec = incoming("unstored", 2);
    spec.receivedAt = formatIso(now);
    spec.stored = false;
    cloud.addFax(spec);
    // Half an hour passes between polls; downloads back off and stop after 24 hours.
    int polls = 0;
    while (!hasEvent(PrintEventKind::gaveUp) && polls < 100) {
        const int before = cloud.count("/v1/inbox/unread");
        ASSERT_TRUE(waitUntil([&] { return cloud.count("/v1/inbox/unread") > before; }));
        await(controller->waitForPoll());
        now += std::chrono::minutes(30);
        ++polls;
    }
    EXPECT_TRUE(hasEvent(PrintEventKind::gaveUp)) << diagnose();
    EXPECT_GE(polls, 48);
    EXPECT_EQ(history().front(), "  Gave up downloading a fax (2 pages) after 24 hours");
    EXPECT_EQ(std::count_if(controller->events().begin(), controller->events().end(),
                            [](const PrintEvent& e) { return e.kind != PrintEventKind::seeded; }),
              1)
        << "retries add no history";
}

TEST_F(AppControllerSystemTest, StartUpProblemsAreShownAndPrintingStartsOnceTheyAreGone) {
    storeSession();
    chooseOffice();
    int refusals = 2;
    AppControllerDeps d = deps();
    d.supportDirectory = [&, path = support.path()]() -> std::string {
        if (refusals-- > 0)
            throw std::runtime_error("the disk is not mounted");
        return path;
    };
    d.printerRetryDelay = 200ms;
    controller = std::make_unique<AppController>(std::move(d));
    await(controller->init(), 30s);
    EXPECT_TRUE(controller->ready()) << "the program comes up whatever failed";
    EXPECT_TRUE(controller->signedIn());
    EXPECT_FALSE(controller->printing());
    EXPECT_EQ(controller->lastError().value_or("").rfind("Could not start printing: ", 0), 0u)
        << diagnose();
    ASSERT_TRUE(waitUntil([&] { return controller->printing(); }, 10s)) << diagnose();
    ASSERT_TRUE(waitUntil([&] { return polled(); }));
}

TEST_F(AppControllerSystemTest, ASettingThatCannotBeSavedIsShownAndPollingGoesOn) {
    storeSession();
    start();
    EXPECT_EQ(controller->status(), "Choose a printer");
    EXPECT_FALSE(controller->pollArmed());
    std::filesystem::create_directory(support.file("settings.json.tmp"));
    await(controller->choosePrinter(PrinterInfo{"office", "Office Laser", false}));
    EXPECT_EQ(controller->lastError().value_or("").rfind("Your settings could not be saved: ", 0),
              0u);
    EXPECT_EQ(controller->settings().printerId, "office");
    ASSERT_TRUE(waitUntil([&] { return polled(); })) << "the chosen printer is used all the same";
}

// A keyring that is shut when the program starts hides a stored sign-in that is good: the program
// waits for it instead of asking for a new sign-in in the browser.
class KeyringAtStartTest : public AppControllerSystemTest {
protected:
    // Starts over a keyring shut for `reason`; the watch on the keyring is the test's.
    void startShut(SecretStoreError::Reason reason) {
        secrets->shut = reason;
        // A program that starts reads the keyring afresh.
        tokens = std::make_shared<TokenStore>(AppEnvironment::prod, secrets);
        AppControllerDeps d = deps();
        d.watchKeyring = [this](std::function<void()> opened) {
            ++watches;
            keyringOpened = std::move(opened);
            return std::make_unique<QObject>();
        };
        controller = std::make_unique<AppController>(std::move(d));
        await(controller->init(), 30s);
    }

    std::function<void()> keyringOpened;
    int watches = 0;
};

TEST_F(KeyringAtStartTest, TryAgainReadsTheKeyringAgainAndGoesOnWithTheStoredSignIn) {
    storeSession();
    chooseOffice();
    startShut(SecretStoreError::Reason::locked);
    EXPECT_TRUE(controller->ready());
    EXPECT_FALSE(controller->signedIn());
    EXPECT_TRUE(controller->waitingForKeyring());
    EXPECT_EQ(controller->signInNotice(), AppController::keyringLockedNotice);
    EXPECT_EQ(controller->signInPhase(), SignInPhase::idle);
    EXPECT_FALSE(controller->lastError()) << diagnose();
    EXPECT_EQ(watches, 1);
    EXPECT_TRUE(hostCalls.contains("showWindow")) << "the user reads why";
    EXPECT_TRUE(browser.opened.empty()) << "no new sign-in while the stored one may be good";

    // Still locked: the keyring is read again, and the user told so; no browser.
    await(controller->signIn(), 10s);
    EXPECT_EQ(controller->signInPhase(), SignInPhase::failed);
    EXPECT_EQ(controller->signInError(), AppController::keyringStillLocked);
    EXPECT_TRUE(controller->waitingForKeyring());
    EXPECT_TRUE(browser.opened.empty());

    // Unlocked: the stored sign-in serves.
    secrets->shut.reset();
    await(controller->signIn(), 10s);
    EXPECT_TRUE(controller->signedIn()) << diagnose();
    EXPECT_FALSE(controller->waitingForKeyring());
    EXPECT_FALSE(controller->signInNotice());
    EXPECT_FALSE(controller->signInError());
    EXPECT_EQ(controller->signInPhase(), SignInPhase::idle);
    EXPECT_TRUE(browser.opened.empty());
    ASSERT_TRUE(waitUntil([&] { return polled(); })) << diagnose();
}

TEST_F(KeyringAtStartTest, AKeyringThatOpensGoesOnByItselfOrAsksForASignInWhenItHoldsNone) {
    const struct {
        const char* name;
        SecretStoreError::Reason reason;
        const char* notice;
        bool stored;
    } cases[] = {
        {"locked, then unlocked", SecretStoreError::Reason::locked,
         AppController::keyringLockedNotice, true},
        {"not running, then started empty", SecretStoreError::Reason::notRunning,
         AppController::keyringNotRunningNotice, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        controller.reset();
        secrets->memory = MemorySecretStore();
        browser.opened.clear();
        browser.follows = false; // the user is not at the browser
        if (c.stored)
            storeSession();
        startShut(c.reason);
        EXPECT_EQ(controller->signInNotice(), c.notice);
        ASSERT_TRUE(keyringOpened);
        // A watch that says "open" too early changes nothing.
        keyringOpened();
        waitUntil([] { return false; }, 100ms);
        EXPECT_FALSE(controller->signedIn());
        EXPECT_TRUE(controller->waitingForKeyring());

        secrets->shut.reset();
        keyringOpened();
        if (c.stored) {
            // Signed in first, then the wait ends: the printer starts in between.
            ASSERT_TRUE(waitUntil([&] {
                return controller->signedIn() && !controller->waitingForKeyring();
            })) << diagnose();
            EXPECT_TRUE(browser.opened.empty());
        } else {
            ASSERT_TRUE(waitUntil([&] { return !browser.opened.empty(); })) << diagnose();
            EXPECT_EQ(controller->signInPhase(), SignInPhase::waiting);
            controller->cancelSignIn();
            ASSERT_TRUE(waitUntil([&] { return !controller->signingIn(); }));
        }
        EXPECT_FALSE(controller->waitingForKeyring());
        EXPECT_FALSE(controller->signInNotice());
    }
}

TEST_F(AppControllerSystemTest, ARefusedSignInShowsItsReason) {
    cloud.setAuthorizeMode(sim::AuthorizeMode::deny);
    start();
    ASSERT_TRUE(waitUntil([&] { return controller->signInPhase() == SignInPhase::failed; }));
    EXPECT_TRUE(controller->signInError().has_value());
    EXPECT_FALSE(controller->signedIn());
    EXPECT_FALSE(controller->signingIn());

    // Nothing runs now: cancelling or reopening the browser does nothing.
    controller->cancelSignIn();
    await(controller->reopenBrowser());
    EXPECT_EQ(browser.opened.size(), 1u);

    cloud.setAuthorizeMode(sim::AuthorizeMode::approve);
    await(controller->signIn(), 30s);
    EXPECT_TRUE(controller->signedIn());
    EXPECT_EQ(controller->signInPhase(), SignInPhase::idle);
    EXPECT_FALSE(controller->signInError());
}

TEST_F(AppControllerSystemTest, SigningOutForgetsTheTokensAndStopsPolling) {
    storeSession();
    chooseOffice();
    start();
    ASSERT_TRUE(waitUntil([&] { return polled() && controller->numbersLoaded(); }));
    await(controller->signOut());
    EXPECT_FALSE(controller->signedIn());
    EXPECT_FALSE(controller->printing());
    EXPECT_EQ(controller->status(), "Signed out");
    EXPECT_FALSE(controller->pollArmed());
    EXPECT_FALSE(controller->signInNotice());
    EXPECT_TRUE(controller->receivingNumbers().empty());
    EXPECT_FALSE(await(tokens->tokens()).has_value());
    EXPECT_TRUE(await(tokens->clientId()).has_value()) << "the next sign-in skips registration";
    EXPECT_FALSE(controller->signingIn()) << "signing out starts no sign-in";

    cloud.addFax(incoming("after-sign-out"));
    waitUntil([] { return false; }, 800ms);
    EXPECT_TRUE(printers.jobFiles("office").empty());
}

// Signing out and losing the session end whatever the protected storage does; the user is told
// that the stored sign-in is still there.
TEST_F(AppControllerSystemTest, StorageThatCannotDeleteNeverStopsASignOutOrALostSession) {
    const std::string notRemoved =
        "The stored sign-in could not be removed from this computer: The keyring is locked";
    storeSession();
    chooseOffice();
    browser.follows = false;
    start();
    ASSERT_TRUE(waitUntil([&] { return polled(); }));

    // The access token runs out and the refresh is refused; its delete fails like the rest.
    secrets->refusesDeletes = true;
    cloud.expireAccessTokens();
    cloud.deleteClients();
    ASSERT_TRUE(waitUntil([&] { return !controller->signedIn(); }, 10s)) << diagnose();
    EXPECT_EQ(controller->status(), "Signed out");
    EXPECT_FALSE(controller->printing());
    EXPECT_FALSE(controller->pollArmed());
    EXPECT_EQ(controller->signInNotice(),
              std::string(AppController::sessionExpiredNotice) + " " + notRemoved);
    ASSERT_TRUE(waitUntil([&] { return controller->signingIn(); }));
    EXPECT_TRUE(hostCalls.contains(QString::fromUtf8(
        "notify: Telvora Connect stopped printing / Your sign-in expired \u2014 sign in again to "
        "keep printing.")));
    controller->cancelSignIn();
    ASSERT_TRUE(waitUntil([&] { return !controller->signingIn(); }));

    // A sign-out that cannot delete the new session's tokens.
    secrets->refusesDeletes = false;
    controller.reset();
    storeSession();
    start();
    ASSERT_TRUE(waitUntil([&] { return polled(); }));
    secrets->refusesDeletes = true;
    await(controller->signOut());
    EXPECT_FALSE(controller->signedIn());
    EXPECT_FALSE(controller->printing());
    EXPECT_EQ(controller->status(), "Signed out");
    EXPECT_FALSE(controller->pollArmed());
    EXPECT_EQ(controller->signInNotice(), notRemoved);
}

// Holds the printer's start-up where it reads the ledger: the ledger file is a pipe that gives
// the ledger only when the test writes it.
class HeldLedger {
public:
    explicit HeldLedger(std::string path) : path_(std::move(path)) {
        EXPECT_EQ(::mkfifo(path_.c_str(), 0600), 0);
    }
    // The start-up is waiting for the ledger.
    bool reached() {
        if (fd_ < 0)
            fd_ = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        return fd_ >= 0;
    }
    void release(std::string_view ledger = R"({"v":4,"owners":{}})") {
        EXPECT_EQ(::write(fd_, ledger.data(), ledger.size()), static_cast<ssize_t>(ledger.size()));
        ::close(fd_);
        fd_ = -1;
    }

private:
    std::string path_;
    int fd_ = -1;
};

TEST_F(AppControllerSystemTest, ChoosingAPrinterOrResumingWhilePrintingStartsStillPolls) {
    storeSession();
    const std::function<QCoro::Task<void>(AppController&)> actions[] = {
        [](AppController& c) {
            return c.choosePrinter(PrinterInfo{"office", "Office Laser", false});
        },
        [](AppController& c) { return c.setPaused(false); },
    };
    for (const auto& action : actions) {
        controller.reset();
        std::filesystem::remove(support.file("print-cache-prod.json"));
        chooseOffice();
        HeldLedger held(support.file("print-cache-prod.json"));
        controller = std::make_unique<AppController>(deps());
        auto init = controller->init();
        ASSERT_TRUE(waitUntil([&] { return held.reached(); }));
        await(action(*controller));
        held.release();
        await(std::move(init), 30s);
        ASSERT_TRUE(waitUntil([&] { return controller->printing() && polled(); }, 10s))
            << diagnose();
        EXPECT_EQ(controller->status(), "\u2705 Connected");
        EXPECT_TRUE(controller->pollArmed());
    }
}

TEST_F(AppControllerSystemTest, StartAtLoginRecordsThatTheUserChose) {
    storeSession();
    struct Case {
        bool enable;
        bool refused;
        LoginItemStatus status;
        bool defaulted;
    };
    for (const Case& c : {Case{true, false, LoginItemStatus::enabled, true},
                          Case{true, true, LoginItemStatus::notRegistered, false},
                          Case{false, false, LoginItemStatus::notRegistered, true}}) {
        SCOPED_TRACE(std::string(c.enable ? "enable" : "disable") + (c.refused ? ", refused" : ""));
        controller.reset();
        test::TempDir::write(support.file("settings.json"),
                             R"({"paused":false,"stampPages":false,"loginItemDefaulted":false})");
        loginItem->refusesToEnable = c.refused;
        loginItem->current = c.enable ? LoginItemStatus::notRegistered : LoginItemStatus::enabled;
        start();
        await(controller->setStartAtLogin(c.enable));
        EXPECT_EQ(controller->loginItemStatus(), c.status);
        EXPECT_EQ(controller->settings().loginItemDefaulted, c.defaulted);
        EXPECT_EQ(test::TempDir::read(support.file("settings.json")),
                  std::string(R"({"paused":false,"stampPages":false,"loginItemDefaulted":)") +
                      (c.defaulted ? "true}" : "false}"))
            << "written with the other settings as they were";
    }
}

TEST_F(AppControllerSystemTest, AnOlderAnswerWithReceivingNumbersThatArrivesLastIsDropped) {
    storeSession();
    start();
    ASSERT_TRUE(waitUntil([&] { return controller->numbersLoaded(); }));
    sim::Fault slow;
    slow.delay = 800ms;
    slow.times = 1;
    cloud.injectFault("/v1/inbox/numbers", slow);
    const int asked = cloud.count("/v1/inbox/numbers");
    auto older = controller->refreshReceivingNumbers();
    ASSERT_TRUE(waitUntil([&] { return cloud.count("/v1/inbox/numbers") > asked; }));
    // The older answer holds the old numbers; the account changes before the newer request.
    cloud.setAccount(cloud.userId(), "reception@example.com", {"+15550002222"});
    await(controller->refreshReceivingNumbers());
    EXPECT_EQ(controller->receivingNumbers(), std::vector<std::string>{"+15550002222"});
    await(std::move(older));
    EXPECT_EQ(controller->receivingNumbers(), std::vector<std::string>{"+15550002222"});
    EXPECT_EQ(controller->accountEmail(), "reception@example.com");
}

TEST_F(AppControllerSystemTest, TwentyPrintedFaxesAndAnInterruptedClaimMakeATwentyLineHistory) {
    storeSession();
    chooseOffice();
    const Timestamp base = systemNow() - std::chrono::hours(3);
    std::string entries;
    for (int i = 0; i < 20; ++i) {
        entries += R"("p)" + std::to_string(i) + R"(":{"s":"printed","r":")" +
                   formatIso(base + std::chrono::minutes(i)) + R"(","p":")" +
                   formatIso(base + std::chrono::minutes(i) + 30s) + R"(","pg":)" +
                   std::to_string(i + 1) + "},";
    }
    entries += R"("c":{"s":"claimed","r":")" + formatIso(base + std::chrono::minutes(30)) + R"("})";
    test::TempDir::write(support.file("print-cache-prod.json"),
                         R"({"v":4,"identity":")" + identityDigest("prod|" + cloud.userId()) +
                             R"(","lastSuccessfulPollAt":")" +
                             formatIso(base + std::chrono::hours(1)) + R"(","owners":{")" +
                             identityDigest(cloud.userId()) + R"(":{"seededAt":")" +
                             formatIso(base) + R"(","entries":{)" + entries + "}}}}");
    start();
    const auto& events = controller->events();
    ASSERT_EQ(events.size(), 20u) << diagnose();
    EXPECT_EQ(events[0].kind, PrintEventKind::interrupted);
    for (std::size_t i = 1; i < events.size(); ++i) {
        const int newest = 20 - static_cast<int>(i); // p19 down to p1
        EXPECT_EQ(events[i].kind, PrintEventKind::printed);
        EXPECT_EQ(events[i].at, base + std::chrono::minutes(newest) + 30s) << i;
        EXPECT_EQ(events[i].pageCount, newest + 1) << i;
    }
}

TEST_F(AppControllerSystemTest, ChoosingTheSamePrinterAgainListsTheInboxAtOnce) {
    storeSession();
    chooseOffice();
    AppControllerDeps d = deps();
    d.pollDelay = [](std::chrono::seconds) { return std::chrono::milliseconds(60s); };
    controller = std::make_unique<AppController>(std::move(d));
    await(controller->init(), 30s);
    ASSERT_TRUE(waitUntil([&] { return polled(); }));
    const int listings = cloud.count("/v1/inbox");
    std::filesystem::remove(support.file("settings.json"));

    await(controller->choosePrinter(PrinterInfo{"office", "Office Laser", false}));
    EXPECT_NE(test::TempDir::read(support.file("settings.json")).find(R"("printerId":"office")"),
              std::string::npos)
        << "the settings are written again";
    ASSERT_TRUE(waitUntil([&] { return cloud.count("/v1/inbox") > listings; }, 5s))
        << "a poll at once, with a full listing, long before the next one is due";
}

// Reads the helper's lines until one of them is `line`; false when it ends or the limit passes.
bool readUntil(QProcess& process, const QByteArray& line, std::chrono::milliseconds limit = 30s) {
    return waitUntil(
               [&] {
                   while (process.canReadLine()) {
                       if (process.readLine().trimmed() == line)
                           return true;
                   }
                   process.waitForReadyRead(20);
                   return process.state() == QProcess::NotRunning && !process.canReadLine();
               },
               limit) &&
           process.state() != QProcess::NotRunning;
}

// Two copies of the program over one data folder, started at the same moment: only the holder
// of the folder's lock reads the ledger and polls; the other says why it does not print, and
// takes over once the first has ended. Until then it leaves the stored sign-in alone: a sign-in
// it read and refreshed, or a new one, would end the printing copy's.
TEST_F(AppControllerSystemTest, TwoControllersOnOneFolderPrintEachFaxOnce) {
    storeSession();
    chooseOffice();
    // Each copy reads the same stored sign-in through its own connection to the storage.
    auto twinSecrets = std::make_shared<test::ScriptedSecretStore>();
    for (const auto& [key, value] : secrets->memory.values())
        await(twinSecrets->memory.write(key, value));
    auto quickRetry = [this](std::shared_ptr<test::ScriptedSecretStore> store) {
        AppControllerDeps d = deps();
        d.folderLockRetryDelay = 200ms;
        d.tokenStore = std::make_shared<TokenStore>(AppEnvironment::prod, std::move(store));
        return d;
    };
    controller = std::make_unique<AppController>(quickRetry(secrets));
    auto twin = std::make_unique<AppController>(quickRetry(twinSecrets));
    auto first = controller->init();
    auto second = twin->init();
    await(std::move(first), 30s);
    await(std::move(second), 30s);

    ASSERT_NE(controller->printing(), twin->printing()) << "exactly one copy prints";
    std::unique_ptr<AppController>& printing = controller->printing() ? controller : twin;
    std::unique_ptr<AppController>& waiting = controller->printing() ? twin : controller;
    test::ScriptedSecretStore& waitingStore = controller->printing() ? *twinSecrets : *secrets;
    EXPECT_EQ(waiting->status(), AppController::otherCopyPrinting);
    EXPECT_EQ(waiting->signInNotice(), AppController::otherCopyPrinting);
    EXPECT_EQ(waitingStore.reads, 0) << "the waiting copy read the stored sign-in";
    await(waiting->signIn());
    EXPECT_TRUE(browser.opened.empty()) << "the waiting copy began a sign-in";
    ASSERT_TRUE(waitUntil([&] { return printing->lastCheckedAt().has_value(); }));

    for (const char* id : {"one", "two", "three"})
        cloud.addFax(incoming(id));
    ASSERT_TRUE(waitUntil([&] { return printers.jobFiles("office").size() >= 3; }, 30s));
    waitUntil([] { return false; }, 1500ms);
    EXPECT_EQ(printers.jobFiles("office").size(), 3u);
    EXPECT_FALSE(waiting->lastCheckedAt()) << "the second copy never polled";
    EXPECT_EQ(waiting->status(), AppController::otherCopyPrinting);
    EXPECT_EQ(waitingStore.reads, 0) << "the waiting copy read the stored sign-in";

    // The printing copy ends; the other one takes over and prints what comes next, once.
    await(printing->waitForPoll());
    printing.reset();
    ASSERT_TRUE(waitUntil([&] { return waiting->printing(); }, 10s));
    EXPECT_EQ(waiting->status().rfind("\u2705 Connected", 0), 0u) << waiting->status();
    cloud.addFax(incoming("four"));
    ASSERT_TRUE(waitUntil([&] { return printers.jobFiles("office").size() >= 4; }, 30s));
    waitUntil([] { return false; }, 1500ms);
    EXPECT_EQ(printers.jobFiles("office").size(), 4u);
    await(waiting->waitForPoll());
    twin.reset();
}

// A lock file this user cannot open (one left by a run as another user) or a folder whose file
// system keeps no locks: printing cannot start, and the line under the error says why.
TEST_F(AppControllerSystemTest, ALockFileThatCannotBeUsedIsNamedAsTheCause) {
    storeSession();
    chooseOffice();
    const std::string lockPath = folderLockPath(support.path(), "prod");
    std::filesystem::create_directory(lockPath); // opening it for writing fails
    AppControllerDeps d = deps();
    d.printerRetryDelay = 200ms;
    controller = std::make_unique<AppController>(std::move(d));
    await(controller->init(), 30s);

    EXPECT_FALSE(controller->printing());
    EXPECT_EQ(controller->lastError().value_or("").rfind("Could not start printing: ", 0), 0u)
        << diagnose();
    EXPECT_EQ(controller->localCause().value_or(""),
              "Telvora's lock file cannot be opened: " + lockPath + " (Is a directory)");

    std::filesystem::remove(lockPath);
    ASSERT_TRUE(waitUntil([&] { return polled(); }, 10s)) << diagnose();
    EXPECT_FALSE(controller->localCause()) << *controller->localCause();
}

// The program killed with a fax claimed, on either side of the printer accepting its job, and
// started again, perhaps with another printer chosen or the first one deleted meanwhile. At the
// next start the claim is judged by the job it names, on the printer it names: a job whose
// document arrived counts as printed, an empty one goes and the fax prints now; where that job
// cannot be found (its history cleared, its printer deleted), the fax stays an interrupted print
// that is not repeated.
struct KilledPrint {
    const char* what;
    bool beforeTheJob;     // killed with the claim on disk, before the document was sent
    bool historyPurged;    // the printers' job history cleared while the program was down
    bool labChosen;        // the user chose the other printer before the restart
    bool officeDeleted;    // the printer of the claim deleted while the program was down
    std::size_t freshJobs; // of the killed fax, on both printers together
    const char* state;
    int interrupted;
};

void PrintTo(const KilledPrint& row, std::ostream* out) {
    *out << row.what;
}

class KilledPrintTest : public AppControllerSystemTest,
                        public ::testing::WithParamInterface<KilledPrint> {};

TEST_P(KilledPrintTest, PrintsEachFaxAtMostOnceAndExactlyOnceWhereItsJobCanTell) {
    const KilledPrint& row = GetParam();
    cloud.addFax(incoming("old", 1, "+15550001111", true));
    const auto grant = storeSession();
    chooseOffice();
    printers.addQueue("lab", "Lab Inkjet");
    // An earlier print on each printer: their histories reach back before the fax arrived.
    for (const char* queue : {"office", "lab"}) {
        ASSERT_EQ(await(PrintingPackagePrinter().printPdf(
                      queue, test::makeTestPdf(1), "Telvora received fax", "an earlier fax")),
                  PrintOutcome::printed);
        printers.waitForJob(queue);
    }
    printers.waitUntilIdle();
    const auto freshJobs = [&] {
        return printers.jobFiles("office").size() + printers.jobFiles("lab").size() - 2;
    };

    QProcess helper;
    helper.start(QStringLiteral(TELVORA_CRASH_HELPER),
                 {QString::fromStdString(support.path()), QString::fromStdString(cloud.baseUrl()),
                  QString::fromStdString(grant.accessToken), QString::fromStdString(cloud.userId()),
                  "office", row.beforeTheJob ? "before" : "after"});
    ASSERT_TRUE(helper.waitForStarted());
    ASSERT_TRUE(readUntil(helper, "POLLED")) << helper.readAllStandardError().toStdString();
    cloud.addFax(incoming("fresh", 2));
    ASSERT_TRUE(readUntil(helper, row.beforeTheJob ? "SENDING" : "PRINTED"))
        << helper.readAllStandardError().toStdString();
    helper.kill();
    ASSERT_TRUE(helper.waitForFinished());
    EXPECT_EQ(helper.exitStatus(), QProcess::CrashExit);
    const std::string ledger = test::TempDir::read(support.file("print-cache-prod.json"));
    EXPECT_NE(ledger.find(R"("fresh":{"s":"claimed")"), std::string::npos) << ledger;
    EXPECT_NE(ledger.find(R"("cp":"office","cj":)"), std::string::npos) << ledger;
    if (!row.beforeTheJob) {
        ASSERT_TRUE(waitUntil([&] { return freshJobs() == 1; }, 30s));
    }
    printers.waitUntilIdle();
    if (row.historyPurged)
        printers.purgeJobs();
    if (row.officeDeleted)
        printers.deleteQueue("office");
    if (row.labChosen)
        test::TempDir::write(support.file("settings.json"),
                             R"({"printerId":"lab","printerName":"Lab Inkjet","paused":false,)"
                             R"("stampPages":true,"loginItemDefaulted":false})");

    start();
    ASSERT_TRUE(waitUntil([&] { return polled(); }));
    if (row.freshJobs > 0 && row.beforeTheJob) {
        ASSERT_TRUE(waitUntil([&] { return freshJobs() == 1; }, 30s)) << diagnose();
    }
    cloud.markRead("fresh"); // a changed inbox makes the next polls list it again
    waitUntil([] { return false; }, 1500ms);
    EXPECT_EQ(freshJobs(), row.freshJobs) << diagnose();
    if (row.beforeTheJob && row.freshJobs > 0) {
        EXPECT_EQ(printers.jobFiles(row.labChosen ? "lab" : "office").size(), 2u)
            << "printed on the printer chosen now";
    }
    EXPECT_EQ(
        std::count_if(controller->events().begin(), controller->events().end(),
                      [](const PrintEvent& e) { return e.kind == PrintEventKind::interrupted; }),
        row.interrupted)
        << diagnose();
    if (row.interrupted > 0) {
        EXPECT_EQ(history().front(), "  A print was interrupted last run; not repeated");
    }
    const std::string after = test::TempDir::read(support.file("print-cache-prod.json"));
    EXPECT_NE(after.find(std::string(R"("fresh":{"s":")") + row.state + '"'), std::string::npos)
        << after;
}

INSTANTIATE_TEST_SUITE_P(
    AppControllerSystemTest, KilledPrintTest,
    ::testing::Values(KilledPrint{"BeforeTheJobPrintsOnceAfterTheRestart", true, false, false,
                                  false, 1, "printed", 0},
                      KilledPrint{"AfterTheJobCountsAsPrintedWithoutASecondJob", false, false,
                                  false, false, 1, "printed", 0},
                      KilledPrint{"AfterTheJobWithTheHistoryClearedIsInterrupted", false, true,
                                  false, false, 1, "printedUncertain", 1},
                      KilledPrint{"BeforeTheJobWithTheHistoryClearedIsInterruptedAndNotPrinted",
                                  true, true, false, false, 0, "printedUncertain", 1},
                      KilledPrint{"AfterTheJobWithAnotherPrinterChosenCountsAsPrinted", false,
                                  false, true, false, 1, "printed", 0},
                      KilledPrint{"AfterTheJobWithItsPrinterDeletedIsInterrupted", false, false,
                                  true, true, 1, "printedUncertain", 1},
                      KilledPrint{"BeforeTheJobWithAnotherPrinterChosenPrintsOnceThere", true,
                                  false, true, false, 1, "printed", 0}),
    [](const ::testing::TestParamInfo<KilledPrint>& info) { return info.param.what; });

// The controller with its printing service behind the fault injector, each call to the service
// limited to two seconds.
class RelayedControllerTest : public AppControllerSystemTest {
protected:
    static constexpr std::chrono::seconds limit{2};
    // What a call may take at most: its limit and a generous margin for a busy machine.
    static constexpr std::chrono::seconds bound = limit + 5s;

    RelayedControllerTest() : AppControllerSystemTest(test::TestPrinter::Front::relay) {
        printerLimit = limit;
    }

    std::size_t files() const { return printers.jobFiles("office").size(); }

    // Jobs the scheduler holds back, as one waiting for a document that never comes.
    std::size_t heldJobs() const {
        const auto jobs = printers.jobs();
        return static_cast<std::size_t>(
            std::count_if(jobs.begin(), jobs.end(),
                          [](const auto& job) { return job.state == IPP_JSTATE_HELD; }));
    }

    // The kinds of the history's entries that came after the first `before`, newest first.
    std::vector<PrintEventKind> kindsSince(std::size_t before) const {
        const auto& events = controller->events();
        std::vector<PrintEventKind> kinds;
        for (std::size_t i = 0; i + before < events.size(); ++i)
            kinds.push_back(events[i].kind);
        return kinds;
    }
};

// A document whose answer does not come is never counted as printed: its job tells what became
// of it. One still waiting for its document is withdrawn and the fax printed again; one that
// arrived (also one whose answer comes late while it still prints) is printed once and left
// alone. A job whose creation went unanswered waits without a document that no claim names, and
// goes at the next poll. Either way the fax comes out exactly once and no job is left held.
TEST_F(RelayedControllerTest, AFaxWhoseDocumentIsNotAnsweredComesOutExactlyOnce) {
    using K = PrintEventKind;
    const struct {
        const char* what;
        const char* operation;
        const char* fault;
        bool busy; // the printer still prints the job when the answer would come
        std::vector<PrintEventKind> kinds;
    } cases[] = {
        {"no answer", "Send-Document", "stall", false, {K::printed, K::failed}},
        {"an error status", "Send-Document", "status 0x0500", false, {K::printed, K::failed}},
        {"the connection cut after the document",
         "Send-Document",
         "cut-after",
         false,
         {K::printed}},
        {"a late answer while the job prints", "Send-Document", "delay 4", true, {K::printed}},
        {"the job's creation unanswered",
         "Create-Job",
         "cut-after",
         false,
         {K::printed, K::failed}},
    };
    storeSession();
    chooseOffice();
    start();
    ASSERT_TRUE(waitUntil([&] { return polled(); }));
    int faxes = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t before = files();
        const std::size_t eventsBefore = controller->events().size();
        printers.holdPrinting("office", c.busy);
        printers.relay().fault(c.operation, c.fault, 1);
        cloud.addFax(incoming("fax-" + std::to_string(++faxes)));
        ASSERT_TRUE(waitUntil(
            [&] {
                return hasEvent(K::printed) && kindsSince(eventsBefore).size() >= c.kinds.size() &&
                       kindsSince(eventsBefore).front() == K::printed;
            },
            30s))
            << diagnose();
        printers.holdPrinting("office", false);
        printers.waitUntilIdle();
        waitUntil([] { return false; }, 1500ms); // more polls, which must print nothing again
        EXPECT_EQ(files(), before + 1) << diagnose();
        EXPECT_EQ(kindsSince(eventsBefore), c.kinds) << diagnose();
        EXPECT_EQ(heldJobs(), 0u);
    }
}

// The scheduler goes away while a document is sent, and the print cannot be judged: the fax stays
// claimed, and is judged again as soon as the scheduler answers, without a restart. Its job,
// held without its document by the restarted scheduler, is withdrawn and the fax printed once.
TEST_F(RelayedControllerTest, AnUnsurePrintIsJudgedAgainWhenTheSchedulerAnswersAgain) {
    storeSession();
    chooseOffice();
    start();
    ASSERT_TRUE(waitUntil([&] { return polled(); }));
    const int historyAsked = printers.relay().count("Get-Jobs");
    printers.relay().fault("Send-Document", "stall", 1);
    printers.relay().fault("Get-Jobs", "status 0x0500");
    cloud.addFax(incoming("unsure"));
    // The document went unanswered and its job could not be looked up.
    ASSERT_TRUE(waitUntil([&] { return printers.relay().count("Get-Jobs") > historyAsked; }, 30s))
        << diagnose();
    printers.halt();
    printers.relay().clear();
    ASSERT_TRUE(waitUntil([&] { return controller->lastError().has_value(); }, 30s))
        << "the polls meanwhile fail, and say so";
    EXPECT_NE(test::TempDir::read(support.file("print-cache-prod.json"))
                  .find(R"("unsure":{"s":"claimed")"),
              std::string::npos);
    EXPECT_FALSE(hasEvent(PrintEventKind::printed));

    printers.resume();
    ASSERT_TRUE(waitUntil([&] { return files() == 1; }, 30s)) << diagnose();
    ASSERT_TRUE(waitUntil([&] { return hasEvent(PrintEventKind::printed); })) << diagnose();
    printers.waitUntilIdle();
    waitUntil([] { return false; }, 1500ms);
    EXPECT_EQ(files(), 1u);
    EXPECT_EQ(heldJobs(), 0u);
    EXPECT_FALSE(controller->lastError()) << diagnose();
}

// A scheduler that answers a byte at a time holds neither the start (the printer list is read
// before the sign-in) nor a poll beyond one limit per call: each ends, and the poll says why.
TEST_F(RelayedControllerTest, ATricklingSchedulerHoldsNeitherTheStartNorAPoll) {
    chooseOffice();
    browser.follows = false;
    printers.relay().fault("CUPS-Get-Printers", "trickle 0.5");
    auto started = std::chrono::steady_clock::now();
    controller = std::make_unique<AppController>(deps());
    await(controller->init(), bound * 3);
    EXPECT_LT(std::chrono::steady_clock::now() - started, bound);
    EXPECT_TRUE(controller->printers().empty());
    controller->cancelSignIn();
    ASSERT_TRUE(waitUntil([&] { return !controller->signingIn(); }));
    controller.reset();

    printers.relay().clear();
    storeSession();
    start();
    ASSERT_TRUE(waitUntil([&] { return polled(); }));
    printers.relay().fault("CUPS-Get-Printers", "trickle 0.5");
    started = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitUntil([&] { return controller->lastError().has_value(); }, bound * 3))
        << diagnose();
    EXPECT_LT(std::chrono::steady_clock::now() - started, bound);
    printers.relay().clear();
    ASSERT_TRUE(waitUntil([&] { return !controller->lastError().has_value(); }, 30s)) << diagnose();
}

// Quitting while a fax is on its way to the printer: nothing new starts (no poll, no download,
// no claim), the document already handed over is sent to its end and its outcome recorded, and
// the window says why the end waits. A printing service that hangs holds the end no longer than
// the limit, and the claim stays for the next start to judge.
class QuitWhilePrintingTest : public AppControllerSystemTest {
protected:
    QuitWhilePrintingTest() : AppControllerSystemTest(test::TestPrinter::Front::relay) {}

    std::string ledger() const { return test::TempDir::read(support.file("print-cache-prod.json")); }
};

TEST_F(QuitWhilePrintingTest, TheFaxOnItsWayIsFinishedAndRecordedAndNothingNewStarts) {
    storeSession();
    chooseOffice();
    start();
    ASSERT_TRUE(waitUntil([&] { return polled(); }));
    printers.relay().fault("Send-Document", "delay 3", 1);
    cloud.addFax(incoming("on-its-way"));
    ASSERT_TRUE(waitUntil([&] { return printers.relay().count("Send-Document") > 0; }, 30s))
        << diagnose();
    cloud.addFax(incoming("too-late"));
    const std::size_t requests = cloud.requests().size();

    auto finishing = controller->finishPrinting(30s);
    EXPECT_EQ(controller->status(), AppController::finishingPrint);
    EXPECT_TRUE(await(std::move(finishing), 40s)) << diagnose();
    EXPECT_NE(ledger().find(R"("on-its-way":{"s":"printed")"), std::string::npos) << ledger();
    EXPECT_TRUE(hasEvent(PrintEventKind::printed));

    // The system's events that would poll at once (waking, unlocking) start nothing either.
    const auto checked = controller->lastCheckedAt();
    controller->onWake();
    controller->onUnlock();
    waitUntil([] { return false; }, 1500ms);
    EXPECT_EQ(cloud.requests().size(), requests) << "the service was asked after quitting began";
    EXPECT_EQ(controller->lastCheckedAt(), checked) << "a poll ran after quitting began";
    EXPECT_FALSE(controller->lastError()) << diagnose();
    EXPECT_EQ(ledger().find("too-late"), std::string::npos) << ledger();
    EXPECT_EQ(printers.jobFiles("office").size(), 1u);
}

TEST_F(QuitWhilePrintingTest, APrintingServiceThatHangsHoldsTheEndNoLongerThanTheLimit) {
    storeSession();
    chooseOffice();
    start();
    ASSERT_TRUE(waitUntil([&] { return polled(); }));
    printers.relay().fault("Send-Document", "stall", 1);
    cloud.addFax(incoming("hung"));
    ASSERT_TRUE(waitUntil([&] { return printers.relay().count("Send-Document") > 0; }, 30s))
        << diagnose();

    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(await(controller->finishPrinting(1s), 10s));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_NE(ledger().find(R"("hung":{"s":"claimed")"), std::string::npos)
        << "the claim stays for the next start to judge: " << ledger();
}

} // namespace
} // namespace telvora
