#pragma once

#include "api/http_client.h"
#include "api/inbox_api.h"
#include "api/proxy_sign_in.h"
#include "auth/auth_session.h"
#include "auth/keyring_connection.h"
#include "auth/oauth_client.h"
#include "auth/token_store.h"
#include "common/shared_completion.h"
#include "common/timestamp.h"
#include "config/environment.h"
#include "platform/folder_lock.h"
#include "platform/login_item.h"
#include "poller/auto_printer.h"
#include "poller/poll_schedule.h"
#include "poller/print_event.h"
#include "printing/fax_printer.h"
#include "printing/fax_stamper.h"
#include "printing/printer_info.h"
#include "settings/settings_store.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace telvora {

enum class SignInPhase { idle, waiting, failed };

// Everything the controller works with, given at construction so tests can replace the seams.
struct AppControllerDeps {
    AppEnvironment environment = AppEnvironment::prod;
    OAuthClientConfig oauthConfig = OAuthClientConfig::forEnvironment(AppEnvironment::prod);
    InboxApiConfig inboxConfig = InboxApiConfig::forEnvironment(AppEnvironment::prod);

    std::shared_ptr<FaxPrinter> printer;
    std::shared_ptr<const FaxStamper> stamper;
    std::shared_ptr<TokenStore> tokenStore;
    std::shared_ptr<LoginItem> loginItem;
    // A new plain HTTP client of the platform on every call.
    std::function<std::unique_ptr<HttpClient>()> httpClientFactory;
    // The proxy sign-in that those clients answer a proxy from; a new answer retries at once.
    std::shared_ptr<ProxySignIn> proxySignIn;
    // Opens an address in the default browser; answers whether it could.
    OpenUrl openUrl;
    // The system channel's requests to the host.
    std::function<QCoro::Task<void>()> showWindow;
    std::function<QCoro::Task<void>(QString title, QString body)> notify;
    // The per-user application-support directory, created when missing; throws when it cannot
    // be had.
    std::function<std::string()> supportDirectory;
    Clock clock = systemNow;

    std::chrono::milliseconds signInTimeout = std::chrono::seconds(600);
    std::chrono::milliseconds numbersPeriod = std::chrono::hours(6);
    // The poll timer's wait for a pace of the schedule; tests shrink it, the program does not.
    std::function<std::chrono::milliseconds(std::chrono::seconds)> pollDelay =
        [](std::chrono::seconds interval) { return std::chrono::milliseconds(interval); };
    // How soon a printer that could not be started after sign-in is tried again.
    std::chrono::milliseconds printerRetryDelay = std::chrono::seconds(30);
    // How soon the data folder's lock is tried again while another copy holds it; short, as a
    // copy that is ending hands over to a new start within seconds.
    std::chrono::milliseconds folderLockRetryDelay = std::chrono::seconds(2);
    // Starts watching the keyring while a stored sign-in cannot be read from it; calls the
    // function given whenever the keyring may have opened, until the object returned goes.
    std::function<std::unique_ptr<QObject>(std::function<void()>)> watchKeyring =
        [](std::function<void()> opened) {
            return std::make_unique<KeyringWatch>(std::move(opened));
        };
};

// The one object that owns the application's state and drives its lifecycle: settings, the
// signed-in session, the poll loop and the auto printer, the account details and the history.
// Screens read its state and call its operations; `changed` tells them to rebuild.
class AppController : public QObject {
    Q_OBJECT
public:
    static constexpr std::size_t historyLength = 20;
    static constexpr const char* connectFailed = "Could not reach Telvora. Retrying.";
    static constexpr const char* sessionExpiredNotice =
        "Your sign-in expired \u2014 sign in again to keep printing.";
    static constexpr const char* tokensNotRemoved =
        "The stored sign-in could not be removed from this computer: ";
    static constexpr const char* otherCopyPrinting =
        "Telvora Connect is already running for this user on this computer. This copy does not "
        "print while the other one runs.";
    // How long quitting waits for a fax already on its way to the printer: spooling a job takes
    // seconds, and a printing service that hangs must not hold the end for good.
    static constexpr std::chrono::seconds finishPrintingLimit{30};
    static constexpr const char* finishingPrint =
        "Sending a fax to the printer \u2014 Telvora Connect quits when it is done.";
    static constexpr const char* keyringLockedNotice =
        "Your keyring is locked. Telvora Connect goes on with your stored sign-in as soon as you "
        "unlock it.";
    static constexpr const char* keyringNotRunningNotice =
        "Your keyring is not running. Telvora Connect goes on with your stored sign-in as soon as "
        "it runs.";
    static constexpr const char* keyringStillLocked =
        "The keyring is still locked. Unlock it to go on with your stored sign-in.";

    explicit AppController(AppControllerDeps deps, QObject* parent = nullptr);
    ~AppController() override;

    // Operations of the screens, the tray menu and the system channel.
    QCoro::Task<void> init();
    QCoro::Task<void> signIn();
    void cancelSignIn();
    QCoro::Task<void> reopenBrowser();
    QCoro::Task<void> signOut();
    QCoro::Task<void> choosePrinter(PrinterInfo printer);
    QCoro::Task<void> setPaused(bool paused);
    QCoro::Task<void> setStampPages(bool value);
    QCoro::Task<void> setStartAtLogin(bool enabled);
    QCoro::Task<void> refreshPrinters();
    QCoro::Task<void> refreshReceivingNumbers();
    QCoro::Task<void> refreshLoginItem();
    void onSleep();
    void onWake();
    void onLock();
    void onUnlock();

    // State shown to the user.
    bool ready() const { return ready_; }
    bool signedIn() const { return signedIn_; }
    const AppSettings& settings() const { return settings_; }
    const std::string& status() const { return status_; }
    const std::optional<std::string>& lastError() const { return lastError_; }
    // What on this computer caused `lastError`, when the cause is local; shown under it.
    const std::optional<std::string>& localCause() const { return localCause_; }
    // Whether the program waits for the keyring to open before it reads the stored sign-in.
    bool waitingForKeyring() const { return keyringWatch_ != nullptr; }
    // Whether another copy holds the data folder, so that this one has not read the stored
    // sign-in nor asked the inbox: a sign-in here could end the other copy's.
    bool waitingForFolder() const { return otherCopyPrinting_ && !signedIn_; }
    const std::optional<Timestamp>& lastCheckedAt() const { return lastCheckedAt_; }
    bool printerMissing() const { return printerMissing_; }
    const std::vector<PrinterInfo>& printers() const { return printers_; }
    const std::vector<PrintEvent>& events() const { return events_; }
    const std::optional<std::string>& accountEmail() const { return accountEmail_; }
    const std::vector<std::string>& receivingNumbers() const { return receivingNumbers_; }
    bool numbersLoaded() const { return numbersLoaded_; }
    LoginItemStatus loginItemStatus() const { return loginItemStatus_; }
    SignInPhase signInPhase() const { return signInPhase_; }
    const std::optional<std::string>& signInError() const { return signInError_; }
    const std::optional<std::string>& signInNotice() const { return signInNotice_; }
    std::optional<std::string> accountLabel() const { return accountLabelFor(accountEmail_); }
    static std::optional<std::string> accountLabelFor(const std::optional<std::string>& email);

    // For tests and the host: whether the next poll is armed, and the poll loop's pace.
    bool pollArmed() const { return pollTimer_.isActive(); }
    // The pace the schedule chose at the last rescheduling; none while polling is off.
    std::optional<std::chrono::seconds> pollInterval() const { return pollInterval_; }
    bool signingIn() const { return signingIn_; }
    bool printing() const { return autoPrinter_ != nullptr; }
    // Finishes when the poll in flight, if any, has ended.
    QCoro::Task<void> waitForPoll() const;
    // From here on nothing new starts: no poll, download, claim or sign-in. Idempotent.
    void beginQuit();
    // Begins quitting and waits, at most `limit`, for the poll in flight: a fax already handed to
    // the printer is sent to its end and its outcome recorded. False when the limit passed first.
    QCoro::Task<bool> finishPrinting(std::chrono::milliseconds limit);
    bool quitting() const { return quitting_; }
    bool printInFlight() const { return autoPrinter_ && autoPrinter_->pollInFlight(); }
    // Starts a task without waiting for it: one of the actions above for a screen or the tray
    // menu, or the controller's own; a failure it lets through shows as `lastError`, never lost.
    void spawn(QCoro::Task<void> task);

signals:
    void changed();

private:
    struct Connection {
        std::shared_ptr<HttpClient> client;
        std::shared_ptr<AuthSession> session;
        void close() { client->close(); }
    };

    QCoro::Task<void> _openSession();
    QCoro::Task<void> _stopPoller();
    QCoro::Task<void> _startPrinter();
    void _reschedule(bool immediate = false);
    void _updateStatus(std::optional<std::chrono::seconds> interval);
    QCoro::Task<void> _tick();
    QCoro::Task<void> _sessionLost();
    // A new answer for the proxy: what it stopped is tried again now.
    void _proxyAnswered();
    // Deletes the stored tokens. Signing out or losing the session goes on whatever the protected
    // storage does; a delete that fails is answered with a notice for the user, as the tokens
    // may still be on this computer.
    QCoro::Task<std::optional<std::string>> _forgetTokens();
    void _startNumbers();
    void _log(PrintEvent event);
    void _changed() { emit changed(); }
    std::shared_ptr<Connection> _openConnection() const;
    std::shared_ptr<HttpInboxApi> _inboxApi(const Connection& connection) const;
    QCoro::Task<void> _saveSettings();
    // Sets the support folder and reads the settings there; throws when it cannot be had.
    QCoro::Task<void> _openSupportDir();
    // Starts the auto printer, or shows why it could not and arms a retry; true when it started.
    QCoro::Task<bool> _tryStartPrinter();
    QCoro::Task<void> _retryPrinter();
    // Asks the host to show the window; a host that cannot changes nothing that follows.
    QCoro::Task<void> _showWindow();
    // When the stored sign-in could not be read because the keyring is locked or not running:
    // says so and waits for the keyring; true then. Any other failure: false.
    // Takes the data folder's lock when it is free; false while another copy holds it, and then
    // this copy waits, shows why and tries again. A lock that cannot be used at all is left to
    // the start of printing, which names the cause.
    bool _holdFolder();
    // Reads the stored sign-in and goes on with it; the problem to show when it cannot be read.
    QCoro::Task<std::optional<std::string>> _resumeStoredSession();
    // Goes on as a start would once the other copy has let go of the folder.
    QCoro::Task<void> _takeOverFolder();
    bool _waitForKeyring(const std::exception_ptr& unread);
    // Reads the stored sign-in again; true when the session goes on with it. A keyring that is
    // still shut keeps the wait; a stored sign-in that cannot be read for another reason throws.
    QCoro::Task<bool> _readStoredSignIn();
    QCoro::Task<void> _keyringOpened();
    Timestamp _now() const { return deps_.clock(); }

    AppControllerDeps deps_;
    std::shared_ptr<PollSchedule> schedule_;

    std::optional<std::string> supportDir_;
    std::unique_ptr<SettingsStore> settingsStore_;
    std::shared_ptr<Connection> connection_;
    std::uint64_t generation_ = 0;
    std::shared_ptr<AutoPrinter> autoPrinter_;
    // Held from the first start of printing until the process ends.
    std::unique_ptr<FolderLock> folderLock_;
    bool otherCopyPrinting_ = false;
    bool quitting_ = false;
    QTimer pollTimer_;
    std::optional<std::chrono::seconds> pollInterval_;
    QTimer numbersTimer_;
    QTimer printerRetryTimer_;
    std::uint64_t numbersRequested_ = 0;
    std::uint64_t numbersApplied_ = 0;
    bool signingIn_ = false;
    // Counts the proxy's new answers, so a sign-in that the proxy stopped knows whether one came
    // while it ran.
    std::uint64_t proxyAnswers_ = 0;
    std::optional<SharedCompletion<>> cancelSignal_;
    std::optional<std::string> signInUrl_;

    bool ready_ = false;
    bool signedIn_ = false;
    AppSettings settings_;
    std::string status_ = "Starting\u2026";
    std::optional<std::string> lastError_;
    std::optional<std::string> localCause_;
    std::unique_ptr<QObject> keyringWatch_;
    std::optional<Timestamp> lastCheckedAt_;
    bool printerMissing_ = false;
    std::vector<PrinterInfo> printers_;
    std::vector<PrintEvent> events_;
    std::optional<std::string> accountEmail_;
    std::vector<std::string> receivingNumbers_;
    bool numbersLoaded_ = false;
    LoginItemStatus loginItemStatus_ = LoginItemStatus::unsupported;
    SignInPhase signInPhase_ = SignInPhase::idle;
    std::optional<std::string> signInError_;
    std::optional<std::string> signInNotice_;
};

} // namespace telvora
