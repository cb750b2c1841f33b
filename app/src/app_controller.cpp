/*
 * Drives the program from start-up to quit: it reads the stored session or runs the browser
 * sign-in, starts a printer for it and polls on a timer that is set again after each poll. The
 * work runs in coroutines that interleave at their co_awaits and share the members here. Two
 * checks keep outdated work from acting: raising generation_ makes a running poll stale, and
 * connection_ is replaced as a whole, so a coroutine can compare it with the copy it saved. init
 * comes first, because signIn does nothing without a connection.
 */
#include "app_controller.h"

#include "api/user_agent_client.h"
#include "common/race.h"
#include "config/user_agent.h"
#include "ledger/ledger_store.h"
#include "local_cause.h"

#include <QPointer>

#include <algorithm>
#include <cctype>

namespace telvora {

using namespace std::chrono;

namespace {
// Another copy of the program holds the data folder's lock.
class OtherCopyPrinting : public std::runtime_error {
public:
    OtherCopyPrinting() : std::runtime_error(AppController::otherCopyPrinting) {}
};
} // namespace

AppController::AppController(AppControllerDeps deps, QObject* parent)
    : QObject(parent), deps_(std::move(deps)),
      schedule_(std::make_shared<PollSchedule>(deps_.clock())) {
    // Fires once for each _reschedule, as the interval is worked out anew every time.
    pollTimer_.setSingleShot(true);
    connect(&pollTimer_, &QTimer::timeout, this, [this] { spawn(_tick()); });
    numbersTimer_.setSingleShot(false);
    connect(&numbersTimer_, &QTimer::timeout, this, [this] { spawn(refreshReceivingNumbers()); });
    printerRetryTimer_.setSingleShot(true);
    connect(&printerRetryTimer_, &QTimer::timeout, this, [this] { spawn(_retryPrinter()); });
    if (deps_.proxySignIn)
        connect(deps_.proxySignIn.get(), &ProxySignIn::answered, this,
                [this] { _proxyAnswered(); });
}

void AppController::_proxyAnswered() {
    // Counted before the early return, because signIn compares the count to learn whether an
    // answer came while it ran.
    ++proxyAnswers_;
    // A sign-in that runs tries again by itself when the proxy stopped it.
    if (quitting_ || signingIn_)
        return;
    if (signedIn_ && autoPrinter_) {
        _reschedule(true);
        spawn(refreshReceivingNumbers());
    } else if (signedIn_) {
        // Starting the timer at 0 ms replaces a longer retry delay that may be pending, so there
        // is still one retry, only sooner.
        printerRetryTimer_.start(0);
    } else if (signInPhase_ == SignInPhase::failed) {
        // Only a failed sign-in starts again. The idle phase also follows a cancelled one, and
        // that choice stands.
        spawn(signIn());
    }
}

AppController::~AppController() {
    // Polls still running see a new generation and drop their effects.
    ++generation_;
    if (connection_)
        connection_->close();
}

// Runs a coroutine that nobody awaits and puts its exception into lastError_, where it would
// otherwise be lost. The task and the pointer are parameters because those live in the coroutine's
// frame, while captures would end with the temporary lambda. The QPointer turns null once the
// controller is gone, so a late failure then writes nothing.
void AppController::spawn(QCoro::Task<void> task) {
    [](QPointer<AppController> self, QCoro::Task<void> running) -> QCoro::Task<void> {
        try {
            co_await std::move(running);
        } catch (const std::exception& e) {
            if (self) {
                self->lastError_ = std::string(e.what());
                self->localCause_ = localCauseOf(std::current_exception());
                self->_changed();
            }
        } catch (...) {
            if (self) {
                self->lastError_ = connectFailed;
                self->_changed();
            }
        }
    }(this, std::move(task));
}

// ---- start-up ----

QCoro::Task<void> AppController::init() {
    // A failure here does not stop start-up. When not even the folder's path can be had,
    // supportDir_ stays empty, _holdFolder lets start-up go on without a lock, and _startPrinter
    // tries to open the folder again.
    std::optional<std::string> problem;
    try {
        co_await _openSupportDir();
    } catch (const std::exception& e) {
        problem = "Telvora's data folder could not be opened: " + std::string(e.what());
    }
    co_await refreshPrinters();

    const bool holding = _holdFolder();
    if (holding) {
        // Awaited on a line of its own: GCC 12 mishandles a co_await inside an if condition.
        std::optional<std::string> unread = co_await _resumeStoredSession();
        if (unread)
            problem = std::move(unread);
    }
    try {
        loginItemStatus_ = co_await deps_.loginItem->status();
    } catch (const std::exception&) {
        // Start at login stays hidden; everything else works.
        loginItemStatus_ = LoginItemStatus::unsupported;
    }
    // Starting the printer may have set lastError_ already; that message is kept and this one
    // dropped.
    if (problem && !lastError_)
        lastError_ = problem;
    ready_ = true;
    _changed();

    // A copy without the folder opens neither window nor browser here; its retry timer leads to
    // _takeOverFolder. A keyring that is shut holds the browser back too, since the stored sign-in
    // may still prove good.
    if (holding && !signedIn_) {
        co_await _showWindow();
        if (!waitingForKeyring())
            spawn(signIn());
    }
}

// Tells whether start-up may go on, which is wider than holding the lock: the answer is also true
// when there is no folder yet or the lock itself fails, because _startPrinter takes the lock
// before it reads the ledger. Only a lock held by another copy gives false, and by then the
// notice, the status and the retry timer are set.
bool AppController::_holdFolder() {
    if (!supportDir_ || (folderLock_ && folderLock_->held()))
        return true;
    bool held = true;
    try {
        if (!folderLock_)
            folderLock_ = std::make_unique<FolderLock>(
                folderLockPath(*supportDir_, environmentName(deps_.environment)));
        held = folderLock_->tryAcquire();
    } catch (const FolderLockError&) {
        // Not a sign of another copy: starting to print fails on it and names the cause.
    }
    otherCopyPrinting_ = !held;
    if (!held) {
        signInNotice_ = otherCopyPrinting;
        _updateStatus(std::nullopt);
        // The window stays usable; this copy takes over once the other one has ended.
        printerRetryTimer_.start(duration_cast<milliseconds>(deps_.folderLockRetryDelay));
    }
    return held;
}

// Returns the words for a sign-in that could not be read. None means that it was read, was absent,
// or waits for the keyring, which _waitForKeyring announces through signInNotice_ instead.
QCoro::Task<std::optional<std::string>> AppController::_resumeStoredSession() {
    try {
        co_await _openSession();
    } catch (const std::exception& e) {
        // Protected storage that cannot be read: the program still comes up, signed out, and
        // waits for a keyring that is only locked or not running yet.
        signedIn_ = false;
        // The exception left _openSession before its own _reschedule, so without this call the
        // status would not show the signed-out state.
        _reschedule();
        if (!_waitForKeyring(std::current_exception()))
            co_return "Your sign-in could not be read: " + std::string(e.what());
    }
    co_return std::nullopt;
}

// Decides whether waiting can help, by rethrowing the stored exception to learn its type. A
// SecretStoreError whose reason is not `other` sets the notice and starts the watch, or keeps the
// one already running; everything else ends the watch and returns false, leaving the caller to
// report the failure.
bool AppController::_waitForKeyring(const std::exception_ptr& unread) {
    SecretStoreError::Reason reason = SecretStoreError::Reason::other;
    try {
        std::rethrow_exception(unread);
    } catch (const SecretStoreError& e) {
        reason = e.reason();
    } catch (...) {
    }
    if (reason == SecretStoreError::Reason::other) {
        keyringWatch_.reset();
        return false;
    }
    signInNotice_ =
        reason == SecretStoreError::Reason::locked ? keyringLockedNotice : keyringNotRunningNotice;
    // The watch's call comes back through the event loop: reading the sign-in ends the watch.
    if (!keyringWatch_)
        keyringWatch_ = deps_.watchKeyring(
            [this] { QTimer::singleShot(0, this, [this] { spawn(_keyringOpened()); }); });
    return true;
}

// Reads the session again after a keyring was found shut. False means either that the keyring is
// still shut or that it holds no sign-in; callers tell the two apart with waitingForKeyring(). A
// failure that waiting cannot cure is thrown on.
QCoro::Task<bool> AppController::_readStoredSignIn() {
    std::exception_ptr unread;
    try {
        co_await _openSession();
    } catch (...) {
        unread = std::current_exception();
    }
    if (unread) {
        signedIn_ = false;
        _reschedule();
        if (!_waitForKeyring(unread)) {
            signInNotice_.reset();
            std::rethrow_exception(unread);
        }
        co_return false;
    }
    keyringWatch_.reset();
    signInNotice_.reset();
    if (signedIn_) {
        signInPhase_ = SignInPhase::idle;
        signInError_.reset();
    }
    co_return signedIn_;
}

QCoro::Task<void> AppController::_keyringOpened() {
    // This call was queued on the event loop, so by now the wait may be over or a sign-in may be
    // running.
    if (!waitingForKeyring() || signedIn_ || signingIn_)
        co_return;
    // Keeps signIn out while the stored sign-in is read. It is cleared before the call of signIn
    // below, which would otherwise return at once.
    signingIn_ = true;
    bool resumed = false;
    bool unreadable = false;
    try {
        resumed = co_await _readStoredSignIn();
    } catch (const std::exception& e) {
        unreadable = true;
        signInPhase_ = SignInPhase::failed;
        signInError_ = "Your sign-in could not be read: " + std::string(e.what());
    }
    signingIn_ = false;
    _changed();
    // Open but holding no sign-in: the user signs in in the browser, as at any first start.
    if (!resumed && !unreadable && !waitingForKeyring())
        co_await signIn();
}

QCoro::Task<void> AppController::_openSupportDir() {
    const std::string dir = deps_.supportDirectory();
    // Set before the settings are read: if reading them fails, the folder still counts as
    // available for the lock and the ledger.
    supportDir_ = dir;
    settingsStore_ = std::make_unique<SettingsStore>(dir + "/settings.json");
    AppSettings stored = co_await settingsStore_->load();
    // A folder that could only be had later does not undo what the user chose meanwhile.
    if (settings_ == AppSettings())
        settings_ = std::move(stored);
}

QCoro::Task<void> AppController::_showWindow() {
    try {
        co_await deps_.showWindow();
    } catch (const std::exception&) {
        // A host that cannot show the window changes nothing that follows.
    }
}

// The OAuth client and the session share one HTTP client, so closing that client ends their
// requests as well. A new set is built for each session, as QtHttpClient refuses requests once it
// is closed.
std::shared_ptr<AppController::Connection> AppController::_openConnection() const {
    auto connection = std::make_shared<Connection>();
    connection->client =
        std::make_shared<UserAgentClient>(deps_.httpClientFactory(), desktopUserAgent());
    auto oauth = std::make_shared<OAuthClient>(deps_.oauthConfig, connection->client);
    connection->session = std::make_shared<AuthSession>(
        deps_.environment, std::move(oauth), deps_.tokenStore, deps_.clock, deps_.signInTimeout);
    return connection;
}

// Takes the connection as an argument instead of reading connection_, so a caller that has waited
// keeps the one it started with.
std::shared_ptr<HttpInboxApi> AppController::_inboxApi(const Connection& connection) const {
    return std::make_shared<HttpInboxApi>(deps_.inboxConfig, connection.client, connection.session);
}

// The order matters. _stopPoller supplies the new connection that is then asked for a session, and
// the printer starts before _reschedule because _tick does nothing without one.
QCoro::Task<void> AppController::_openSession() {
    if (quitting_)
        co_return;
    co_await _stopPoller();
    signedIn_ = co_await connection_->session->hasSession();
    schedule_->resetInbox(_now());
    if (signedIn_)
        co_await _tryStartPrinter();
    _reschedule(true);
    if (signedIn_)
        _startNumbers();
}

// Ends one session's work and also opens the connection for the next. Everything up to the new
// connection happens without a co_await, so no other coroutine sees the members half changed.
QCoro::Task<void> AppController::_stopPoller() {
    ++generation_;
    pollTimer_.stop();
    numbersTimer_.stop();
    printerRetryTimer_.stop();
    receivingNumbers_.clear();
    numbersLoaded_ = false;
    accountEmail_.reset();
    // Taken out of the member so that _tick finds no printer, yet kept alive here until its poll
    // has ended.
    const std::shared_ptr<AutoPrinter> previous = std::exchange(autoPrinter_, nullptr);
    printerMissing_ = false;
    if (connection_)
        connection_->close();
    connection_ = _openConnection();
    // The old poll has to end before a new printer loads the ledger from disk; an entry it saved
    // later would be missing from the new printer's copy.
    if (previous && previous->pollInFlight())
        co_await previous->waitForPoll();
}

// Builds the printer step by step and puts it into autoPrinter_ last, so a failure on the way
// leaves nothing half started for _tick to use.
QCoro::Task<void> AppController::_startPrinter() {
    // A sign-out or new sign-in during the waits below replaces connection_; the last step
    // compares it with this copy.
    const std::shared_ptr<Connection> connection = connection_;
    const std::optional<std::string> userId = co_await connection->session->userId();
    if (!supportDir_)
        co_await _openSupportDir();
    const std::string environment = environmentName(deps_.environment);
    // Before the ledger is read: only the holder of the folder's lock reads, recovers and prints.
    if (!folderLock_)
        folderLock_ = std::make_unique<FolderLock>(folderLockPath(*supportDir_, environment));
    if (!folderLock_->tryAcquire())
        throw OtherCopyPrinting();
    auto store = std::make_shared<LedgerStore>(ledgerFilePath(*supportDir_, environment));

    // Refilled from the ledger below, so a printer started again does not list its history twice.
    events_.clear();
    LedgerLoad load = co_await store->load();
    if (load.rebuilt) {
        _log(PrintEvent::of(PrintEventKind::cacheRebuilt, _now()));
    }
    // Ties the ledger to one user in one environment. For an environment named "test" and no user
    // id, the digest is taken of "test|unknown".
    const std::string identity = identityDigest(environment + "|" + userId.value_or("unknown"));
    if (load.ledger.adopt(identity))
        co_await store->save(load.ledger);

    AutoPrinter::Collaborators c;
    c.api = _inboxApi(*connection);
    c.printer = deps_.printer;
    // The lambda shares ownership of the store, which would otherwise end with this function.
    c.saveLedger = [store](const PrintLedger& ledger) { return store->save(ledger); };
    c.schedule = schedule_;
    c.stamper = deps_.stamper;
    // Settings are read through callbacks at the moment of use, so a change counts without
    // starting the printer again.
    c.stampEnabled = [this] { return settings_.stampPages; };
    c.currentPrinterId = [this] { return settings_.printerId; };
    c.onEvent = [this](const PrintEvent& event) { _log(event); };
    c.onMissingChanged = [this](bool missing) {
        printerMissing_ = missing;
        _updateStatus(std::nullopt);
        _changed();
    };
    c.clock = deps_.clock;
    auto printer = std::make_shared<AutoPrinter>(std::move(c), std::move(load.ledger));
    // Runs before the history is appended: events logged during recovery go in at the front
    // through _log, and the ledger's prints follow behind them.
    co_await printer->recover();

    for (const LedgerEntry& entry : printer->ledger().printedHistory()) {
        // The dereference relies on printedHistory() giving only entries that have a print time.
        PrintEvent printed =
            PrintEvent::of(PrintEventKind::printed, *entry.printedAt, entry.pageCount);
        printed.fromNumber = entry.fromNumber;
        events_.push_back(printed);
    }
    // Cuts at the back, the same end from which _log drops events.
    if (events_.size() > historyLength)
        events_.resize(historyLength);
    // Only a session that was replaced meanwhile discards this start-up: a printer chosen or a
    // pause while it ran made the polls of that moment stale, not the session's printer.
    if (connection_ == connection)
        autoPrinter_ = printer;
}

// Turns the result of a start into a bool and, on failure, a retry timer, with a separate delay
// for a folder held by another copy. True does not prove that autoPrinter_ is set: a start whose
// connection was replaced meanwhile also ends without an error.
QCoro::Task<bool> AppController::_tryStartPrinter() {
    std::optional<std::string> failure;
    bool otherCopy = false;
    std::exception_ptr cause;
    try {
        co_await _startPrinter();
    } catch (const OtherCopyPrinting&) {
        // Caught ahead of std::exception, from which this type derives: another copy at work is a
        // status, not an error with a cause.
        otherCopy = true;
    } catch (const std::exception& e) {
        failure = e.what();
        cause = std::current_exception();
    }
    otherCopyPrinting_ = otherCopy;
    if (otherCopy) {
        // The window stays usable; this copy takes over once the other one has ended.
        printerRetryTimer_.start(duration_cast<milliseconds>(deps_.folderLockRetryDelay));
        co_return false;
    }
    if (!failure)
        co_return true;
    // Signed in but not printing would never poll: show why and try again soon.
    lastError_ = "Could not start printing: " + *failure;
    localCause_ = localCauseOf(cause);
    printerRetryTimer_.start(duration_cast<milliseconds>(deps_.printerRetryDelay));
    co_return false;
}

// Reached from the retry timer and from signIn. Once the lock is had, the session is read from
// storage afresh, since the other copy may have changed the stored sign-in meanwhile.
QCoro::Task<void> AppController::_takeOverFolder() {
    // On false, _holdFolder has set the retry timer again, so the attempts go on until the other
    // copy lets go.
    if (!_holdFolder()) {
        _changed();
        co_return;
    }
    signInNotice_.reset();
    std::optional<std::string> unread = co_await _resumeStoredSession();
    if (unread)
        lastError_ = std::move(unread);
    _changed();
}

QCoro::Task<void> AppController::_retryPrinter() {
    if (quitting_)
        co_return;
    if (waitingForFolder()) {
        co_await _takeOverFolder();
        co_return;
    }
    if (!signedIn_ || autoPrinter_)
        co_return;
    // Awaited on a line of its own: GCC 12 mishandles a co_await inside an if condition.
    const bool started = co_await _tryStartPrinter();
    if (started) {
        lastError_.reset();
        localCause_.reset();
        _reschedule(true);
    }
    _changed();
}

void AppController::_log(PrintEvent event) {
    // The newest event stands first. Each call adds one, so removing one from the back keeps the
    // limit.
    events_.insert(events_.begin(), std::move(event));
    if (events_.size() > historyLength)
        events_.pop_back();
    _changed();
}

// ---- poll loop ----

void AppController::_reschedule(bool immediate) {
    // The poll timer is started only in this function, and stopping it first means that several
    // calls in a row still leave one pending poll.
    pollTimer_.stop();
    if (quitting_) {
        _updateStatus(std::nullopt);
        return;
    }
    const auto interval = schedule_->nextInterval(_now(), settings_.printerId.has_value(),
                                                  settings_.paused, signedIn_);
    pollInterval_ = interval;
    _updateStatus(interval);
    // No interval means no polling in this state, and the timer stays stopped until a change calls
    // _reschedule again. That holds for an immediate call too, which shortens the delay but does
    // not force a poll.
    if (!interval)
        return;
    pollTimer_.start(immediate ? milliseconds(0) : deps_.pollDelay(*interval));
}

// The first state that applies wins, so the order is the priority: signed in, paused and without a
// printer gives "Choose a printer", not "Paused". The interval serves only to tell idle from busy.
void AppController::_updateStatus(std::optional<seconds> interval) {
    if (quitting_)
        status_ = printInFlight() ? finishingPrint : "Quitting\u2026";
    else if (otherCopyPrinting_)
        status_ = otherCopyPrinting;
    else if (!signedIn_)
        status_ = "Signed out";
    else if (!settings_.printerId)
        status_ = "Choose a printer";
    else if (printerMissing_)
        status_ = "Printer not found \u2014 choose a printer";
    else if (settings_.paused)
        status_ = "Paused";
    else if (interval == PollSchedule::idleInterval)
        status_ = "\u2705 Connected (idle)";
    else
        status_ = "\u2705 Connected";
}

QCoro::Task<void> AppController::_tick() {
    // The local copy keeps the printer alive while the poll runs, as _stopPoller may clear the
    // member meanwhile.
    const std::shared_ptr<AutoPrinter> printer = autoPrinter_;
    if (!printer || quitting_)
        co_return;
    // Saved before the poll. The printer compares it during its work through the callback, and
    // this function does so once more afterwards.
    const std::uint64_t generation = generation_;
    // The handlers only note what happened. Acting comes later, because co_await is not allowed
    // inside a catch block and because a stale poll must be dropped whatever its outcome.
    enum class Outcome { done, sessionLost, apiError, otherError } outcome = Outcome::done;
    std::string message;
    std::exception_ptr failure;
    try {
        co_await printer->poll([this, generation] { return generation_ == generation; });
    } catch (const SignInRequired&) {
        outcome = Outcome::sessionLost;
    } catch (const ApiException& e) {
        outcome = Outcome::apiError;
        message = e.what();
    } catch (const ProxyError& e) {
        // The proxy's own words, not a failure to reach Telvora.
        outcome = Outcome::apiError;
        message = e.what();
    } catch (...) {
        outcome = Outcome::otherError;
        failure = std::current_exception();
    }
    // Whoever raised the generation also sees to the timer, so a stale poll leaves the timer, the
    // errors and the time of the last check alone.
    if (generation_ != generation)
        co_return;
    switch (outcome) {
    case Outcome::sessionLost:
        co_await _sessionLost();
        co_return;
    case Outcome::done:
        lastError_.reset();
        localCause_.reset();
        lastCheckedAt_ = _now();
        break;
    case Outcome::apiError:
        lastError_ = message;
        localCause_.reset();
        break;
    case Outcome::otherError:
        lastError_ = connectFailed;
        localCause_ = localCauseOf(failure);
        break;
    }
    _reschedule();
    _changed();
}

// Returns the problem as text instead of throwing, so the callers still finish signing out when
// storage refuses. They run _stopPoller first, which closes the old connection and supplies the
// new one used here.
QCoro::Task<std::optional<std::string>> AppController::_forgetTokens() {
    std::optional<std::string> problem;
    try {
        co_await connection_->session->signOut();
    } catch (const std::exception& e) {
        problem = tokensNotRemoved + std::string(e.what());
    }
    co_return problem;
}

// Clears the session before the window and the notification are awaited, so the signed-out state
// shows even while the host is slow to answer.
QCoro::Task<void> AppController::_sessionLost() {
    co_await _stopPoller();
    const std::optional<std::string> notRemoved = co_await _forgetTokens();
    signedIn_ = false;
    lastError_.reset();
    localCause_.reset();
    signInNotice_ = sessionExpiredNotice;
    if (notRemoved)
        *signInNotice_ += " " + *notRemoved;
    _reschedule();
    _changed();
    co_await _showWindow();
    try {
        co_await deps_.notify(QStringLiteral("Telvora Connect stopped printing"),
                              QString::fromUtf8(sessionExpiredNotice));
    } catch (const std::exception&) {
        // The host's answer does not change what happens next: a new sign-in.
    }
    // Not awaited, since the poll or refresh that noticed the loss would otherwise last as long as
    // the user's sign-in.
    spawn(signIn());
}

void AppController::onSleep() {
    // The schedule has to learn of the change first, because _reschedule asks it for the interval.
    // The same order holds in the three handlers below.
    schedule_->onSleep();
    _reschedule();
}

void AppController::onWake() {
    schedule_->onWake(_now());
    schedule_->resetInbox(_now());
    _reschedule(true);
    spawn(refreshReceivingNumbers());
}

void AppController::onLock() {
    schedule_->onLock();
    _reschedule();
}

void AppController::onUnlock() {
    schedule_->onUnlock(_now());
    _reschedule(true);
}

// Can be called again without effect, which finishPrinting relies on when quitting has already
// begun.
void AppController::beginQuit() {
    if (quitting_)
        return;
    // Set ahead of the cancelling and closing below, so that coroutines woken by them already see
    // the program quitting.
    quitting_ = true;
    // A poll in flight sees a new generation: it downloads, stamps and claims nothing more, while
    // a document already handed to the printer still has its outcome recorded.
    ++generation_;
    pollTimer_.stop();
    numbersTimer_.stop();
    printerRetryTimer_.stop();
    keyringWatch_.reset();
    cancelSignIn();
    // Requests on their way end now instead of at their time limits.
    if (connection_)
        connection_->close();
    _updateStatus(std::nullopt);
    _changed();
}

// Waits for the poll in flight or for the limit, whichever comes first. False means the limit came
// first; the poll is not stopped by that.
QCoro::Task<bool> AppController::finishPrinting(milliseconds limit) {
    beginQuit();
    const std::shared_ptr<AutoPrinter> printer = autoPrinter_;
    if (!printer || !printer->pollInFlight())
        co_return true;
    SharedCompletion<bool> deadline;
    // The timer holds its own copy of the completion, as it may fire after the poll has won and
    // this coroutine has ended.
    QTimer::singleShot(limit, this, [deadline]() mutable {
        if (!deadline.isFinished())
            deadline.succeed(false);
    });
    // As in spawn, the printer is a parameter and not a capture, so it lives as long as the inner
    // coroutine.
    const bool finished = co_await firstOf(
        completionOf([](std::shared_ptr<AutoPrinter> printer) -> QCoro::Task<bool> {
            co_await printer->waitForPoll();
            co_return true;
        }(printer)),
        deadline);
    _updateStatus(std::nullopt);
    _changed();
    co_return finished;
}

QCoro::Task<void> AppController::waitForPoll() const {
    if (const std::shared_ptr<AutoPrinter> printer = autoPrinter_)
        co_await printer->waitForPoll();
}

// ---- sign-in and account ----

QCoro::Task<void> AppController::signIn() {
    if (!connection_ || signingIn_ || quitting_)
        co_return;
    // Signing in here would replace the sign-in of the copy that prints; the stored one is read
    // once this copy holds the folder.
    if (waitingForFolder()) {
        co_await _takeOverFolder();
        co_return;
    }
    // Every way out below has to clear this flag; left set, it would turn later calls of signIn
    // and _keyringOpened into no-ops.
    signingIn_ = true;
    if (waitingForKeyring()) {
        // A stored sign-in that the keyring kept shut is read again before the browser opens.
        std::optional<std::string> unreadable;
        bool resumed = false;
        try {
            resumed = co_await _readStoredSignIn();
        } catch (const std::exception& e) {
            unreadable = "Your sign-in could not be read: " + std::string(e.what());
        }
        // Only a keyring that is open and holds no sign-in leads on to the browser. Being resumed
        // ends the attempt as a success, the other two cases as a failure with its reason.
        if (resumed || waitingForKeyring() || unreadable) {
            if (!resumed) {
                signInPhase_ = SignInPhase::failed;
                signInError_ = unreadable.value_or(keyringStillLocked);
            }
            signingIn_ = false;
            _changed();
            co_return;
        }
    }
    signInPhase_ = SignInPhase::waiting;
    signInError_.reset();
    lastError_.reset();
    localCause_.reset();
    // Each attempt gets a new signal, because one finished by an earlier cancel would end this
    // attempt too.
    cancelSignal_ = SharedCompletion<>();
    const std::uint64_t proxyAnswers = proxyAnswers_;
    bool proxyStopped = false;
    _changed();

    try {
        const std::shared_ptr<Connection> connection = connection_;
        co_await connection->session->signIn(deps_.openUrl, *cancelSignal_,
                                             [this](const std::string& url) { signInUrl_ = url; });
        // This also closes the connection that signed in. The session of the new one is built on
        // the same token store, which is how the sign-in carries over.
        co_await _stopPoller();
        signedIn_ = true;
        signInPhase_ = SignInPhase::idle;
        signInNotice_.reset();
        schedule_->resetInbox(_now());
        // The sign-in stands even when printing cannot start yet; it is tried again soon.
        co_await _tryStartPrinter();
        _reschedule(true);
        co_await _showWindow();
        _startNumbers();
    } catch (const SignInCancelled&) {
        signInPhase_ = SignInPhase::idle;
    } catch (const SignInRequired& e) {
        signInPhase_ = SignInPhase::failed;
        signInError_ = e.what();
    } catch (const ProxyError& e) {
        signInPhase_ = SignInPhase::failed;
        signInError_ = "Sign-in failed: " + std::string(e.what());
        proxyStopped = true;
    } catch (const std::exception& e) {
        signInPhase_ = SignInPhase::failed;
        signInError_ = "Sign-in failed: " + std::string(e.what());
    }
    signingIn_ = false;
    signInUrl_.reset();
    cancelSignal_.reset();
    _changed();
    // An answer that came during the attempt was left to this line by _proxyAnswered. If the count
    // was 2 at the start and is 3 now, the sign-in runs again; if it is still 2, the failure stays
    // until an answer arrives.
    if (proxyStopped && proxyAnswers_ != proxyAnswers && !quitting_)
        spawn(signIn());
}

void AppController::cancelSignIn() {
    // The signal exists only while a sign-in runs. A second call finds it finished and does
    // nothing.
    if (cancelSignal_ && !cancelSignal_->isFinished())
        cancelSignal_->succeed();
}

QCoro::Task<void> AppController::reopenBrowser() {
    if (!signInUrl_)
        co_return;
    // Copied because signIn may reset the member while the browser is being opened.
    const std::string url = *signInUrl_;
    co_await deps_.openUrl(url);
}

QCoro::Task<void> AppController::signOut() {
    signInNotice_.reset();
    co_await _stopPoller();
    // Holds the words about tokens that could not be removed, or none after a sign-out that
    // succeeded.
    signInNotice_ = co_await _forgetTokens();
    signedIn_ = false;
    _reschedule();
    _changed();
}

void AppController::_startNumbers() {
    // Callers arrive here after waiting, and quitting may have begun meanwhile; starting the timer
    // then would undo the stop in beginQuit.
    if (quitting_)
        return;
    spawn(refreshReceivingNumbers());
    numbersTimer_.start(duration_cast<milliseconds>(deps_.numbersPeriod));
}

QCoro::Task<void> AppController::refreshReceivingNumbers() {
    if (!connection_ || !signedIn_)
        co_return;
    // Answers may arrive out of order. If request 4 has been applied when the answer to request 3
    // comes, 4 >= 3 holds and the older answer is dropped.
    const std::uint64_t sequence = ++numbersRequested_;
    const std::shared_ptr<Connection> connection = connection_;
    const std::shared_ptr<HttpInboxApi> api = _inboxApi(*connection);
    bool lost = false;
    try {
        const ReceivingInfo info = co_await api->receivingInfo();
        if (connection_ != connection || numbersApplied_ >= sequence)
            co_return;
        numbersApplied_ = sequence;
        receivingNumbers_ = info.numbers;
        // An answer without an address leaves the known one in place.
        if (info.email)
            accountEmail_ = info.email;
        numbersLoaded_ = true;
        _changed();
    } catch (const SignInRequired&) {
        // A failure on a connection that has been replaced must not sign out the session that
        // followed it.
        lost = connection_ == connection;
    } catch (const std::exception&) {
        // The numbers shown stay as they were until the next refresh.
    }
    if (lost)
        co_await _sessionLost();
}

std::optional<std::string> AppController::accountLabelFor(const std::optional<std::string>& email) {
    if (!email || email->empty())
        return std::nullopt;
    static const std::string relay = "@privaterelay.appleid.com";
    std::string lower = *email;
    // std::tolower is undefined for negative values, which a plain char may hold for bytes above
    // 127, hence the unsigned parameter.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // The length is checked first because the subtraction is unsigned: with a suffix of 25
    // characters and an address of 10 it would wrap round to a huge position, and compare would
    // throw.
    if (lower.size() >= relay.size() &&
        lower.compare(lower.size() - relay.size(), relay.size(), relay) == 0)
        return std::string("Apple ID (email hidden)");
    // Returned in its original letter case; the lowered copy serves the comparison only.
    return email;
}

// ---- settings ----

QCoro::Task<void> AppController::_saveSettings() {
    // A setting that cannot be written still holds for this run; the user is told, and the
    // poll schedule goes on as the new setting asks.
    if (!settingsStore_) {
        lastError_ = "Your settings could not be saved: Telvora's data folder is not available.";
        co_return;
    }
    try {
        co_await settingsStore_->save(settings_);
    } catch (const std::exception& e) {
        lastError_ = "Your settings could not be saved: " + std::string(e.what());
        localCause_ = localCauseOf(std::current_exception());
    }
}

QCoro::Task<void> AppController::choosePrinter(PrinterInfo printer) {
    // Raised before the save waits, so a poll running for the earlier printer is stale at once.
    // That poll then skips its own _reschedule, which is why the one below is needed.
    ++generation_;
    settings_.printerId = printer.id;
    settings_.printerName = printer.name;
    co_await _saveSettings();
    schedule_->forgetFullList();
    _reschedule(true);
    _changed();
}

QCoro::Task<void> AppController::setPaused(bool paused) {
    ++generation_;
    settings_.paused = paused;
    co_await _saveSettings();
    if (!paused)
        schedule_->onWake(_now());
    // Resuming polls at once, while pausing hands the new flag to the schedule, which decides
    // whether polls go on.
    _reschedule(!paused);
    _changed();
}

// Needs no new generation and no _reschedule, as the printer reads this setting through its
// callback.
QCoro::Task<void> AppController::setStampPages(bool value) {
    settings_.stampPages = value;
    co_await _saveSettings();
    _changed();
}

QCoro::Task<void> AppController::setStartAtLogin(bool enabled) {
    loginItemStatus_ = co_await deps_.loginItem->setEnabled(enabled);
    _changed();
    // Switching on counts only once the system reports it enabled; otherwise nothing is recorded.
    // Switching off is recorded whatever status comes back.
    if (enabled && loginItemStatus_ != LoginItemStatus::enabled)
        co_return;
    settings_.loginItemDefaulted = true;
    co_await _saveSettings();
    _changed();
}

QCoro::Task<void> AppController::refreshPrinters() {
    try {
        printers_ = co_await deps_.printer->listPrinters();
    } catch (const std::exception&) {
        // A list that cannot be read shows as empty instead of outdated, and the chosen printer
        // stays in the settings.
        printers_.clear();
    }
    _changed();
}

QCoro::Task<void> AppController::refreshLoginItem() {
    // Unlike in init, a failure is not caught here and goes to the caller, with the last known
    // status kept.
    const LoginItemStatus now = co_await deps_.loginItem->status();
    if (now != loginItemStatus_) {
        loginItemStatus_ = now;
        _changed();
    }
}

} // namespace telvora
