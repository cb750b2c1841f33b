/*
 * Runs AutoPrinter against a scripted inbox, printer and stamper to check that a received fax
 * prints once, whatever fails on the way. A poll lists the inbox into the ledger, then for a due
 * fax fetches the PDF, stamps it, creates an empty job, saves a claim naming that job and only
 * then sends the document; the outcome settles the claim. Rig joins the fakes: its clock moves
 * when a test moves it, and its saved texts stand for the disk. Many tests begin by polling an
 * empty inbox, because the first poll marks what it finds as seen. A restart is a new Rig built
 * from the last saved text.
 */
#include "poller/auto_printer.h"
#include "printing/page_stamp.h"
#include "support/await.h"
#include "ui/event_text.h"

#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <set>

namespace telvora {
namespace {

using namespace std::chrono;
using test::await;

const Timestamp T0 = fromUtc(2026, 3, 5, 12);
const std::string owner = "user-1";
// The ledger files entries under the digest of the user id, not the id itself, so lookups and
// claims in these tests need this key while the faxes carry the plain owner.
const std::string ownerKey = identityDigest(owner);

// The default of 2 pages and the fixed sender are what the expected event lines spell out as "2
// pages" and "+1 (555) 010-0199"; changing them here breaks those texts.
ReceivedFax fax(const std::string& id, Timestamp receivedAt, int pages = 2,
                std::string status = "received") {
    ReceivedFax f;
    f.id = id;
    f.status = std::move(status);
    f.receivedAt = receivedAt;
    f.pageCount = pages;
    f.stored = true;
    f.userId = owner;
    f.fromNumber = "+1 555 010 0199";
    return f;
}

// The inbox as the service shows it; failures are queued per fax.
class FakeInbox : public InboxApi {
public:
    std::vector<ReceivedFax> faxes;                // newest first, as the service lists them
    std::map<std::string, std::string> failDetail; // id -> message of an ApiException
    std::set<std::string> noDetail;
    bool signInLost = false;
    std::vector<int> listings;
    int unread = 0;
    bool slowUnread = false; // answers later, on the event loop, as a real service does

    QCoro::Task<std::vector<ReceivedFax>> list(int limit) override {
        listings.push_back(limit);
        // Takes the front of the list, so with 51 faxes and a limit of 50 the oldest is left out.
        // This holds only while tests keep the list newest first.
        std::vector<ReceivedFax> page(faxes.begin(),
                                      faxes.begin() + std::min<std::size_t>(faxes.size(), limit));
        co_return page;
    }
    QCoro::Task<std::optional<FaxDetail>> detail(std::string id) override {
        // A lost sign-in wins over the failures set for single faxes. A failDetail entry stays
        // until the test removes it, so later polls fail the same way. An id in noDetail and an id
        // not listed both end as nullopt.
        if (signInLost)
            throw SignInRequired("Your Telvora sign-in expired. Sign in again.");
        if (auto it = failDetail.find(id); it != failDetail.end())
            throw ApiException(it->second);
        if (noDetail.contains(id))
            co_return std::nullopt;
        for (const ReceivedFax& f : faxes) {
            // The URL ends with the fax id and fetchPdf copies the URL into the document, so a
            // test can tell from the printed text which fax it was.
            if (f.id == id)
                co_return FaxDetail{f, "https://files.example/" + id};
        }
        co_return std::nullopt;
    }
    QCoro::Task<QByteArray> fetchPdf(std::string url) override {
        co_return QByteArray("%PDF-1.4 ") + QByteArray::fromStdString(url);
    }
    QCoro::Task<int> unreadCount() override {
        // The wait gives other coroutines a turn in the middle of a poll, which the overlap test
        // needs: a poll that ran through without suspending could not be interleaved.
        if (slowUnread)
            co_await QCoro::sleepFor(milliseconds(5));
        co_return unread;
    }
    QCoro::Task<ReceivingInfo> receivingInfo() override { co_return ReceivingInfo{}; }
};

// A printing service with two queues whose answers the test scripts. It keeps its jobs as the
// service does, numbered in one series, and records the ledger as it stood on disk when each
// document was sent.
class FakePrinter : public FaxPrinter {
public:
    bool listed = true;
    std::deque<PrintOutcome> createOutcomes; // empty: a job is created
    std::deque<PrintOutcome> outcomes;       // of the documents sent; empty: printed
    std::optional<std::string> unreadable;   // why every document cannot be read
    std::deque<std::string> notStarted;      // documents that fail before reaching the printer
    // What a document that went wrong without being withdrawn left of its job; none: the job
    // still waits for its document.
    std::function<void(KeptJob&)> unconfirmedJob;
    std::vector<std::string> jobs; // documents printed
    std::vector<std::string> jobPrinters;
    std::vector<std::string> ledgerAtJob;
    // Must be set before the first document is sent, because sendDocument calls it without a check
    // and an empty std::function throws. Rig sets it in its constructor.
    std::function<std::string()> diskLedger;
    std::function<void()> duringJob;
    int created = 0;
    int active = 0;
    int mostActive = 0;
    std::vector<std::string> documentNames; // of every document sent, whatever its outcome

    // The service's jobs by queue, ended ones included, and the questions asked about them.
    std::map<std::string, std::vector<KeptJob>> kept;
    // One series for both queues: if the first job goes to office as 1, the next one on annex is
    // 2. A job number therefore belongs to one queue.
    int nextJobId = 1;
    bool historyReadable = true;
    bool cancelRefused = false;
    std::vector<std::string> historyQuestions; // the queue of each
    std::vector<int> cancelled;

    static bool known(const std::string& id) { return id == "office" || id == "annex"; }

    QCoro::Task<std::vector<PrinterInfo>> listPrinters() override {
        std::vector<PrinterInfo> printers;
        if (listed) {
            printers.push_back(PrinterInfo{"office", "Office", true});
            printers.push_back(PrinterInfo{"annex", "Annex", false});
        }
        co_return printers;
    }
    QCoro::Task<bool> isAvailable(std::string id) override { co_return listed&& known(id); }

    QCoro::Task<void> checkDocument(QByteArray) override {
        co_await QCoro::sleepFor(milliseconds(1));
        if (unreadable)
            throw PrintNotStarted(*unreadable);
    }

    // Answers in a fixed order: a missing printer first, then a scripted outcome, then a real job.
    // A scripted outcome returns before the counter and the job list are touched, so created
    // counts jobs that exist. A new job is marked incoming, meaning that it waits for its
    // document, until sendDocument or cancelJob clears the mark.
    QCoro::Task<JobStart> createJob(std::string id, std::string jobName) override {
        co_await QCoro::sleepFor(milliseconds(1));
        EXPECT_EQ(jobName, "Telvora received fax");
        if (!listed || !known(id))
            co_return PrintOutcome::printerMissing;
        if (!createOutcomes.empty()) {
            const PrintOutcome outcome = createOutcomes.front();
            createOutcomes.pop_front();
            co_return outcome;
        }
        ++created;
        KeptJob job;
        job.id = nextJobId++;
        job.jobName = jobName;
        job.incoming = true;
        kept[id].push_back(job);
        co_return CreatedJob{job.id};
    }

    // The pointer goes into a vector and is good only until another job is added to that queue.
    // Callers fetch it after their last co_await, so no other coroutine can add a job while they
    // use it.
    KeptJob* find(const std::string& id, int jobId) {
        for (KeptJob& job : kept[id]) {
            if (job.id == jobId)
                return &job;
        }
        return nullptr;
    }

    // Plays the arrival of a document for an existing job. The ledger is recorded first, then
    // duringJob may change the test's settings, and only then is the result chosen, so a change
    // made by duringJob does not show in the recorded ledger. A queued notStarted cause takes
    // precedence over the queued outcomes and uses none of them up.
    QCoro::Task<PrintOutcome> sendDocument(std::string id, int jobId, QByteArray pdf,
                                           std::string documentName) override {
        documentNames.push_back(documentName);
        // A real service answers later, on the event loop.
        ++active;
        // Measured before the wait, so two documents under way together would raise it to 2 even
        // though both finish one after the other.
        mostActive = std::max(mostActive, active);
        co_await QCoro::sleepFor(milliseconds(1));
        --active;
        EXPECT_TRUE(known(id)) << id;
        ledgerAtJob.push_back(diskLedger());
        if (duringJob)
            duringJob();
        // The throw leaves the job as it was created, waiting for a document that will not come.
        // Withdrawing it is up to the code under test, which is what the cancelled list then
        // shows.
        if (!notStarted.empty()) {
            const std::string cause = notStarted.front();
            notStarted.pop_front();
            throw PrintNotStarted(cause);
        }
        PrintOutcome outcome = PrintOutcome::printed;
        if (!outcomes.empty()) {
            outcome = outcomes.front();
            outcomes.pop_front();
        }
        KeptJob* job = find(id, jobId);
        EXPECT_NE(job, nullptr) << "a document for a job never created";
        if (!job)
            co_return PrintOutcome::failed;
        switch (outcome) {
        case PrintOutcome::printed:
            job->documentName = documentName;
            job->incoming = false;
            job->processed = true;
            job->state = KeptJob::State::completed;
            jobs.push_back(pdf.toStdString());
            jobPrinters.push_back(id);
            break;
        case PrintOutcome::failed:
            job->incoming = false;
            job->state = KeptJob::State::withdrawn;
            break;
        // Without a function the job keeps waiting for its document; with one, the test rewrites
        // the kept job in place, as if the document had arrived or the job had been forgotten, and
        // the caller still learns nothing but "unconfirmed".
        case PrintOutcome::unconfirmed:
            if (unconfirmedJob)
                unconfirmedJob(*job);
            break;
        case PrintOutcome::printerMissing:
            break;
        }
        co_return outcome;
    }

    // The number is noted before the decision, so cancelled lists the requests made, including
    // refused ones. A job that is completed or already withdrawn cannot be cancelled; one that
    // succeeds also stops being incoming, so it no longer counts as waiting for a document.
    QCoro::Task<bool> cancelJob(std::string id, int jobId) override {
        co_await QCoro::sleepFor(milliseconds(1));
        cancelled.push_back(jobId);
        KeptJob* job = find(id, jobId);
        if (cancelRefused || !job || job->state != KeptJob::State::waiting)
            co_return false;
        job->state = KeptJob::State::withdrawn;
        job->incoming = false;
        co_return true;
    }

    // Gives three distinct answers: an exception when the service cannot be asked, nullopt when it
    // does not have the queue, and a list, possibly empty, when it does. The question is recorded
    // before any of them, so failed questions count too.
    QCoro::Task<std::optional<std::vector<KeptJob>>> keptJobs(std::string id) override {
        co_await QCoro::sleepFor(milliseconds(1));
        historyQuestions.push_back(id);
        if (!historyReadable)
            throw std::runtime_error("the printing service is not running");
        if (!listed || !known(id))
            co_return std::nullopt;
        // A copy: GCC 12 moves from a member named in co_return.
        co_return std::optional<std::vector<KeptJob>>(kept[id]);
    }
};

class FakeStamper : public FaxStamper {
public:
    // In the modes tooMany and fail the stamper throws, and the auto printer is expected to go on
    // with the unstamped document.
    enum class Mode { stamp, tooMany, fail } mode = Mode::stamp;
    std::function<void()> duringStamp;
    QCoro::Task<QByteArray> stamp(QByteArray pdf, std::optional<int>, std::optional<std::string>,
                                  std::optional<Timestamp>) const override {
        // Runs before a claim exists, which lets a test change the chosen printer at the last
        // point where nothing has to be released.
        if (duringStamp)
            duringStamp();
        if (mode == Mode::tooMany)
            throw TooManyPagesToStamp(100);
        if (mode == Mode::fail)
            throw std::runtime_error("renderer broke");
        // The prefix shows in the printed text whether the stamped document or the original
        // reached the printer.
        co_return "stamped:" + pdf;
    }
};

// An auto printer over fakes, with its clock, events and the ledger file in memory.
struct Rig {
    Timestamp now = T0;
    std::shared_ptr<FakeInbox> inbox = std::make_shared<FakeInbox>();
    std::shared_ptr<FakePrinter> printer = std::make_shared<FakePrinter>();
    std::shared_ptr<FakeStamper> stamper = std::make_shared<FakeStamper>();
    std::shared_ptr<PollSchedule> schedule = std::make_shared<PollSchedule>(T0);
    std::vector<PrintEvent> events;
    // Receives changes, not states: a printer that goes missing and comes back leaves {true,
    // false}, however many polls lie between.
    std::vector<bool> missingChanges;
    std::vector<std::string> saves;
    int failingSaves = 0; // so many writes of the ledger fail next, as on a full disk
    std::function<void(const std::string&)> onSave;
    std::optional<std::string> printerId = "office";
    bool stampPages = true;
    bool current = true;
    // Declared last so that it is destroyed first, while the members its callbacks refer to still
    // exist. The callbacks hold a pointer to this Rig, so a Rig must not be moved or copied.
    std::unique_ptr<AutoPrinter> autoPrinter;

    explicit Rig(PrintLedger ledger = PrintLedger()) {
        printer->diskLedger = [this] { return saves.empty() ? std::string() : saves.back(); };
        AutoPrinter::Collaborators c;
        c.api = inbox;
        c.printer = printer;
        c.saveLedger = [this](const PrintLedger& l) -> QCoro::Task<void> {
            // A failed write leaves saves alone and skips onSave, so saves.back() remains the last
            // text that reached the disk. The count goes down with every failure: 1 fails the next
            // write and lets the one after it through.
            if (failingSaves > 0) {
                --failingSaves;
                throw std::runtime_error("No space left on device");
            }
            saves.push_back(l.toJsonText());
            // Runs once the text counts as written, so a change made here falls between a claim
            // being on disk and its document being sent.
            if (onSave)
                onSave(saves.back());
            co_return;
        };
        c.schedule = schedule;
        c.stamper = stamper;
        c.stampEnabled = [this] { return stampPages; };
        // Read through a callback so that the auto printer sees a printer chosen in the middle of
        // a fax, not the one set when the poll began.
        c.currentPrinterId = [this] { return printerId; };
        c.onEvent = [this](const PrintEvent& e) { events.push_back(e); };
        c.onMissingChanged = [this](bool m) { missingChanges.push_back(m); };
        c.clock = [this] { return now; };
        autoPrinter = std::make_unique<AutoPrinter>(std::move(c), std::move(ledger));
    }

    void poll() {
        await(autoPrinter->poll([this] { return current; }));
    }
    // A later poll that lists the inbox afresh.
    void pollLater(microseconds step = minutes(6)) {
        // Tests that only need an already due fax looked at again pass a shorter step, such as 30
        // seconds.
        now += step;
        poll();
    }
    void arrive(const std::string& id, int pages = 2) {
        // Inserting at the front keeps the list newest first, as FakeInbox::list needs. The last
        // fax to arrive is therefore faxes[0].
        inbox->faxes.insert(inbox->faxes.begin(), fax(id, now, pages));
        inbox->unread += 1;
    }
    LedgerState state(const std::string& id) const {
        const OwnerSection* s = autoPrinter->ledger().owners.find(ownerKey);
        // A fax without an entry reads as gone too, so a test that must tell "entered as gone"
        // from "not entered" has to ask the ledger's knows().
        return s && s->entries.find(id) ? s->entries.find(id)->state : LedgerState::gone;
    }
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (auto it = events.rbegin(); it != events.rend(); ++it) // newest first, as shown
            out.push_back(describeEvent(*it, now).substr(5));
        return out;
    }
};

TEST(AutoPrinter, FirstPollSeedsTheInboxAndPrintsNothing) {
    Rig rig;
    // Made 1, 2 and 3 hours old in that order, so appending keeps the list newest first.
    for (int i = 0; i < 3; ++i)
        rig.inbox->faxes.push_back(fax("old" + std::to_string(i), T0 - hours(i + 1)));
    rig.poll();
    // With nothing in the ledger the listing asks for 500 faxes at once; later polls begin with
    // 50, as the test of full listings shows.
    EXPECT_EQ(rig.inbox->listings, std::vector<int>{500});
    EXPECT_EQ(rig.lines(),
              std::vector<std::string>{"  Ready. 3 faxes already in the inbox will not print"});
    EXPECT_TRUE(rig.printer->jobs.empty());
    ASSERT_EQ(rig.saves.size(), 1u);
    EXPECT_EQ(rig.state("old0"), LedgerState::seen);
}

TEST(AutoPrinter, ANewFaxPrintsOnceStampedWithItsClaimOnDiskFirst) {
    Rig rig;
    // Seeds the ledger from an empty inbox. Without this poll f1 would be part of the first
    // listing, marked as seen and not printed.
    rig.poll();
    rig.arrive("f1", 3);
    rig.pollLater();
    ASSERT_EQ(rig.printer->jobs.size(), 1u);
    EXPECT_EQ(rig.printer->jobs[0], "stamped:%PDF-1.4 https://files.example/f1");
    ASSERT_EQ(rig.printer->ledgerAtJob.size(), 1u);
    // Looks at the text on disk at the moment the document was sent. Had the claim been written
    // later, a program ended in between would leave no trace of the job and could print the fax
    // again.
    EXPECT_NE(rig.printer->ledgerAtJob[0].find(R"("f1":{"s":"claimed")"), std::string::npos)
        << "the claim is written before the job is sent";
    EXPECT_NE(rig.printer->ledgerAtJob[0].find(R"("cp":"office","cj":1})"), std::string::npos)
        << "the claim names the printer and the job: " << rig.printer->ledgerAtJob[0];
    EXPECT_EQ(rig.saves.back().find(R"("cp")"), std::string::npos) << "settled, it names none";
    EXPECT_EQ(rig.state("f1"), LedgerState::printed);
    EXPECT_NE(rig.saves.back().find(R"("s":"printed")"), std::string::npos);
    EXPECT_EQ(rig.lines().front(), "  Printed 3 pages \xC2\xB7 From +1 (555) 010-0199");
    // The print moves the schedule's activity mark to the time of this poll, 6 minutes after T0.
    EXPECT_EQ(rig.schedule->activeSince, rig.now);

    rig.pollLater();
    rig.pollLater(hours(1));
    EXPECT_EQ(rig.printer->jobs.size(), 1u) << "never twice";
}

TEST(AutoPrinter, StampSettingAndStampFailuresNeverStopThePrint) {
    struct Case {
        bool stampPages;
        FakeStamper::Mode mode;
        const char* printed;
        std::vector<std::string> lines;
    };
    // The lines are newest first, so the notice about the stamp, raised before the document was
    // sent, stands below the print. With stamping switched off the stamper's mode has no effect
    // and no notice appears.
    const Case cases[] = {
        {false,
         FakeStamper::Mode::stamp,
         "%PDF-1.4 https://files.example/f1",
         {"  Printed 2 pages \xC2\xB7 From +1 (555) 010-0199"}},
        {true,
         FakeStamper::Mode::tooMany,
         "%PDF-1.4 https://files.example/f1",
         {"  Printed 2 pages \xC2\xB7 From +1 (555) 010-0199",
          "  Too many pages to stamp (2 pages): printing it without the stamp"}},
        {true,
         FakeStamper::Mode::fail,
         "%PDF-1.4 https://files.example/f1",
         {"  Printed 2 pages \xC2\xB7 From +1 (555) 010-0199",
          "  Could not stamp a fax (2 pages): printing it without the stamp"}},
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.poll();
        rig.events.clear();
        rig.stampPages = c.stampPages;
        rig.stamper->mode = c.mode;
        rig.arrive("f1");
        rig.pollLater();
        ASSERT_EQ(rig.printer->jobs.size(), 1u);
        EXPECT_EQ(rig.printer->jobs[0], c.printed);
        EXPECT_EQ(rig.lines(), c.lines);
    }
}

TEST(AutoPrinter, AFullListingOfUnknownFaxesLooksDeeper) {
    struct Case {
        int unknown;
        bool oneKnown;
        std::vector<int> listings;
    };
    // Fifty unknown faxes fill the listing of 50 without a known one, so more new faxes may lie
    // behind it and 500 are asked for. With 49 the page is short, so the whole inbox has been
    // seen. With 49 and a known one the page is full again, but the known fax shows that it
    // reaches back to the last listing.
    for (const Case& c :
         {Case{50, false, {50, 500}}, Case{49, false, {50}}, Case{49, true, {50}}}) {
        Rig rig;
        rig.inbox->faxes.push_back(fax("known", T0 - hours(1)));
        rig.poll();
        rig.inbox->listings.clear();
        // Empties the inbox only; the ledger still has "known" from the first poll, which is what
        // makes it count as known when it is listed again.
        rig.inbox->faxes.clear();
        for (int i = 0; i < c.unknown; ++i)
            rig.arrive("n" + std::to_string(i));
        if (c.oneKnown)
            rig.inbox->faxes.push_back(fax("known", T0 - hours(1)));
        rig.pollLater();
        EXPECT_EQ(rig.inbox->listings, c.listings) << c.unknown;
    }
}

TEST(AutoPrinter, AMissingPrinterHoldsFaxesUntilItIsBack) {
    Rig rig;
    rig.poll();
    rig.printer->listed = false;
    rig.arrive("f1");
    rig.pollLater();
    EXPECT_EQ(rig.missingChanges, std::vector<bool>{true});
    // The fax has to be entered even though it cannot print, or it would depend on being found
    // again by a later listing.
    EXPECT_EQ(rig.state("f1"), LedgerState::pending) << "the listing still advances";
    EXPECT_TRUE(rig.printer->jobs.empty());

    rig.printer->listed = true;
    rig.pollLater(seconds(30));
    EXPECT_EQ(rig.missingChanges, (std::vector<bool>{true, false}));
    EXPECT_EQ(rig.printer->jobs.size(), 1u);
}

TEST(AutoPrinter, APrinterGoneAtPrintTimeReleasesTheClaimAndStops) {
    Rig rig;
    rig.poll();
    rig.arrive("f1");
    rig.arrive("f2");
    // The printer is still listed, so the poll gets as far as creating the job and learns only
    // there that the printer is gone.
    rig.printer->createOutcomes = {PrintOutcome::printerMissing};
    rig.pollLater();
    EXPECT_EQ(rig.missingChanges, std::vector<bool>{true});
    EXPECT_EQ(rig.printer->createOutcomes.size(), 0u);
    // The scripted answer is used up by f1. Had the poll gone on to f2, createJob would have
    // succeeded and created would be 1.
    EXPECT_EQ(rig.printer->created, 0) << "the rest of the due list waits";
    EXPECT_EQ(rig.state("f1"), LedgerState::pending);
    EXPECT_EQ(rig.state("f2"), LedgerState::pending);
    EXPECT_TRUE(rig.events.empty());
}

TEST(AutoPrinter, ThreeFailedJobsGiveUpOnce) {
    Rig rig;
    rig.poll();
    rig.arrive("f1");
    rig.printer->outcomes = {PrintOutcome::failed, PrintOutcome::failed, PrintOutcome::failed};
    // Four polls but three documents: the first two failures are to be retried, the third gives
    // up, and the fourth poll must leave the fax alone. If it did not, the empty outcome queue
    // would let the fax print.
    for (int i = 0; i < 4; ++i)
        rig.pollLater(seconds(30));
    EXPECT_EQ(rig.printer->ledgerAtJob.size(), 3u);
    EXPECT_EQ(rig.lines(), (std::vector<std::string>{
                               "  Gave up printing a fax (2 pages) after 3 failed print jobs",
                               "  Could not print 2 pages, will retry",
                               "  Could not print 2 pages, will retry"}));
    EXPECT_EQ(rig.state("f1"), LedgerState::gaveUp);
}

// A print that failed before the printer was given anything of it cannot have printed: it is
// retried and given up as any failed print, with its cause, never left unsure.
TEST(AutoPrinter, APrintThatNeverReachedThePrinterFailsWithItsCause) {
    const struct {
        const char* what;
        std::function<void(FakePrinter&)> arrange;
        int jobsCreated;
    } cases[] = {
        {"a document that cannot be read",
         [](FakePrinter& p) { p.unreadable = "The document is protected by a password"; }, 0},
        // As Windows' spooler, which keeps no history that could settle an unsure print.
        {"a printer without a history that cannot be asked when the document goes",
         [](FakePrinter& p) {
             // Three copies of the same cause, one for each attempt. Here the job exists before
             // the failure, so each of the three attempts leaves an empty job to cancel.
             p.notStarted = {3, "The document is protected by a password"};
             // With the history closed, the result can only come from the PrintNotStarted
             // exception itself. Judging the job instead would leave the claim open.
             p.historyReadable = false;
         },
         3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        rig.poll();
        rig.arrive("f1");
        c.arrange(*rig.printer);
        for (int i = 0; i < 4; ++i)
            rig.pollLater(seconds(30));
        EXPECT_EQ(rig.lines(),
                  (std::vector<std::string>{
                      "  Gave up printing a fax (2 pages) after 3 failed print jobs: The document "
                      "is protected by a password",
                      "  Could not print 2 pages, will retry: The document is protected by a "
                      "password",
                      "  Could not print 2 pages, will retry: The document is protected by a "
                      "password"}));
        EXPECT_EQ(rig.state("f1"), LedgerState::gaveUp);
        EXPECT_TRUE(rig.printer->jobs.empty());
        EXPECT_EQ(rig.printer->created, c.jobsCreated);
        EXPECT_EQ(rig.printer->cancelled.size(), static_cast<std::size_t>(c.jobsCreated))
            << "an empty job left behind is withdrawn";
    }
}

TEST(AutoPrinter, DownloadFailuresBackOffAndGiveUpAfterADay) {
    Rig rig;
    rig.poll();
    rig.arrive("f1");
    rig.inbox->failDetail["f1"] = "Fax not stored yet";
    rig.pollLater();
    EXPECT_EQ(rig.state("f1"), LedgerState::retry);
    const int attempts = [&] {
        int n = 0;
        // Counts polls 30 minutes apart until the fax leaves the retry state. A day is 48 such
        // steps, so at least 47 must pass first; the cap of 200 ends the loop after 100 hours if
        // the fax is not given up.
        for (int i = 0; i < 200 && rig.state("f1") == LedgerState::retry; ++i, ++n)
            rig.pollLater(minutes(30));
        return n;
    }();
    EXPECT_EQ(rig.state("f1"), LedgerState::gaveUp);
    EXPECT_GE(attempts, 47);
    EXPECT_EQ(rig.lines(),
              std::vector<std::string>{"  Gave up downloading a fax (fax) after 24 hours"});
    EXPECT_TRUE(rig.printer->jobs.empty());
}

TEST(AutoPrinter, GoneAndAbandonedFaxes) {
    Rig rig;
    rig.poll();
    rig.arrive("gone");
    rig.arrive("dropped", 4);
    rig.inbox->noDetail.insert("gone");
    // Index 0 is "dropped", because it arrived after "gone" and arrive() inserts at the front.
    rig.inbox->faxes[0].status = "download_abandoned";
    rig.pollLater();
    EXPECT_EQ(rig.state("gone"), LedgerState::gone);
    EXPECT_FALSE(rig.autoPrinter->ledger().knows("dropped"))
        << "a fax the service gave up is not entered, and is looked at again in later listings";
    EXPECT_TRUE(rig.events.empty());
    EXPECT_TRUE(rig.printer->jobs.empty());
}

// A fax of four pages whose download failed once and which the service then gave up on, as the
// next poll will learn.
void abandonAfterAFailedDownload(Rig& rig) {
    // Leaves f1 in the retry state. The order matters: the failed download makes the fax due in
    // the ledger, and only then does its status change. A fax that is already abandoned when first
    // listed is not entered at all.
    rig.poll();
    rig.arrive("f1", 4);
    rig.inbox->failDetail["f1"] = "temporarily down";
    rig.pollLater();
    rig.inbox->failDetail.clear();
    rig.inbox->faxes[0].status = "download_abandoned";
}

TEST(AutoPrinter, AbandonedAfterBeingDueGivesUpWithAnEvent) {
    Rig rig;
    abandonAfterAFailedDownload(rig);
    // One minute has passed, so it is the service's status that ends the retries here, not the
    // time spent trying.
    rig.pollLater(minutes(1));
    EXPECT_EQ(rig.state("f1"), LedgerState::gaveUp);
    EXPECT_EQ(rig.lines(),
              std::vector<std::string>{"  Gave up downloading a fax (4 pages) after 24 hours"});
}

TEST(AutoPrinter, AStalePollRecordsNothingButAJobHandedOverIsRecorded) {
    Rig rig;
    rig.poll();
    rig.arrive("f1");
    // Paused while the job is at the printer: its outcome is still recorded.
    rig.printer->duringJob = [&] { rig.current = false; };
    rig.pollLater();
    EXPECT_EQ(rig.state("f1"), LedgerState::printed);
    EXPECT_EQ(rig.events.size(), 1u);

    // Another printer chosen before the claim: the fax is left due for the new printer.
    rig.current = true;
    rig.printer->duringJob = nullptr;
    rig.arrive("f2");
    // FakePrinter knows only office and annex, so f2 is entered in the ledger but finds no
    // printer.
    rig.printerId = "elsewhere";
    rig.pollLater();
    EXPECT_EQ(rig.state("f2"), LedgerState::pending);
}

TEST(AutoPrinter, LosingTheSessionEndsThePoll) {
    Rig rig;
    rig.poll();
    rig.arrive("f1");
    rig.inbox->signInLost = true;
    rig.now += minutes(6);
    EXPECT_THROW(await(rig.autoPrinter->poll([] { return true; })), SignInRequired);
    // A lost sign-in is no failure of the fax: it stays pending instead of moving to retry, so no
    // time towards giving up is counted against it.
    EXPECT_EQ(rig.state("f1"), LedgerState::pending);
    // The mark for a running poll has to be cleared on the way out of an exception as well.
    EXPECT_FALSE(rig.autoPrinter->pollInFlight());
}

TEST(AutoPrinter, RecoveryReportsInterruptedClaimsAndNeverPrintsThemAgain) {
    PrintLedger ledger;
    // The first selection into an empty ledger only marks its faxes as seen. Selecting "old" by
    // itself first is what makes f1 and f2 due in the next selection.
    ledger.select({fax("old", T0 - hours(1))}, T0 - hours(1));
    ledger.select({fax("f1", T0 - minutes(30)), fax("f2", T0 - minutes(20))}, T0 - minutes(10));
    // A claim written before claims named their job: it may have printed anywhere.
    ledger.claim({ownerKey, "f1"}, "office", 1);
    // Without a job number there is nothing to look up in the printer's history, so recovery can
    // only report the print as uncertain.
    ledger.owners.find(ownerKey)->entries.find("f1")->claimJobId.reset();
    Rig rig(std::move(ledger));
    rig.inbox->faxes = {fax("f2", T0 - minutes(20)), fax("f1", T0 - minutes(30))};
    // A program ended right after the save must already have told the user.
    std::size_t noticesWhenSaved = 0;
    // Notes how many events had been raised by the time of the write. A count of 1 shows that the
    // notice came first; after a write without a notice, the next start would find the claim
    // settled and say nothing.
    rig.onSave = [&](const std::string&) { noticesWhenSaved = rig.events.size(); };
    await(rig.autoPrinter->recover());
    rig.onSave = nullptr;
    EXPECT_EQ(rig.lines(),
              std::vector<std::string>{"  A print was interrupted last run; not repeated"});
    EXPECT_EQ(rig.saves.size(), 1u);
    EXPECT_EQ(noticesWhenSaved, 1u);
    EXPECT_EQ(rig.state("f1"), LedgerState::printedUncertain);
    rig.poll();
    EXPECT_EQ(rig.printer->jobs.size(), 1u);
    // f2 was due but not claimed, so the interruption does not concern it and the next poll prints
    // it as usual.
    EXPECT_NE(rig.printer->jobs[0].find("f2"), std::string::npos);
}

TEST(AutoPrinter, PollsNeverOverlap) {
    Rig rig;
    rig.poll();
    rig.arrive("f1");
    rig.arrive("f2");
    rig.now += minutes(6);
    rig.inbox->slowUnread = true;
    // Each poll notes its number whenever it looks at its generation, from its first step to
    // its last: overlapping polls would interleave their numbers.
    std::vector<int> steps;
    const auto isCurrent = [&steps](int poll) {
        return [&steps, poll] {
            steps.push_back(poll);
            return true;
        };
    };
    // QCoro tasks start when they are called, so all three polls have begun before the first
    // await; it is up to the auto printer to make the second and third wait.
    auto first = rig.autoPrinter->poll(isCurrent(1));
    auto second = rig.autoPrinter->poll(isCurrent(2));
    auto third = rig.autoPrinter->poll(isCurrent(3));
    EXPECT_TRUE(rig.autoPrinter->pollInFlight());
    await(std::move(first));
    await(std::move(second));
    await(std::move(third));
    await(rig.autoPrinter->waitForPoll());
    ASSERT_FALSE(steps.empty());
    // Steps such as 1, 1, 2, 3 pass, while 1, 2, 1 would show poll 2 running inside poll 1. Sorted
    // steps would also result if a poll had been skipped, hence the check below that all three
    // numbers occur.
    EXPECT_TRUE(std::is_sorted(steps.begin(), steps.end()))
        << "polls interleaved: " << ::testing::PrintToString(steps);
    EXPECT_EQ(std::set<int>(steps.begin(), steps.end()), (std::set<int>{1, 2, 3}));
    EXPECT_EQ(rig.printer->jobs.size(), 2u);
    EXPECT_EQ(rig.printer->mostActive, 1);
    EXPECT_FALSE(rig.autoPrinter->pollInFlight());
}

TEST(AutoPrinter, AnotherPrinterChosenMidFaxLeavesItForTheNewPrinter) {
    enum class When { stamping, claimWritten };
    for (const When when : {When::stamping, When::claimWritten}) {
        SCOPED_TRACE(when == When::stamping ? "while stamping" : "while the claim is written");
        Rig rig;
        rig.poll();
        rig.arrive("f1");
        const auto choose = [&rig] { rig.printerId = "annex"; };
        if (when == When::stamping)
            rig.stamper->duringStamp = choose;
        else
            rig.onSave = [&](const std::string& disk) {
                // The listing and the release are saved as well, so the text is searched for a
                // claim; changing the printer at the listing's save would test a different moment.
                if (disk.find(R"("s":"claimed")") != std::string::npos)
                    choose();
            };
        // The next poll writes the listing once in both cases. What goes beyond that is 0 writes
        // when the change comes before the claim, and 2 when it comes after: the claim and its
        // release.
        const std::size_t savesBefore = rig.saves.size() + 1; // the listing's
        rig.pollLater();
        EXPECT_TRUE(rig.printer->ledgerAtJob.empty()) << "no document for the old printer";
        // While stamping no job exists yet. Once the claim is written, job 1 does, because the
        // claim has to name it; it never got its document, so withdrawing it cannot lose a print.
        EXPECT_EQ(rig.printer->cancelled,
                  when == When::stamping ? std::vector<int>{} : std::vector<int>{1})
            << "the empty job made for the claim goes";
        EXPECT_EQ(rig.state("f1"), LedgerState::pending);
        EXPECT_TRUE(rig.events.empty());
        EXPECT_EQ(rig.saves.size() - savesBefore, when == When::stamping ? 0u : 2u)
            << "a claim is written only for the printer it is meant for, and released after";

        rig.stamper->duringStamp = nullptr;
        rig.onSave = nullptr;
        rig.pollLater(seconds(30));
        EXPECT_EQ(rig.printer->jobPrinters, std::vector<std::string>{"annex"});
        EXPECT_EQ(rig.state("f1"), LedgerState::printed);
    }
}

// The ledger as the next start of the program reads it from the last good write.
PrintLedger onDisk(const Rig& rig) {
    // Needs at least one successful write. Changes that were made in memory but failed to save are
    // missing here, as they would be after a real restart.
    return PrintLedger::fromJson(parseJson(rig.saves.back()));
}

TEST(AutoPrinter, AClaimThatCannotBeWrittenIsUndoneAndPrintsOnceTheDiskIsBack) {
    Rig rig;
    rig.poll();
    rig.arrive("f1");
    rig.arrive("f2");
    rig.arrive("f3");
    rig.printer->listed = false; // listed and due, not printed yet
    rig.pollLater();
    rig.printer->listed = true;
    ASSERT_EQ(rig.autoPrinter->ledger().due(rig.now).size(), 3u);

    // Each poll during the outage fails at the first claim, with the write's error.
    for (int poll = 0; poll < 3; ++poll) {
        // Exactly one write fails in each poll. If the poll went on to the next fax after that,
        // the second claim would be written and its document sent, so the empty ledgerAtJob below
        // also shows that the poll stopped.
        rig.failingSaves = 1;
        rig.now += seconds(30);
        try {
            rig.poll();
            ADD_FAILURE() << "poll " << poll << " ended without the write's error";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "No space left on device");
        }
    }
    EXPECT_TRUE(rig.printer->ledgerAtJob.empty()) << "no document without its claim on disk";
    // The job is created before the claim, which has to carry its number, so every failed claim
    // leaves one empty job: 1, 2 and 3 over the three polls. The prints that follow use new jobs.
    EXPECT_EQ(rig.printer->cancelled, (std::vector<int>{1, 2, 3})) << "nor an empty job left";
    for (const char* id : {"f1", "f2", "f3"})
        EXPECT_EQ(rig.state(id), LedgerState::pending) << id;

    rig.pollLater(seconds(30));
    EXPECT_EQ(rig.printer->jobs.size(), 3u);

    Rig restarted(onDisk(rig));
    await(restarted.autoPrinter->recover());
    // A claim left on disk by the failed polls would show up here as an interrupted print.
    EXPECT_TRUE(restarted.events.empty()) << "nothing was interrupted";
    for (const char* id : {"f1", "f2", "f3"})
        EXPECT_EQ(restarted.state(id), LedgerState::printed) << id;
}

TEST(AutoPrinter, ALedgerWriteFailureAfterAnAbandonedAnswerEndsThePoll) {
    Rig rig;
    abandonAfterAFailedDownload(rig);
    ASSERT_EQ(rig.state("f1"), LedgerState::retry);

    rig.failingSaves = 1;
    rig.now += minutes(1);
    EXPECT_THROW(rig.poll(), std::runtime_error);
    // The state changes in memory before the write fails. Handling the exception like a failed
    // download would put the fax back to retry and raise the event a second time.
    EXPECT_EQ(rig.state("f1"), LedgerState::gaveUp) << "not taken for a download failure";
    EXPECT_EQ(rig.lines(),
              std::vector<std::string>{"  Gave up downloading a fax (4 pages) after 24 hours"});

    rig.pollLater();
    // The fax was settled already, so this poll has no reason of its own to touch it; it must
    // still bring the unsaved state to disk without repeating the notice.
    EXPECT_EQ(onDisk(rig).owners.find(ownerKey)->entries.find("f1")->state, LedgerState::gaveUp);
    EXPECT_EQ(rig.events.size(), 1u);
}

// A ledger whose fax f1 was claimed by an earlier run for job 7 on `printerId`; f2 is due.
PrintLedger withOpenClaim(const std::optional<std::string>& printerId) {
    PrintLedger ledger;
    ledger.select({fax("old", T0 - hours(1))}, T0 - hours(1));
    ledger.select({fax("f1", T0 - minutes(30)), fax("f2", T0 - minutes(20))}, T0 - minutes(10));
    // claim() needs a printer name, so "office" stands in when there is none and is taken out
    // again below.
    ledger.claim({ownerKey, "f1"}, printerId.value_or("office"), 7);
    if (!printerId) // as a version that did not record where the job went wrote it
        ledger.owners.find(ownerKey)->entries.find("f1")->claimPrinterId.reset();
    return ledger;
}

// The job 7 as the service keeps it.
KeptJob job7(KeptJob::State state, std::optional<std::string> documentName, bool processed = false,
             bool incoming = false, bool held = false) {
    KeptJob job;
    job.id = 7;
    job.state = state;
    job.jobName = "Telvora received fax";
    job.documentName = std::move(documentName);
    job.processed = processed;
    job.incoming = incoming;
    job.held = held;
    return job;
}

// A claim left open by an earlier run is judged by the job it names, on the printer it names,
// whichever printer is chosen now; where that job cannot tell, the fax stays an uncertain
// print, never repeated.
TEST(AutoPrinter, RecoveryJudgesEachOpenClaimByItsOwnJob) {
    using S = KeptJob::State;
    const std::string mine = AutoPrinter::documentName({ownerKey, "f1"});
    const std::vector<std::string> interrupted{"  A print was interrupted last run; not repeated"};
    // A job with the fax's own document name counts as printed when it is completed, still
    // waiting, or withdrawn after processing began; withdrawn before that, the fax is due again. A
    // job without a document cannot have printed and is due again once it is withdrawn. Anything
    // else, such as a refused cancel, another document name or no history, stays uncertain,
    // because a second print would be worse than a missing one.
    const struct {
        const char* what;
        std::optional<KeptJob> job; // on the claim's printer; none: the service forgot it
        // The defaults describe a claim that stays uncertain on office, so the rows for uncertain
        // outcomes name only what differs.
        std::optional<std::string> claimPrinter = "office";
        bool historyReadable = true;
        bool cancelRefused = false;
        LedgerState recovered = LedgerState::printedUncertain; // as written at start
        bool printedAgain = false;
        std::vector<int> cancelled = {};
    } cases[] = {
        {"printed", job7(S::completed, mine, true), "office", true, false, LedgerState::printed},
        {"waiting to print", job7(S::waiting, mine), "office", true, false, LedgerState::printed},
        {"withdrawn while printing", job7(S::withdrawn, mine, true), "office", true, false,
         LedgerState::printed},
        {"withdrawn before it printed", job7(S::withdrawn, mine), "office", true, false,
         LedgerState::pending, true},
        {"still waiting for its document",
         job7(S::waiting, std::nullopt, false, true),
         "office",
         true,
         false,
         LedgerState::pending,
         true,
         {7}},
        {"withdrawn before its document came", job7(S::withdrawn, std::nullopt), "office", true,
         false, LedgerState::pending, true},
        {"held without its document by a restarted service",
         job7(S::waiting, std::nullopt, false, false, true),
         "office",
         true,
         false,
         LedgerState::pending,
         true,
         {7}},
        {"on the printer not chosen now", job7(S::completed, mine, true), "annex", true, false,
         LedgerState::printed},
        {"withdrawn before it printed, on the printer not chosen now", job7(S::withdrawn, mine),
         "annex", true, false, LedgerState::pending, true},
        {"waiting for its document, the cancel refused",
         job7(S::waiting, std::nullopt, false, true),
         "office",
         true,
         true,
         LedgerState::printedUncertain,
         false,
         {7}},
        {"forgotten by the service", std::nullopt},
        {"its number now names another document", job7(S::completed, "Telvora fax other", true)},
        {"the service failing", job7(S::completed, mine, true), "office", false},
        {"its printer gone", job7(S::completed, mine, true), "basement"},
        {"a claim that names no printer", job7(S::completed, mine, true), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig(withOpenClaim(c.claimPrinter));
        rig.inbox->faxes = {fax("f2", T0 - minutes(20)), fax("f1", T0 - minutes(30))};
        // Continues the series after job 7, so new jobs cannot share its number; find() returns
        // the first match and would otherwise mix them up.
        rig.printer->nextJobId = 8;
        if (c.job)
            rig.printer->kept[c.claimPrinter.value_or("office")].push_back(*c.job);
        rig.printer->historyReadable = c.historyReadable;
        rig.printer->cancelRefused = c.cancelRefused;

        await(rig.autoPrinter->recover());
        const bool uncertain = c.recovered == LedgerState::printedUncertain;
        EXPECT_EQ(rig.lines(), uncertain ? interrupted : std::vector<std::string>{});
        EXPECT_EQ(rig.saves.size(), 1u);
        EXPECT_EQ(onDisk(rig).owners.find(ownerKey)->entries.find("f1")->state, c.recovered);
        // Every listed printer, for jobs left empty, and the claim's, which may be gone.
        std::set<std::string> asked{"office", "annex"};
        if (c.claimPrinter)
            asked.insert(*c.claimPrinter);
        const auto& questions = rig.printer->historyQuestions;
        EXPECT_EQ(std::set<std::string>(questions.begin(), questions.end()), asked);
        // Two listed printers give 2 questions. A claim on "basement" adds a third, and so does
        // any cancel request, a refused one included, since the job has to be looked at again to
        // learn how it ended.
        EXPECT_EQ(questions.size(), asked.size() + (c.cancelled.empty() ? 0 : 1))
            << "each printer is asked once, and again where a job was withdrawn";
        EXPECT_EQ(rig.printer->cancelled, c.cancelled);

        // The verdict is final. The history can be read from here on, yet a fax that recovery left
        // uncertain must not be judged again or printed.
        rig.printer->historyReadable = true;
        rig.poll();
        EXPECT_EQ(rig.state("f1"), c.printedAgain ? LedgerState::printed : c.recovered);
        const auto printedF1 = std::count_if(
            rig.printer->jobs.begin(), rig.printer->jobs.end(),
            [](const std::string& job) { return job.find("/f1") != std::string::npos; });
        EXPECT_EQ(printedF1, c.printedAgain ? 1 : 0);
        // f2 is one job; f1 adds the second only when its old job is known not to have printed.
        EXPECT_EQ(rig.printer->jobs.size(), c.printedAgain ? 2u : 1u) << "f2 prints in any case";
    }
}

// However many claims are open, each printer is asked once (and again after withdrawing), and
// every job of ours there still waiting for a document that will never come is withdrawn, a
// claim's or not.
TEST(AutoPrinter, RecoveryAsksEachPrinterOnceAndWithdrawsJobsLeftWithoutADocument) {
    using S = KeptJob::State;
    PrintLedger ledger;
    ledger.select({fax("old", T0 - hours(1))}, T0 - hours(1));
    std::vector<ReceivedFax> listing;
    for (int i = 1; i <= 4; ++i)
        listing.push_back(fax("f" + std::to_string(i), T0 - minutes(30 - i)));
    ledger.select(listing, T0 - minutes(10));
    ledger.claim({ownerKey, "f1"}, "office", 1);
    ledger.claim({ownerKey, "f2"}, "annex", 2);
    ledger.claim({ownerKey, "f3"}, "office", 3);
    ledger.claim({ownerKey, "f4"}, "office", 4);
    Rig rig(std::move(ledger));
    // Builds on job7 and replaces its number; processed is set for completed jobs only, so the
    // waiting and withdrawn ones here have printed nothing.
    const auto ours = [](int id, S state, std::optional<std::string> document, bool incoming) {
        KeptJob job = job7(state, std::move(document), state == S::completed, incoming);
        job.id = id;
        return job;
    };
    // Job 1 holds the document of f1. Job 3 waits and has to be withdrawn before f3 is due again,
    // job 4 is withdrawn already, and job 5 belongs to no claim but has the same job name.
    rig.printer->kept["office"] = {
        ours(1, S::completed, AutoPrinter::documentName({ownerKey, "f1"}), false),
        ours(3, S::waiting, std::nullopt, true), ours(4, S::withdrawn, std::nullopt, false),
        ours(5, S::waiting, std::nullopt, true), // created just before a claim never written
    };
    rig.printer->kept["annex"] = {
        ours(2, S::completed, AutoPrinter::documentName({ownerKey, "f2"}), false)};
    KeptJob someoneElses = ours(6, S::waiting, std::nullopt, true);
    // Waits without a document just like 3 and 5. The job name is the only thing that tells it
    // apart, and it must keep recovery from cancelling another program's job.
    someoneElses.jobName = "Quarterly report";
    rig.printer->kept["office"].push_back(someoneElses);

    await(rig.autoPrinter->recover());
    // Annex has nothing to withdraw and is asked once. Office is asked again after 3 and 5 were
    // cancelled, so that f3 is judged by the state its job has then. Three claims on office cost
    // no further questions.
    EXPECT_EQ(rig.printer->historyQuestions,
              (std::vector<std::string>{"annex", "office", "office"}));
    EXPECT_EQ(rig.printer->cancelled, (std::vector<int>{3, 5}));
    EXPECT_EQ(rig.state("f1"), LedgerState::printed);
    EXPECT_EQ(rig.state("f2"), LedgerState::printed);
    EXPECT_EQ(rig.state("f3"), LedgerState::pending);
    EXPECT_EQ(rig.state("f4"), LedgerState::pending);
    EXPECT_TRUE(rig.events.empty());
}

// A job of ours left without its document that no claim names (the program stopped before
// writing the claim, or the document's answer never came and the claim was settled) is withdrawn
// at the next start, on any printer, not only the one chosen now.
TEST(AutoPrinter, RecoveryWithdrawsEmptyJobsThatNoClaimNamesOnEveryPrinter) {
    const struct {
        const char* what;
        std::string printer;
        KeptJob job;
    } cases[] = {
        {"waiting on the chosen printer", "office",
         job7(KeptJob::State::waiting, std::nullopt, false, true)},
        {"held by a restarted service on another printer", "annex",
         job7(KeptJob::State::waiting, std::nullopt, false, false, true)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig(PrintLedger{});
        rig.printer->kept[c.printer].push_back(c.job);
        await(rig.autoPrinter->recover());
        EXPECT_EQ(rig.printer->cancelled, std::vector<int>{7});
        EXPECT_EQ(rig.printer->kept[c.printer].front().state, KeptJob::State::withdrawn);
        // No claim was open, so the ledger did not change and there is nothing to write or to tell
        // the user.
        EXPECT_TRUE(rig.saves.empty());
        EXPECT_TRUE(rig.events.empty());
    }
}

// A release whose write fails leaves the claim on disk. It names the empty job that went with
// it, so the fax prints once, in this run or after a restart.
TEST(AutoPrinter, AReleaseThatCannotBeWrittenStillPrintsTheFaxOnce) {
    for (const bool restart : {false, true}) {
        SCOPED_TRACE(restart ? "after a restart" : "in the same run");
        Rig rig;
        rig.poll();
        rig.arrive("f1");
        rig.onSave = [&](const std::string& disk) {
            if (disk.find(R"("s":"claimed")") != std::string::npos) {
                // Choosing another printer right after the claim is written forces a release, and
                // the single failing write hits exactly that release. The disk then keeps a claim
                // for job 1 on office, although that job has been withdrawn.
                rig.printerId = "annex";
                rig.failingSaves = 1;
            }
        };
        rig.now += minutes(6);
        EXPECT_THROW(rig.poll(), std::runtime_error);
        rig.onSave = nullptr;
        ASSERT_NE(rig.saves.back().find(R"("f1":{"s":"claimed")"), std::string::npos);

        // Read from disk before the next poll can write anything. It is built for both runs but
        // used only when a restart is played.
        Rig restarted(onDisk(rig));
        Rig& next = restart ? restarted : rig;
        if (restart) {
            // The printing service outlives the program, so its jobs and numbering carry over.
            // Recovery needs them: it finds job 1 withdrawn without a document and makes the fax
            // due again.
            next.printer->kept = rig.printer->kept;
            next.printer->nextJobId = rig.printer->nextJobId;
            next.inbox->faxes = rig.inbox->faxes;
            next.printerId = "annex";
            await(next.autoPrinter->recover());
            EXPECT_TRUE(next.events.empty()) << "nothing was interrupted";
        }
        next.pollLater(seconds(30));
        EXPECT_EQ(next.state("f1"), LedgerState::printed);
        // Exactly one print, on the newly chosen printer. A fax taken as printed because of the
        // open claim would give none, and a document sent to office before the release would add a
        // second.
        EXPECT_EQ(next.printer->jobPrinters, std::vector<std::string>{"annex"});
    }
}

// A document whose answer did not come is judged by its job before the fax counts either way:
// printed if its document arrived, failed and due again if the job still waits for it (it is
// withdrawn), shown as unconfirmed if the job cannot tell. A job whose history cannot be read
// leaves the claim open only until the next poll, which judges it again without a restart.
TEST(AutoPrinter, AnUnansweredDocumentIsJudgedByItsJobNowOrAtTheNextPoll) {
    using L = LedgerState;
    const std::string printed = "  Printed 2 pages \xC2\xB7 From +1 (555) 010-0199";
    const std::string failed = "  Could not print 2 pages, will retry";
    const std::string unconfirmed = "  A print could not be confirmed; not repeated";
    const auto arrived = [](KeptJob& job) {
        job.documentName = AutoPrinter::documentName({ownerKey, "f1"});
        job.incoming = false;
        job.processed = true;
    };
    // Renumbering makes the lookup of the claimed job fail, as if the service had dropped it. The
    // job itself remains, still without a document, and must also be withdrawn by the end.
    const auto forgotten = [](KeptJob& job) { job.id = 99; };
    const struct {
        const char* what;
        std::function<void(KeptJob&)> job;       // what became of it when the answer did not come
        bool historyReadable;                    // at once; it is readable at the next poll
        std::function<void(KeptJob&)> meanwhile; // what became of it before the next poll
        // The fax's state after the first poll, the same in memory and on disk. It is claimed only
        // when the history could not be read, since any other answer settles the claim at once.
        L now;
        L next;
        std::vector<std::string> lines; // after the next poll, newest first
        std::size_t documentsSent;      // by then
    } cases[] = {
        {"its document arrived", arrived, true, nullptr, L::printed, L::printed, {printed}, 1},
        {"it still waits for its document",
         nullptr,
         true,
         nullptr,
         L::retry,
         L::printed,
         {printed, failed},
         2},
        {"the service forgot it",
         forgotten,
         true,
         nullptr,
         L::printedUncertain,
         L::printedUncertain,
         {unconfirmed},
         1},
        {"no history now, still waiting for its document at the next poll",
         nullptr,
         false,
         nullptr,
         L::claimed,
         L::printed,
         {printed, failed},
         2},
        {"no history now, its document arrived by the next poll",
         nullptr,
         false,
         arrived,
         L::claimed,
         L::printed,
         {printed},
         1},
        {"no history now, forgotten by the next poll",
         nullptr,
         false,
         forgotten,
         L::claimed,
         L::printedUncertain,
         {unconfirmed},
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        rig.stampPages = false;
        rig.poll();
        rig.arrive("f1");
        // Only the first document goes unanswered. If the fax is sent again the queue is empty and
        // the second document prints, which gives the rows with 2 documents their final state.
        rig.printer->outcomes = {PrintOutcome::unconfirmed};
        rig.printer->unconfirmedJob = c.job;
        rig.printer->historyReadable = c.historyReadable;
        rig.pollLater();
        EXPECT_EQ(rig.state("f1"), c.now);
        EXPECT_EQ(onDisk(rig).owners.find(ownerKey)->entries.find("f1")->state, c.now);

        rig.printer->historyReadable = true;
        // The first job on office is the one whose answer is missing, so the change reaches it
        // before the second poll asks about it.
        if (c.meanwhile)
            c.meanwhile(rig.printer->kept["office"].front());
        rig.pollLater(seconds(30));
        EXPECT_EQ(rig.state("f1"), c.next);
        EXPECT_EQ(rig.lines(), c.lines);
        EXPECT_EQ(rig.printer->ledgerAtJob.size(), c.documentsSent)
            << "sent again only once its job was withdrawn before it printed";
        const auto waiting = abandonedJobs(rig.printer->kept["office"], AutoPrinter::jobName);
        EXPECT_TRUE(waiting.empty()) << "no job left waiting for its document";
    }
}

// Recovery recognises a fax's job by this name, so the same owner and fax must give the same name
// in a later run, and a change of either must change it. Otherwise one fax could be taken as
// printed on the strength of another's job.
TEST(AutoPrinter, EachFaxHasADocumentNameOfItsOwn) {
    const std::string name = AutoPrinter::documentName({ownerKey, "f1"});
    EXPECT_EQ(name, AutoPrinter::documentName({ownerKey, "f1"}));
    EXPECT_NE(name, AutoPrinter::documentName({ownerKey, "f2"}));
    EXPECT_NE(name, AutoPrinter::documentName({identityDigest("user-2"), "f1"}));
    // An id of any length or content gives a name the printing service takes.
    EXPECT_EQ(AutoPrinter::documentName({ownerKey, std::string(5000, '\n')}).size(), name.size());
}

} // namespace
} // namespace telvora
