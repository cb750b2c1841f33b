// The program's engine room without a window, for the kill -9 soak: the real controller with the
// program's own printer access, stamper, ledger and settings stores, sign-in and inbox client,
// pointed at the cloud simulator. Only what needs a desktop stands in: the keyring is a file in
// the run's folder, the browser follows the sign-in page's redirect, the host ignores requests to
// show the window, and the poll timer's paces are shrunk (30 seconds become 150 ms). The time
// limits of the fax service's requests (4 s, downloads 8 s) and of the printing service's calls
// (4 s) shrink too, so that the soak's silent services cost seconds, not minutes, each.
//
// It tells the soak where it stands, one line at a time on standard output, flushed at once so
// that a kill a moment later finds the line already sent:
//   MARK <step>   a step begins: unread, list, detail, download, stamp, job (an empty job is
//                 created), document (its document is sent), history (a printer's job
//                 history is read)
//   JOB <outcome> the printing service answered a document
//   CANCEL <id>   a job left without its document is withdrawn
//   HISTORY read|unreadable  what asking the job history gave
//   EVENT <kind>  a history entry other than a print appeared
//   POLLED        a poll ended with the inbox checked
//   ERROR <text>  the controller shows an error
//   NO ERROR      the error shown before is gone
//   SIGN-IN waiting|failed <text>|idle  the sign-in screen: waiting for the browser, its
//                 failure shown, or nothing asked of the user
//   STATE <text>  the status line changed (for reading the log)
//   READY         the controller has started
//   CHOSEN <id>   the printer was chosen as asked
//
// It takes one request a line on standard input, as a user at the window would make it:
//   choose <printer id>   choose another printer
//   sign-in               press "Sign in" after a sign-in failed
//   reopen                open the sign-in page in the browser again
//
// telvora-soak-program <support dir> <service address> <token file>

#include "api/qt_http_client.h"
#include "app_controller.h"
#include "auth/token_store.h"
#include "common/atomic_file.h"
#include "common/json.h"
#include "printing/page_stamp.h"
#include "printing/printing_package_printer.h"
#include "printing/printing_rasterizer.h"
#include "support/scripted_browser.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <array>
#include <cstdio>
#include <map>
#include <unistd.h>

namespace telvora::soak {
namespace {

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// The protected storage as a file of the run, written whole through a rename as the ledger is,
// so that a kill leaves the stored sign-in usable.
class FileSecretStore final : public SecretStore {
public:
    explicit FileSecretStore(std::string path) : path_(std::move(path)) {}

    QCoro::Task<std::optional<std::string>> read(std::string key) override {
        const Json values = load();
        const auto found = values.find(key);
        if (found == values.end() || !found->is_string())
            co_return std::nullopt;
        co_return found->get<std::string>();
    }
    QCoro::Task<void> write(std::string key, std::string value) override {
        Json values = load();
        values[key] = value;
        writeFileAtomically(path_, dumpCompact(values));
        co_return;
    }
    QCoro::Task<void> remove(std::string key) override {
        Json values = load();
        values.erase(key);
        writeFileAtomically(path_, dumpCompact(values));
        co_return;
    }

private:
    Json load() const {
        const auto text = readWholeFile(path_);
        if (!text)
            return Json::object();
        Json values = parseJson(*text);
        if (!values.is_object())
            throw SecretStoreError("the soak's token file is damaged");
        return values;
    }

    std::string path_;
};

// The steps of the program's own requests, by address.
std::string requestStep(const HttpRequest& request) {
    const std::string path = request.url.path().toStdString();
    if (path == "/v1/inbox/unread")
        return "unread";
    if (path == "/v1/inbox")
        return "list";
    if (path == "/v1/inbox/numbers")
        return "numbers";
    if (path.rfind("/v1/inbox/", 0) == 0)
        return "detail";
    if (path.rfind("/download/", 0) == 0)
        return "download";
    return "sign-in";
}

// The platform's HTTP client, telling each request's step before it is sent.
class MarkingHttpClient final : public HttpClient {
public:
    QCoro::Task<HttpResponse> send(HttpRequest request) override {
        say("MARK " + requestStep(request));
        return real_.send(std::move(request));
    }
    void close() override { real_.close(); }

private:
    QtHttpClient real_;
};

class MarkingPrinter final : public FaxPrinter {
public:
    QCoro::Task<std::vector<PrinterInfo>> listPrinters() override { return real_.listPrinters(); }
    QCoro::Task<bool> isAvailable(std::string id) override { return real_.isAvailable(id); }
    QCoro::Task<JobStart> createJob(std::string id, std::string jobName) override {
        say("MARK job");
        return real_.createJob(std::move(id), std::move(jobName));
    }
    QCoro::Task<PrintOutcome> sendDocument(std::string id, int jobId, QByteArray pdf,
                                           std::string documentName) override {
        say("MARK document");
        const PrintOutcome outcome = co_await real_.sendDocument(
            std::move(id), jobId, std::move(pdf), std::move(documentName));
        static const std::map<PrintOutcome, std::string> names{
            {PrintOutcome::printed, "printed"},
            {PrintOutcome::failed, "failed"},
            {PrintOutcome::printerMissing, "printerMissing"},
            {PrintOutcome::unconfirmed, "unconfirmed"}};
        say("JOB " + names.at(outcome));
        co_return outcome;
    }
    QCoro::Task<void> checkDocument(QByteArray pdf) override {
        return real_.checkDocument(std::move(pdf));
    }
    QCoro::Task<bool> cancelJob(std::string id, int jobId) override {
        say("CANCEL " + std::to_string(jobId));
        return real_.cancelJob(std::move(id), jobId);
    }
    QCoro::Task<std::optional<std::vector<KeptJob>>> keptJobs(std::string id) override {
        say("MARK history");
        std::optional<std::vector<KeptJob>> jobs = co_await real_.keptJobs(std::move(id));
        say(jobs ? "HISTORY read" : "HISTORY unreadable");
        co_return jobs;
    }

private:
    PrintingPackagePrinter real_{std::chrono::seconds(4)};
};

class MarkingStamper final : public FaxStamper {
public:
    QCoro::Task<QByteArray> stamp(QByteArray pdf, std::optional<int> pageCount,
                                  std::optional<std::string> fromNumber,
                                  std::optional<Timestamp> receivedAt) const override {
        say("MARK stamp");
        return real_.stamp(std::move(pdf), pageCount, std::move(fromNumber), receivedAt);
    }

private:
    PageStamper real_{std::make_shared<PrintingRasterizer>()};
};

class NoLoginItem final : public LoginItem {
public:
    QCoro::Task<LoginItemStatus> status() override { co_return LoginItemStatus::unsupported; }
    QCoro::Task<LoginItemStatus> setEnabled(bool) override {
        co_return LoginItemStatus::unsupported;
    }
};

QCoro::Task<void> nothing() {
    co_return;
}

// Tells each history entry as it appears. The history holds the newest entries first, at most
// a screenful, and is refilled from the ledger's printed entries when printing starts: the entries
// new since the last look are those in front of where the last look's newest one now stands.
// Printed entries are left to the printer's own record.
class EventTeller {
public:
    void update(const std::vector<PrintEvent>& events) {
        const std::size_t fresh = _freshCount(events);
        for (std::size_t i = fresh; i-- > 0;) {
            if (events[i].kind != PrintEventKind::printed)
                say("EVENT " + name(events[i].kind));
        }
        last_ = events;
    }

private:
    // A history that no longer holds the last look's entries in order was refilled: all of it is
    // new.
    std::size_t _freshCount(const std::vector<PrintEvent>& events) const {
        if (last_.empty())
            return events.size();
        for (std::size_t at = 0; at < events.size(); ++at) {
            bool same = true;
            for (std::size_t i = 0; same && at + i < events.size() && i < last_.size(); ++i)
                same = alike(events[at + i], last_[i]);
            if (same)
                return at;
        }
        return events.size();
    }

    static bool alike(const PrintEvent& a, const PrintEvent& b) {
        return a.kind == b.kind && a.at == b.at && a.pageCount == b.pageCount &&
               a.fromNumber == b.fromNumber;
    }

    static std::string name(PrintEventKind kind) {
        static const std::map<PrintEventKind, std::string> names{
            {PrintEventKind::printed, "printed"},
            {PrintEventKind::failed, "failed"},
            {PrintEventKind::gaveUp, "gaveUp"},
            {PrintEventKind::interrupted, "interrupted"},
            {PrintEventKind::unconfirmed, "unconfirmed"},
            {PrintEventKind::seeded, "seeded"},
            {PrintEventKind::cacheRebuilt, "cacheRebuilt"},
            {PrintEventKind::stampSkipped, "stampSkipped"},
            {PrintEventKind::stampFailed, "stampFailed"}};
        return names.at(kind);
    }

    std::vector<PrintEvent> last_;
};

struct Program {
    test::ScriptedBrowser browser;
    std::unique_ptr<AppController> controller;
    EventTeller events;
    std::optional<Timestamp> lastChecked;
    std::optional<std::string> lastError;
    std::string signIn = "idle";
    std::string status;
};

// The sign-in screen as the user sees it.
std::string signInShown(const AppController& controller) {
    if (controller.signInPhase() == SignInPhase::waiting)
        return "waiting";
    if (controller.signInPhase() == SignInPhase::failed)
        return "failed " + controller.signInError().value_or("");
    return "idle";
}

AppControllerDeps collaborators(Program& program, const std::string& support,
                                const std::string& service, const std::string& tokens) {
    using namespace std::chrono_literals;
    AppControllerDeps d;
    d.oauthConfig.baseUrl = service;
    d.inboxConfig.baseUrl = service;
    d.inboxConfig.requestTimeout = 4s;
    d.inboxConfig.downloadTimeout = 8s;
    d.oauthConfig.timeout = 4s;
    d.httpClientFactory = [] { return std::make_unique<MarkingHttpClient>(); };
    d.tokenStore = std::make_shared<TokenStore>(AppEnvironment::prod,
                                                std::make_shared<FileSecretStore>(tokens));
    d.printer = std::make_shared<MarkingPrinter>();
    d.stamper = std::make_shared<MarkingStamper>();
    d.loginItem = std::make_shared<NoLoginItem>();
    d.openUrl = program.browser.opener();
    d.showWindow = [] { return nothing(); };
    d.notify = [](QString, QString) { return nothing(); };
    d.supportDirectory = [support] { return support; };
    d.pollDelay = [](std::chrono::seconds s) { return std::chrono::milliseconds(s.count() * 5); };
    d.printerRetryDelay = 1s;
    return d;
}

// Carries out the soak's requests as they come on standard input.
class Requests {
public:
    explicit Requests(AppController& controller)
        : controller_(controller), notifier_(STDIN_FILENO, QSocketNotifier::Read) {
        QObject::connect(&notifier_, &QSocketNotifier::activated, [this] { _read(); });
    }

private:
    void _read() {
        char chunk[4096];
        const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof(chunk));
        if (got <= 0) {
            notifier_.setEnabled(false);
            return;
        }
        buffer_.append(chunk, static_cast<std::size_t>(got));
        for (std::size_t end; (end = buffer_.find('\n')) != std::string::npos;) {
            const std::string line = buffer_.substr(0, end);
            buffer_.erase(0, end + 1);
            if (line.rfind("choose ", 0) == 0)
                _choose(line.substr(7));
            else if (line == "sign-in")
                controller_.spawn(controller_.signIn());
            else if (line == "reopen")
                controller_.spawn(controller_.reopenBrowser());
        }
    }

    void _choose(std::string id) {
        controller_.spawn([](AppController& controller, std::string id) -> QCoro::Task<void> {
            // Named: GCC 12 copies a braced temporary argument of a coroutine called inside
            // co_await bytewise into the callee's frame, whose strings then point into this
            // frame and are freed twice (the soak's controller died at every such choice).
            const PrinterInfo chosen{id, id, false};
            co_await controller.choosePrinter(chosen);
            say("CHOSEN " + id);
        }(controller_, std::move(id)));
    }

    AppController& controller_;
    QSocketNotifier notifier_;
    std::string buffer_;
};

} // namespace
} // namespace telvora::soak

int main(int argc, char** argv) {
    using namespace telvora;
    QCoreApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr,
                     "usage: telvora-soak-program <support dir> <service address> <token file>\n");
        return 64;
    }
    soak::Program program;
    program.controller =
        std::make_unique<AppController>(soak::collaborators(program, argv[1], argv[2], argv[3]));
    AppController& controller = *program.controller;
    QObject::connect(&controller, &AppController::changed, &controller, [&] {
        program.events.update(controller.events());
        if (controller.lastCheckedAt() && controller.lastCheckedAt() != program.lastChecked) {
            program.lastChecked = controller.lastCheckedAt();
            soak::say("POLLED");
        }
        if (const std::string shown = soak::signInShown(controller); shown != program.signIn) {
            program.signIn = shown;
            soak::say("SIGN-IN " + shown);
        }
        if (controller.status() != program.status) {
            program.status = controller.status();
            soak::say("STATE " + program.status);
        }
        if (controller.lastError() != program.lastError) {
            program.lastError = controller.lastError();
            soak::say(program.lastError ? "ERROR " + *program.lastError : "NO ERROR");
        }
    });
    soak::Requests requests(controller);
    QTimer::singleShot(0, &app, [&] {
        controller.spawn([](AppController& controller) -> QCoro::Task<void> {
            co_await controller.init();
            soak::say("READY");
        }(controller));
    });
    return app.exec();
}
