// The host's desktop services against stand-ins on private buses: logind (python3-dbusmock's
// template) on a private system bus, a notification daemon on a private session bus. The events
// travel the whole way: bus, host window, the boundary's C messenger, the system channel, and
// the controller, signed in to the cloud simulator.

#include "engine/binary_messenger.h"
#include "host/desktop_notifications.h"
#include "host/host_window.h"
#include "host/session_events.h"
#include "platform/system_events.h"
#include "support/await.h"
#include "support/simulated_controller.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

#include <unistd.h>

namespace telvora {
namespace {

using namespace std::chrono_literals;
using test::await;
using test::waitUntil;

// A bus of its own for one test, ended with it.
class PrivateBus {
public:
    // With --nofork the daemon stays the direct child of daemon_, so the destructor's terminate
    // reaches it. With --print-address=1 it writes its address to standard output. The first line
    // of that output is kept, without its newline, as the address for this test's clients and for
    // the mocks.
    PrivateBus(const QString& name) : name_(name) {
        daemon_.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
        daemon_.waitForReadyRead(10'000);
        address_ = QString::fromUtf8(daemon_.readLine().trimmed());
    }
    // Clients go before the bus: first this process's named connection, then the mocks, last the
    // daemon. Each process gets up to five seconds to end after terminate. The mocks are raw
    // pointers owned by this object, so they are deleted here.
    ~PrivateBus() {
        QDBusConnection::disconnectFromBus(name_);
        for (QProcess* mock : mocks_) {
            mock->terminate();
            mock->waitForFinished(5000);
            delete mock;
        }
        daemon_.terminate();
        daemon_.waitForFinished(5000);
    }

    // Qt keeps connections by name, so repeated calls share one connection instead of opening
    // more. For this reason each PrivateBus needs a name of its own within the process.
    QDBusConnection connection() { return QDBusConnection::connectToBus(address_, name_); }

    // Starts a python3-dbusmock template on this bus and waits until its name is there.
    void mock(const QString& busKind, const QString& templateName, const QString& service,
              const QStringList& extra = {}) {
        auto* process = new QProcess;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The template is told which kind of bus it serves and finds that bus through the matching
        // variable. With "--system" only DBUS_SYSTEM_BUS_ADDRESS is replaced, so the mock joins
        // this private bus and not the machine's.
        env.insert(busKind == "--system" ? "DBUS_SYSTEM_BUS_ADDRESS" : "DBUS_SESSION_BUS_ADDRESS",
                   address_);
        process->setProcessEnvironment(env);
        process->start("/usr/bin/python3",
                       QStringList{"-m", "dbusmock", busKind, "--template", templateName} + extra);
        mocks_.push_back(process);
        // The mock is a Python process that takes a while to claim its name, and a call made
        // earlier would find no service. A failed assertion here marks the test as failed but
        // returns from this helper only; the test's body runs on.
        QDBusConnection bus = connection();
        ASSERT_TRUE(waitUntil([&] { return bus.interface()->isServiceRegistered(service); }, 20s))
            << templateName.toStdString();
    }

private:
    QString name_;
    QProcess daemon_;
    QString address_;
    std::vector<QProcess*> mocks_;
};

// A printer that is always there and never prints: these tests are about the pace.
class IdlePrinter : public FaxPrinter {
public:
    // The id "office" is the one startProgram writes to settings.json, so the controller finds its
    // saved printer in this list.
    QCoro::Task<std::vector<PrinterInfo>> listPrinters() override {
        co_return std::vector<PrinterInfo>{{"office", "Office", true}};
    }
    QCoro::Task<bool> isAvailable(std::string) override { co_return true; }
    QCoro::Task<JobStart> createJob(std::string, std::string) override { co_return CreatedJob{1}; }
    QCoro::Task<PrintOutcome> sendDocument(std::string, int, QByteArray, std::string) override {
        co_return PrintOutcome::printed;
    }
    QCoro::Task<bool> cancelJob(std::string, int) override { co_return true; }
};

// A login item that stays unregistered whatever is asked of it, so these tests enter nothing into
// the login programs of the machine they run on.
class NeverLoggedIn : public LoginItem {
public:
    QCoro::Task<LoginItemStatus> status() override { co_return LoginItemStatus::notRegistered; }
    QCoro::Task<LoginItemStatus> setEnabled(bool) override {
        co_return LoginItemStatus::notRegistered;
    }
};

class SessionServicesTest : public ::testing::Test {
protected:
    // The session id is set before a test builds its SessionEvents. It has to equal the id given
    // to the mock's AddSession, as the logind test expects it at the end of the session path.
    void SetUp() override {
        ASSERT_TRUE(cloud.start());
        qputenv("XDG_SESSION_ID", "c7");
    }

    // The host's window and the application's controller, joined as in the program.
    void startProgram(host::SessionEvents& events, host::DesktopNotifications& notifications) {
        // A notification asked for on the channel is handed to the object the test built, and its
        // task is returned so that the answer can travel back the same way.
        window = std::make_unique<host::HostWindow>(hostEnd, [&notifications](QVariant argument) {
            return notifications.notify(std::move(argument));
        });
        // The result is kept, not asserted, because one test runs on a bus without logind and
        // expects false.
        followed = window->followSessionEvents(events);

        // The tokens live in memory only, so the keyring of the machine is not touched. The same
        // store goes to the controller below, which therefore finds the session saved here.
        auto tokens = std::make_shared<TokenStore>(AppEnvironment::prod,
                                                   std::make_shared<MemorySecretStore>());
        // Session and settings have to be in place before init is awaited: the check after it
        // expects a controller that is signed in from the start.
        test::storeSession(cloud, *tokens);
        test::TempDir::write(support.file("settings.json"),
                             R"({"printerId":"office","printerName":"Office"})");

        // The simulator's set of dependencies comes first and single entries are replaced after
        // it; in the other order the replacements would be lost.
        AppControllerDeps d = test::simulatorDeps(cloud, appChannel, support);
        d.printer = std::make_shared<IdlePrinter>();
        d.stamper = nullptr;
        d.tokenStore = tokens;
        d.loginItem = std::make_shared<NeverLoggedIn>();
        // No browser: a sign-in that starts is counted and ends at once.
        d.openUrl = [this](std::string) -> QCoro::Task<bool> {
            ++browserOpenings;
            co_return false;
        };
        controller = std::make_unique<AppController>(std::move(d));
        // The callbacks hold this reference and not the smart pointer, so SystemEvents must not
        // outlive the controller. TearDown resets the two in that order.
        AppController& c = *controller;
        // The callbacks go by position: sleep, wake, lock, unlock, and a fifth that these tests
        // leave empty. They are connected before init runs.
        systemEvents = std::make_unique<SystemEvents>(
            appChannel,
            SystemEvents::Callbacks{[&c] { c.onSleep(); }, [&c] { c.onWake(); },
                                    [&c] { c.onLock(); }, [&c] { c.onUnlock(); }, [] {}});
        await(controller->init(), 30s);
        ASSERT_TRUE(controller->signedIn());
    }

    // The controller is null in a test that never calls startProgram or stops before the
    // controller is made, hence the check. A poll under way is finished first, so that its
    // coroutine does not resume on an object that is gone.
    void TearDown() override {
        if (controller)
            await(controller->waitForPoll(), 30s);
        // Answers still on their way reach their callers while those are there.
        waitUntil([] { return false; }, 300ms);
        // SystemEvents goes first, since its callbacks refer to the controller.
        systemEvents.reset();
        controller.reset();
    }

    sim::CloudSimulator cloud;
    test::TempDir support;
    // The order of these three matters: the library's messenger is built from the host messenger's
    // ABI table and the channel from the library's messenger. Members are destroyed in reverse, so
    // each one goes before what it stands on.
    engine::HostMessenger hostEnd;
    engine::LibraryMessenger appEnd{*hostEnd.abi()};
    engine::MethodChannel appChannel{systemChannelName, appEnd};
    std::unique_ptr<host::HostWindow> window;
    bool followed = false;
    int browserOpenings = 0;
    std::unique_ptr<AppController> controller;
    std::unique_ptr<SystemEvents> systemEvents;
};

// Makes one blocking call of up to ten seconds and fails the test with the bus's own error text.
// The wait does not run this thread's event loop, so what the call sets off in the program shows
// in the waits that follow it.
void call(QDBusConnection bus, const QString& service, const QString& path,
          const QString& interface, const QString& method, const QVariantList& arguments) {
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(arguments);
    const QDBusMessage reply = bus.call(message, QDBus::Block, 10'000);
    ASSERT_NE(reply.type(), QDBusMessage::ErrorMessage) << reply.errorMessage().toStdString();
}

TEST_F(SessionServicesTest, LogindsSleepWakeLockAndUnlockSetThePollPace) {
    PrivateBus system("test-system");
    system.mock("--system", "logind", "org.freedesktop.login1");
    const QString mockInterface = "org.freedesktop.DBus.Mock";
    // The session is added before SessionEvents is built, so it is there to be found. The
    // arguments are the session id, the seat, the user's id and name, and whether the session is
    // active.
    call(system.connection(), "org.freedesktop.login1", "/org/freedesktop/login1", mockInterface,
         "AddSession", {"c7", "seat0", uint(getuid()), "user", true});

    host::SessionEvents events(system.connection());
    host::DesktopNotifications notifications(QDBusConnection::connectToBus("", "no-bus"));
    startProgram(events, notifications);
    ASSERT_TRUE(followed) << events.problem().toStdString();
    EXPECT_EQ(events.sessionPath(), "/org/freedesktop/login1/session/c7");
    // The steps below start from the pace of an active program. Without this wait, the first one
    // could run before the controller had settled at 30 s.
    ASSERT_TRUE(waitUntil([&] { return controller->pollInterval() == 30s; }));

    // In logind, PrepareForSleep carries one boolean, true just before the machine sleeps and
    // false after it wakes. The "b" is the D-Bus signature of that single argument.
    const auto sleep = [&](bool start) {
        call(system.connection(), "org.freedesktop.login1", "/org/freedesktop/login1",
             mockInterface, "EmitSignal",
             {"org.freedesktop.login1.Manager", "PrepareForSleep", "b", QVariantList{start}});
    };
    // Lock and Unlock are methods of logind's session object, which emits the signals of the same
    // names in answer. The signal therefore comes from the session's path, not from the manager's.
    const auto session = [&](const QString& method) {
        call(system.connection(), "org.freedesktop.login1", "/org/freedesktop/login1/session/c7",
             "org.freedesktop.login1.Session", method, {});
    };
    // Each step starts where the one before it ended, and the pace goes 30, 120, 30, 120, 30.
    // Since neighbouring steps differ, an event that gets lost leaves the old pace standing and
    // fails its own step.
    const struct {
        const char* event;
        std::function<void()> send;
        std::chrono::seconds pace;
        const char* status;
    } steps[] = {
        {"sleep", [&] { sleep(true); }, 120s, "\u2705 Connected (idle)"},
        {"wake", [&] { sleep(false); }, 30s, "\u2705 Connected"},
        {"lock", [&] { session("Lock"); }, 120s, "\u2705 Connected (idle)"},
        {"unlock", [&] { session("Unlock"); }, 30s, "\u2705 Connected"},
    };
    // The checks inside are EXPECTs, so one failed step still lets the later ones run, and the
    // event's name tells which one failed.
    for (const auto& step : steps) {
        step.send();
        EXPECT_TRUE(waitUntil([&] { return controller->pollInterval() == step.pace; }, 10s))
            << step.event;
        EXPECT_EQ(controller->status(), step.status) << step.event;
    }
}

TEST_F(SessionServicesTest, ALostSignInReachesTheNotificationDaemonWithItsTexts) {
    PrivateBus session("test-session");
    // The mock writes each call it receives to this file, which is how the test sees what arrived
    // on the bus. The file lies in the test's temporary directory.
    const QString log = support.file("notifications.log").c_str();
    session.mock("--session", "notification_daemon", "org.freedesktop.Notifications",
                 {"--logfile", log});
    // This bus runs without a logind mock. The program has to start all the same, with followed
    // left false and the reason given by problem().
    PrivateBus system("test-system-empty");

    host::SessionEvents events(system.connection());
    host::DesktopNotifications notifications(session.connection());
    startProgram(events, notifications);
    EXPECT_FALSE(followed) << "no logind on this bus";
    EXPECT_EQ(events.problem(), "logind is not on the system bus");

    cloud.revokeGrants();
    // Read afresh on every turn of the wait. Until the file can be opened, the result is empty,
    // which simply means that the wait goes on.
    const auto logged = [&] {
        QFile file(log);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    ASSERT_TRUE(waitUntil([&] { return logged().contains("Notify"); }, 30s)) << "nothing shown";
    EXPECT_TRUE(logged().contains("Telvora Connect stopped printing")) << logged().toStdString();
    EXPECT_TRUE(logged().contains(
        QString::fromUtf8("Your sign-in expired \u2014 sign in again to keep printing.")))
        << logged().toStdString();
    // The loss started a new sign-in, which ends before the controller goes; it may have ended
    // already while the daemon wrote its log, so its start is read from the browser it opened.
    ASSERT_TRUE(waitUntil([&] { return browserOpenings > 0; }, 30s)) << "no new sign-in";
    controller->cancelSignIn();
    ASSERT_TRUE(waitUntil([&] { return !controller->signingIn(); }, 30s));
}

TEST_F(SessionServicesTest, WithoutANotificationServiceNotifyIsNotImplemented) {
    PrivateBus session("test-session-empty");
    // The bus itself works here, but nobody owns the notification service's name on it. The caller
    // is told notImplemented, the channel's answer for a method without a handler.
    host::DesktopNotifications onEmptyBus(session.connection());
    EXPECT_EQ(await(onEmptyBus.notify(QVariantMap{{"title", "t"}, {"body", "b"}})).kind,
              engine::MethodResult::Kind::notImplemented);
    host::DesktopNotifications noBus(QDBusConnection::connectToBus("", "no-bus"));
    EXPECT_EQ(await(noBus.notify(QVariantMap{{"title", "t"}, {"body", "b"}})).kind,
              engine::MethodResult::Kind::notImplemented);
}

// Needs neither bus nor controller: the quit request goes from the application's end of the
// channel to the window, and its answer comes back the same way.
TEST(HostWindowQuit, QuitIsAnsweredAndClosesTheWindow) {
    engine::HostMessenger hostEnd;
    engine::LibraryMessenger appEnd{*hostEnd.abi()};
    engine::MethodChannel app{systemChannelName, appEnd};
    // No notification handler is given, as this test sends no notification.
    host::HostWindow window(hostEnd, nullptr);
    window.show();
    // Closing only hides the window, which is why showWindow can bring it back before the quit is
    // tried.
    window.close();
    EXPECT_FALSE(window.isVisible()) << "the close box hides";
    window.showWindow();
    ASSERT_TRUE(window.isVisible());

    // Awaited through the loop's own turns only: the quit ends every running event loop.
    bool answered = false;
    // The references are parameters and not captures because the lambda object dies at the end of
    // this statement, while the coroutine goes on. Parameters are kept in the coroutine's frame;
    // captures would be gone once it resumed. The task starts at once and needs no one to hold it.
    [](engine::MethodChannel& channel, bool& done) -> QCoro::Task<void> {
        co_await SystemEvents::quit(channel);
        done = true;
    }(app, answered);
    // Both have to hold: a window that closed without an answer would leave the caller waiting,
    // and an answer alone would not show that the quit took effect.
    EXPECT_TRUE(waitUntil([&] { return answered && !window.isVisible(); }, 10s));
}

} // namespace
} // namespace telvora

// The host's window needs a widget application; no display is needed.
int main(int argc, char** argv) {
    // QApplication chooses its platform plugin while it is being constructed, so the variable has
    // to be set before that line.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
