// Every fault the program meets in the field, one row each, against the real controller, the
// cloud simulator, a private CUPS scheduler and a keyring of the test's own (fault_matrix.sh runs
// this in a private D-Bus session and, as root, a mount namespace of its own). Each row: the fault
// comes while the program runs (or before it starts), the program stays up and tells the user, the
// fault goes, and then every fax prints exactly once, also across a restart.

#include "auth/keychain_secret_store.h"
#include "controller_fixture.h"
#include "support/test_pdf.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QFile>
#include <QProcess>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace telvora {

// A secret as the Secret Service carries it: session, parameters, value, content type.
struct DBusSecret {
    QDBusObjectPath session;
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};

QDBusArgument& operator<<(QDBusArgument& argument, const DBusSecret& secret) {
    argument.beginStructure();
    argument << secret.session << secret.parameters << secret.value << secret.contentType;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DBusSecret& secret) {
    argument.beginStructure();
    argument >> secret.session >> secret.parameters >> secret.value >> secret.contentType;
    argument.endStructure();
    return argument;
}

} // namespace telvora

Q_DECLARE_METATYPE(telvora::DBusSecret)

namespace telvora {
namespace {

using namespace std::chrono_literals;
using test::await;
using test::waitUntil;

// The session's Secret Service: a keyring daemon of the test's own, whose login keyring a
// password unlocks. The bus has no service activation, so a daemon that was stopped stays gone.
class Keyring {
public:
    static constexpr const char* service = "org.freedesktop.secrets";
    static constexpr const char* login = "/org/freedesktop/secrets/collection/login";

    ~Keyring() { stop(); }

    void start() {
        daemon_.start("gnome-keyring-daemon", {"--foreground", "--unlock", "--components=secrets"});
        if (!daemon_.waitForStarted(10'000))
            throw std::runtime_error("the keyring daemon did not start");
        daemon_.write(password);
        daemon_.closeWriteChannel();
        if (!waitUntil([] { return present(); }, 10s))
            throw std::runtime_error("the keyring did not come onto the bus");
    }

    void stop() {
        if (daemon_.state() == QProcess::NotRunning)
            return;
        daemon_.terminate();
        if (!daemon_.waitForFinished(5000)) {
            daemon_.kill();
            daemon_.waitForFinished(5000);
        }
        waitUntil([] { return !present(); }, 5s);
    }

    // Running and unlocked, whatever a row left.
    void restore() {
        if (daemon_.state() == QProcess::NotRunning)
            start();
        unlock();
    }

    void lock() {
        QDBusInterface secrets(service, "/org/freedesktop/secrets",
                               "org.freedesktop.Secret.Service");
        const QDBusMessage reply = secrets.call(
            "Lock", QVariant::fromValue(QList<QDBusObjectPath>{QDBusObjectPath(login)}));
        if (reply.type() == QDBusMessage::ErrorMessage)
            throw std::runtime_error("lock: " + reply.errorMessage().toStdString());
    }

    // As the user types the password into the unlock prompt.
    void unlock() {
        qDBusRegisterMetaType<DBusSecret>();
        QDBusInterface secrets(service, "/org/freedesktop/secrets",
                               "org.freedesktop.Secret.Service");
        const QDBusMessage opened =
            secrets.call("OpenSession", "plain", QVariant::fromValue(QDBusVariant(QString())));
        if (opened.type() == QDBusMessage::ErrorMessage)
            throw std::runtime_error("open session: " + opened.errorMessage().toStdString());
        const auto session = opened.arguments().value(1).value<QDBusObjectPath>();
        QDBusInterface internal(service, "/org/freedesktop/secrets",
                                "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface");
        const QDBusMessage reply =
            internal.call("UnlockWithMasterPassword", QVariant::fromValue(QDBusObjectPath(login)),
                          QVariant::fromValue(DBusSecret{session, {}, password, "text/plain"}));
        if (reply.type() == QDBusMessage::ErrorMessage)
            throw std::runtime_error("unlock: " + reply.errorMessage().toStdString());
    }

private:
    static bool present() {
        return QDBusConnection::sessionBus().interface()->isServiceRegistered(service);
    }

    static inline const QByteArray password = "telvora-matrix";
    QProcess daemon_;
};

// The support folder on a file system of its own. Mounting needs root, which fault_matrix.sh
// pairs with a mount namespace of the test's own so nothing outlives it.
class SupportMount {
public:
    explicit SupportMount(std::string dir) : dir_(std::move(dir)) {}
    ~SupportMount() {
        if (mounted_)
            ::umount2(dir_.c_str(), MNT_DETACH);
    }

    // A small tmpfs; empty when it could be mounted, else why not.
    std::string mountSmallDisk() {
        if (::mount("telvora-support", dir_.c_str(), "tmpfs", 0, "size=64k,mode=0700") != 0)
            return std::strerror(errno);
        mounted_ = true;
        return {};
    }

    // Writes a filler until the disk is full.
    void fill() const {
        std::ofstream filler(dir_ + "/filler", std::ios::binary);
        const std::string block(1024, 'x');
        for (int i = 0; i < 1024 && filler.write(block.data(), block.size()); ++i)
            filler.flush();
    }
    void unfill() const { std::filesystem::remove(dir_ + "/filler"); }

    // Root writes through permissions, so as root the folder is mounted again read-only.
    void makeReadOnly() {
        if (::geteuid() != 0) {
            std::filesystem::permissions(dir_, std::filesystem::perms::owner_read |
                                                   std::filesystem::perms::owner_exec);
            return;
        }
        if (::mount(dir_.c_str(), dir_.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            ::mount(nullptr, dir_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
            throw std::runtime_error(std::string("read-only mount: ") + std::strerror(errno));
        mounted_ = true;
    }
    void makeWritable() {
        if (mounted_) {
            ::umount2(dir_.c_str(), MNT_DETACH);
            mounted_ = false;
        }
        std::filesystem::permissions(dir_, std::filesystem::perms::owner_all);
    }

private:
    std::string dir_;
    bool mounted_ = false;
};

class FaultMatrixTest;

// Where the user reads about the fault.
enum class Shown { lastError, status, signInNotice, signInError, newestHistoryLine };

// What becomes of the fax that arrives while the fault lasts.
enum class Meanwhile {
    waits,        // it prints once the fault is gone
    printsAnyway, // the program works around the fault
    givenUp,      // the fault makes the program give it up, as the user is told
};

struct Row {
    const char* name;
    std::function<void(FaultMatrixTest&)> inject;
    Shown where;
    std::string words;
    std::function<void(FaultMatrixTest&)> lift;
    Meanwhile meanwhile = Meanwhile::waits;
    bool atStart = false;     // the fault is there before the program starts
    bool onSmallDisk = false; // the support folder is a small file system of its own
};

void PrintTo(const Row& row, std::ostream* out) {
    *out << row.name;
}

class FaultMatrixTest : public AppControllerSystemTest, public ::testing::WithParamInterface<Row> {
public:
    using AppControllerSystemTest::browser;
    using AppControllerSystemTest::cloud;
    using AppControllerSystemTest::controller;
    using AppControllerSystemTest::diagnose;
    using AppControllerSystemTest::printers;
    using AppControllerSystemTest::support;
    struct Fax {
        const char* id;
        const char* from;
        const char* footer;
    };
    static constexpr Fax old{"old", "+15550000000", "From +1 (555) 000-0000"};
    static constexpr Fax during{"during", "+15550000001", "From +1 (555) 000-0001"};
    static constexpr Fax after{"after", "+15550000002", "From +1 (555) 000-0002"};

    // One keyring for the table, as a desktop session has one.
    static void SetUpTestSuite() {
        keyring = new Keyring;
        keyring->start();
    }
    static void TearDownTestSuite() {
        delete keyring;
        keyring = nullptr;
    }

    void SetUp() override {
        AppControllerSystemTest::SetUp();
        tokens = std::make_shared<TokenStore>(AppEnvironment::prod, secretStore);
    }

    void TearDown() override {
        AppControllerSystemTest::TearDown();
        mount.makeWritable();
        keyring->restore();
    }

    AppControllerDeps matrixDeps() {
        AppControllerDeps d = deps();
        // Short limits, so a fault that makes the program wait costs the table little time.
        d.inboxConfig = InboxApiConfig{cloud.baseUrl(), 1500ms, 3s};
        d.oauthConfig = OAuthClientConfig{cloud.baseUrl(), 1500ms};
        d.clock = [this] { return systemNow() + skew; };
        d.printerRetryDelay = 300ms;
        return d;
    }

    void runRow(const Row& row);

    // A program that starts reads the keyring afresh.
    void startProgram() {
        tokens = std::make_shared<TokenStore>(AppEnvironment::prod, secretStore);
        controller = std::make_unique<AppController>(matrixDeps());
        await(controller->init(), 30s);
    }

    void receive(const Fax& fax, int pages = 1) { cloud.addFax(incoming(fax.id, pages, fax.from)); }

    // The path of a fax's PDF download, where a fault can be put.
    std::string downloadPath(const Fax& fax) const {
        return cloud.downloadUrlOf(fax.id).substr(cloud.baseUrl().size());
    }

    std::string shown(Shown where) const {
        switch (where) {
        case Shown::lastError:
            return controller->lastError().value_or("(none)");
        case Shown::status:
            return controller->status() +
                   (controller->lastError() ? " / " + *controller->lastError() : std::string());
        case Shown::signInNotice:
            return controller->signInNotice().value_or("(none)");
        case Shown::signInError:
            return controller->signInError().value_or("(none)");
        case Shown::newestHistoryLine:
            return history().empty() ? "(none)" : history().front();
        }
        return {};
    }

    // How many printed jobs carry each fax's footer.
    int printedCount(const Fax& fax) {
        int count = 0;
        for (const auto& path : printers.jobFiles("office")) {
            auto text = footers_.find(path);
            if (text == footers_.end()) {
                QFile file(QString::fromStdString(path.string()));
                if (!file.open(QIODevice::ReadOnly))
                    continue;
                text = footers_.emplace(path, test::pdfPageText(file.readAll(), 1)).first;
            }
            if (text->second.find(fax.footer) != std::string::npos)
                ++count;
        }
        return count;
    }

    void settle(std::chrono::milliseconds time) {
        waitUntil([] { return false; }, time);
    }

    // Faults that the rows put in and take out.
    void refuseNextRequests(const std::string& path, int status, QByteArray body = {},
                            QByteArray type = "application/json", int times = -1) {
        sim::Fault fault;
        fault.status = status;
        fault.body = std::move(body);
        fault.contentType = std::move(type);
        fault.times = times;
        cloud.injectFault(path, fault);
    }
    void userAway() {
        browser.follows = false; // the user is away from the browser
    }
    // The user comes back and finishes the sign-in that the program opened.
    void signInAgain() {
        cloud.clearFaults();
        browser.follows = true;
        ASSERT_TRUE(waitUntil([&] { return controller->signingIn(); })) << diagnose();
        await(controller->reopenBrowser());
        ASSERT_TRUE(waitUntil([&] { return controller->signedIn() && controller->printing(); }))
            << diagnose();
    }

    static inline Keyring* keyring = nullptr;
    const std::shared_ptr<SecretStore> secretStore =
        std::make_shared<KeychainSecretStore>("Telvora Connect (fault matrix)");
    SupportMount mount{support.path()};
    std::chrono::seconds skew{0};

private:
    std::map<std::filesystem::path, std::string> footers_; // the first page's text of each job
};

const std::string kCouldNotReach = AppController::connectFailed;

// The line under the error that names a fault's cause on this computer; empty for the faults
// whose cause lies elsewhere.
std::string expectedCause(const std::string& row, const FaultMatrixTest& t) {
    if (row == "PrintingServiceStops")
        return "The printing service on this computer is not answering.";
    if (row == "DiskFullWhileTheLedgerIsWritten")
        return "Telvora's data folder is full: " + t.support.path();
    if (row == "SupportFolderTurnsReadOnly")
        return "Telvora's data folder is not writable: " + t.support.path();
    if (row == "KeyringLockedWhenTheTokensAreRefreshed")
        return "The keyring is locked: unlock it to go on.";
    if (row == "KeyringServiceGoneWhenTheTokensAreRefreshed")
        return "The keyring service is not running.";
    return {};
}

std::vector<Row> rows() {
    using T = FaultMatrixTest;
    const auto clear = [](T& t) { t.cloud.clearFaults(); };
    // A failed download is retried after its back-off; the clock moves past it.
    const auto clearAndWait = [](T& t) {
        t.cloud.clearFaults();
        t.skew += PrintLedger::downloadBackoff(1) + 1s;
    };
    const auto slowly = [](qsizetype bytes) {
        sim::Fault fault;
        fault.trickle = sim::Trickle{bytes, 100ms};
        return fault;
    };
    return {
        {"InboxAnswers503WithAMessage",
         [](T& t) {
             t.refuseNextRequests("/v1/inbox/unread", 503,
                                  R"({"error":"Telvora is down for maintenance"})");
         },
         Shown::lastError, "Telvora is down for maintenance", clear},
        {"ListingAnswers502WithAGatewayPage",
         [](T& t) {
             t.refuseNextRequests("/v1/inbox", 502, "<html><body>Bad gateway</body></html>",
                                  "text/html");
         },
         Shown::lastError, "Telvora API error 502", clear},
        {"UnreadCountTimesOut",
         [](T& t) {
             sim::Fault fault;
             fault.delay = 3s;
             t.cloud.injectFault("/v1/inbox/unread", fault);
         },
         Shown::lastError, kCouldNotReach, clear},
        {"ListingTricklesPastItsTimeLimit",
         [slowly](T& t) { t.cloud.injectFault("/v1/inbox", slowly(16)); }, Shown::lastError,
         kCouldNotReach, clear},
        {"ConnectionDroppedWithoutAnAnswer",
         [](T& t) {
             sim::Fault fault;
             fault.drop = true;
             t.cloud.injectFault("/v1/inbox/unread", fault);
         },
         Shown::lastError, kCouldNotReach, clear},
        // A download that fails is retried quietly; the user hears of it only if it is given up.
        {"DownloadIsAnHtmlPage",
         [](T& t) {
             t.refuseNextRequests(t.downloadPath(T::during), 200,
                                  "<html><body>Sign in to continue</body></html>", "text/html");
         },
         Shown::status, "\u2705 Connected", clearAndWait},
        {"DownloadTricklesPastItsTimeLimit",
         [slowly](T& t) { t.cloud.injectFault(t.downloadPath(T::during), slowly(64)); },
         Shown::status, "\u2705 Connected", clearAndWait},
        {"DownloadCutShort",
         [](T& t) {
             sim::Fault fault;
             fault.cutAfter = 100;
             t.cloud.injectFault(t.downloadPath(T::during), fault);
         },
         Shown::status, "\u2705 Connected", clearAndWait},
        {"OneUnauthorizedAnswerMendedByARefresh",
         [](T& t) { t.refuseNextRequests("/v1/inbox/unread", 401, {}, {}, 1); }, Shown::status,
         "\u2705 Connected", clear, Meanwhile::printsAnyway},
        {"UnauthorizedStorm",
         [](T& t) {
             t.userAway();
             t.refuseNextRequests("/v1/inbox/unread", 401, R"({"error":"Unauthorized"})");
             t.refuseNextRequests("/v1/inbox", 401, R"({"error":"Unauthorized"})");
         },
         Shown::signInNotice, AppController::sessionExpiredNotice, [](T& t) { t.signInAgain(); }},
        {"RefreshFailsOnTheServer",
         [](T& t) {
             t.cloud.expireAccessTokens();
             t.refuseNextRequests("/oauth/token", 500);
         },
         Shown::lastError, kCouldNotReach, clear},
        {"RefreshRefused",
         [](T& t) {
             t.userAway();
             t.cloud.expireAccessTokens();
             t.cloud.deleteClients();
         },
         Shown::signInNotice, AppController::sessionExpiredNotice, [](T& t) { t.signInAgain(); }},
        {"AccessRevoked",
         [](T& t) {
             t.userAway();
             t.cloud.revokeGrants();
         },
         Shown::signInNotice, AppController::sessionExpiredNotice, [](T& t) { t.signInAgain(); }},
        {"PrinterVanishes", [](T& t) { t.printers.deleteQueue("office"); }, Shown::status,
         "Printer not found \u2014 choose a printer",
         [](T& t) { t.printers.addQueue("office", "Office Laser"); }},
        {"PrintingServiceStops", [](T& t) { t.printers.halt(); }, Shown::lastError, kCouldNotReach,
         [](T& t) { t.printers.resume(); }},
        {"QueueRejectsJobs", [](T& t) { t.printers.rejectJobs("office"); },
         Shown::newestHistoryLine, "  Gave up printing a fax (1 page) after 3 failed print jobs",
         [](T& t) { t.printers.acceptJobs("office"); }, Meanwhile::givenUp},
        {"DiskFullWhileTheLedgerIsWritten", [](T& t) { t.mount.fill(); }, Shown::lastError,
         kCouldNotReach, [](T& t) { t.mount.unfill(); }, Meanwhile::waits, false, true},
        {"SupportFolderTurnsReadOnly", [](T& t) { t.mount.makeReadOnly(); }, Shown::lastError,
         kCouldNotReach, [](T& t) { t.mount.makeWritable(); }},
        // The tokens read at the start serve while the keyring is locked or gone...
        {"KeyringLocked", [](T& t) { t.keyring->lock(); }, Shown::status, "\u2705 Connected",
         [](T& t) { t.keyring->unlock(); }, Meanwhile::printsAnyway},
        {"KeyringServiceGone", [](T& t) { t.keyring->stop(); }, Shown::status, "\u2705 Connected",
         [](T& t) { t.keyring->start(); }, Meanwhile::printsAnyway},
        // ...until new ones have to be stored.
        {"KeyringLockedWhenTheTokensAreRefreshed",
         [](T& t) {
             t.userAway();
             t.keyring->lock();
             t.cloud.expireAccessTokens();
         },
         Shown::lastError, kCouldNotReach, [](T& t) { t.keyring->unlock(); }},
        {"KeyringServiceGoneWhenTheTokensAreRefreshed",
         [](T& t) {
             t.keyring->stop();
             t.cloud.expireAccessTokens();
         },
         Shown::lastError, kCouldNotReach, [](T& t) { t.keyring->start(); }},
        // The stored sign-in cannot be read: the program says so and goes on with it once the
        // keyring is unlocked, without a new sign-in in the browser.
        {"KeyringLockedAtStart", [](T& t) { t.keyring->lock(); }, Shown::signInNotice,
         AppController::keyringLockedNotice,
         [](T& t) {
             t.keyring->unlock();
             ASSERT_TRUE(waitUntil(
                 [&] { return t.controller->signedIn() && !t.controller->signInNotice(); }, 15s))
                 << t.diagnose();
             EXPECT_TRUE(t.browser.opened.empty()) << "a new sign-in was asked for";
         },
         Meanwhile::waits, true},
        {"KeyringServiceGoneAtStart", [](T& t) { t.keyring->stop(); }, Shown::signInNotice,
         AppController::keyringNotRunningNotice,
         [](T& t) {
             t.keyring->start();
             ASSERT_TRUE(waitUntil([&] { return t.controller->signedIn(); }, 15s)) << t.diagnose();
             EXPECT_TRUE(t.browser.opened.empty()) << "a new sign-in was asked for";
         },
         Meanwhile::waits, true},
    };
}

void FaultMatrixTest::runRow(const Row& row) {
    cloud.addFax(incoming(old.id, 1, old.from, true));
    storeSession();
    chooseOffice();
    startProgram();
    ASSERT_TRUE(waitUntil([&] { return polled(); })) << diagnose();
    if (row.atStart) {
        // The program ran before; the fault is there when it starts again.
        controller.reset();
        row.inject(*this);
        receive(during);
        startProgram();
    } else {
        receive(during);
        row.inject(*this);
    }
    ASSERT_TRUE(controller->ready());

    // The program stays up and says what is wrong, and the fax waits for the fault to go.
    const auto sees = [&] {
        const std::string text = shown(row.where);
        return text == row.words;
    };
    if (row.meanwhile != Meanwhile::printsAnyway && sees())
        settle(400ms); // words the program shows anyway: the fault must have been met first
    ASSERT_TRUE(waitUntil(sees, 8s))
        << "shown: " << shown(row.where) << "\n"
        << diagnose() << "\nsign-in notice: " << shown(Shown::signInNotice)
        << "\nsign-in error: " << shown(Shown::signInError);
    // A cause on this computer is named under the error, and no other fault names one.
    const std::string cause = expectedCause(row.name, *this);
    if (!cause.empty())
        EXPECT_TRUE(waitUntil([&] { return controller->localCause() == cause; }, 8s))
            << "cause: " << controller->localCause().value_or("(none)");
    else
        EXPECT_FALSE(controller->localCause()) << *controller->localCause();
    if (row.meanwhile == Meanwhile::waits) {
        settle(400ms); // more polls meet the fault, down to the fax's own steps
        EXPECT_EQ(printedCount(during), 0) << diagnose();
    }
    EXPECT_TRUE(controller->ready());

    ASSERT_NO_FATAL_FAILURE(row.lift(*this));
    receive(after, 2);
    const int expected = row.meanwhile == Meanwhile::givenUp ? 0 : 1;
    ASSERT_TRUE(waitUntil(
        [&] { return printedCount(after) >= 1 && printedCount(during) >= expected; }, 30s))
        << diagnose() << "\nsign-in notice: " << shown(Shown::signInNotice)
        << "\nsign-in error: " << shown(Shown::signInError);

    // More polls, and a restart, print nothing again.
    settle(400ms);
    EXPECT_FALSE(controller->lastError()) << diagnose();
    EXPECT_FALSE(controller->localCause()) << "the cause went with the fault";
    controller.reset();
    startProgram();
    ASSERT_TRUE(waitUntil([&] { return polled(); })) << diagnose();
    settle(400ms);
    EXPECT_EQ(printedCount(old), 0);
    EXPECT_EQ(printedCount(during), expected) << diagnose();
    EXPECT_EQ(printedCount(after), 1) << diagnose();
    EXPECT_EQ(printers.jobFiles("office").size(), static_cast<std::size_t>(expected + 1));
}

TEST_P(FaultMatrixTest, TheProgramTellsTheUserAndPrintsEveryFaxOnceAfterwards) {
    const Row& row = GetParam();
    if (row.onSmallDisk) {
        if (const std::string why = mount.mountSmallDisk(); !why.empty()) {
            GTEST_SKIP() << "no small file system can be mounted here (" << why
                         << "); run as root through fault_matrix.sh";
        }
    }
    runRow(row);
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultMatrixTest, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
} // namespace telvora
