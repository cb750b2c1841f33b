// A stand-in for the program that the crash test kills: it runs the real auto printer against
// the cloud simulator and the test printer, and says on standard output where it stands. It
// stops at a print, so the test can kill it at exactly that point: with "after" (the default)
// once the printer accepted the job, before the outcome is recorded; with "before" once the
// claim is on disk, before the job is sent.
//
// crash_helper <support dir> <inbox base address> <access token> <user id> <printer id>
//              [after|before]

#include "api/inbox_api.h"
#include "api/qt_http_client.h"
#include "api/user_agent_client.h"
#include "ledger/ledger_store.h"
#include "poller/auto_printer.h"
#include "printing/page_stamp.h"
#include "printing/printing_package_printer.h"
#include "printing/printing_rasterizer.h"

#include <QCoreApplication>
#include <QTimer>
#include <qcoro/qcorotimer.h>

#include <cstdio>

namespace telvora {
namespace {

class FixedToken : public TokenSource {
public:
    explicit FixedToken(std::string token) : token_(std::move(token)) {}
    QCoro::Task<std::string> accessToken() override { co_return std::string(token_); }
    QCoro::Task<std::string> forceRefresh() override { co_return std::string(token_); }

private:
    std::string token_;
};

void say(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

// Waits for ever instead of answering a document, so the outcome is never written: after
// sending it for real (the job is at the printer), or before sending anything (only the claim,
// and the empty job it names, are there).
class StallingPrinter : public FaxPrinter {
public:
    explicit StallingPrinter(bool beforeSending) : beforeSending_(beforeSending) {}
    QCoro::Task<std::vector<PrinterInfo>> listPrinters() override { return real_.listPrinters(); }
    QCoro::Task<bool> isAvailable(std::string id) override { return real_.isAvailable(id); }
    QCoro::Task<JobStart> createJob(std::string id, std::string jobName) override {
        return real_.createJob(std::move(id), std::move(jobName));
    }
    QCoro::Task<PrintOutcome> sendDocument(std::string id, int jobId, QByteArray pdf,
                                           std::string documentName) override {
        if (beforeSending_) {
            say("SENDING");
        } else {
            const PrintOutcome outcome = co_await real_.sendDocument(
                std::move(id), jobId, std::move(pdf), std::move(documentName));
            say(outcome == PrintOutcome::printed ? "PRINTED" : "NOT PRINTED");
        }
        for (;;)
            co_await QCoro::sleepFor(std::chrono::hours(1));
    }
    QCoro::Task<void> checkDocument(QByteArray pdf) override {
        return real_.checkDocument(std::move(pdf));
    }
    QCoro::Task<bool> cancelJob(std::string id, int jobId) override {
        return real_.cancelJob(std::move(id), jobId);
    }
    QCoro::Task<std::optional<std::vector<KeptJob>>> keptJobs(std::string id) override {
        return real_.keptJobs(std::move(id));
    }

private:
    bool beforeSending_;
    PrintingPackagePrinter real_;
};

QCoro::Task<int> run(QStringList args) {
    const std::string support = args.at(1).toStdString();
    auto store = std::make_shared<LedgerStore>(ledgerFilePath(support, "prod"));
    LedgerLoad load = co_await store->load();
    if (load.ledger.adopt(identityDigest("prod|" + args.at(4).toStdString())))
        co_await store->save(load.ledger);

    auto client = std::make_shared<UserAgentClient>(std::make_unique<QtHttpClient>(),
                                                    "Telvora-Desktop/1.0.1 (Linux test)");
    AutoPrinter::Collaborators c;
    c.api = std::make_shared<HttpInboxApi>(InboxApiConfig{args.at(2).toStdString()}, client,
                                           std::make_shared<FixedToken>(args.at(3).toStdString()));
    c.printer = std::make_shared<StallingPrinter>(args.size() > 6 && args.at(6) == "before");
    c.saveLedger = [store](const PrintLedger& ledger) { return store->save(ledger); };
    c.schedule = std::make_shared<PollSchedule>(systemNow());
    c.stamper = std::make_shared<PageStamper>(std::make_shared<PrintingRasterizer>());
    c.stampEnabled = [] { return false; };
    const std::string printerId = args.at(5).toStdString();
    c.currentPrinterId = [printerId] { return std::optional<std::string>(printerId); };
    c.onEvent = [](const PrintEvent&) {};
    c.onMissingChanged = [](bool) {};
    c.clock = systemNow;
    AutoPrinter printer(std::move(c), std::move(load.ledger));
    co_await printer.recover();
    for (int round = 0; round < 300; ++round) {
        co_await printer.poll([] { return true; });
        say("POLLED");
        co_await QCoro::sleepFor(std::chrono::milliseconds(100));
    }
    co_return 2;
}

} // namespace
} // namespace telvora

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (app.arguments().size() != 6 &&
        !(app.arguments().size() == 7 &&
          (app.arguments().at(6) == "after" || app.arguments().at(6) == "before"))) {
        std::fprintf(
            stderr,
            "usage: crash_helper <support> <api> <token> <user> <printer> [after|before]\n");
        return 64;
    }
    int status = 1;
    QTimer::singleShot(0, &app, [&] {
        [](int& status) -> QCoro::Task<void> {
            try {
                status = co_await telvora::run(QCoreApplication::arguments());
            } catch (const std::exception& e) {
                std::fprintf(stderr, "crash_helper: %s\n", e.what());
                status = 1;
            }
            QCoreApplication::exit(status);
        }(status);
    });
    return app.exec();
}
