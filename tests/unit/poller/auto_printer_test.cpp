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
const std::string ownerKey = identityDigest(owner);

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
        std::vector<ReceivedFax> page(faxes.begin(),
                                      faxes.begin() + std::min<std::size_t>(faxes.size(), limit));
        co_return page;
    }
    QCoro::Task<std::optional<FaxDetail>> detail(std::string id) override {
        if (signInLost)
            throw SignInRequired("Your Telvora sign-in expired. Sign in again.");
        if (auto it = failDetail.find(id); it != failDetail.end())
            throw ApiException(it->second);
        if (noDetail.contains(id))
            co_return std::nullopt;
        for (const ReceivedFax& f : faxes) {
            if (f.id == id)
                co_return FaxDetail{f, "https://files.example/" + id};
        }
        co_return std::nullopt;
    }
    QCoro::Task<QByteArray> fetchPdf(std::string url) override {
        co_return QByteArray("%PDF-1.4 ") + QByteArray::fromStdString(url);
    }
    QCoro::Task<int> unreadCount() override {
        if (slowUnread)
            co_await QCoro::sleepFor(milliseconds(5));
        co_return unread;
    }
    QCoro::Task<ReceivingInfo> receivingInfo() override { co_return ReceivingInfo{}; }
};

// A printer service with two queues whose answers the test scripts; it records the ledger as it
// stood on disk when each job was sent.
class FakePrinter : public FaxPrinter {
public:
    bool listed = true;
    std::deque<PrintOutcome> outcomes; // empty: printed; unconfirmed jobs are not printed
    std::vector<std::string> jobs;     // documents printed
    std::vector<std::string> jobPrinters;
    std::vector<std::string> ledgerAtJob;
    std::function<std::string()> diskLedger;
    std::function<void()> duringJob;

    QCoro::Task<std::vector<PrinterInfo>> listPrinters() override {
        std::vector<PrinterInfo> printers;
        if (listed)
            printers.push_back(PrinterInfo{"office", "Office", true});
        co_return printers;
    }
    QCoro::Task<bool> isAvailable(std::string id) override {
        co_return listed && (id == "office" || id == "annex");
    }
    int active = 0;
    int mostActive = 0;

    std::vector<std::string> documentNames; // of every job sent, whatever its outcome

    // The printer's job history: its answer, and the questions it was asked.
    std::optional<JobHistoryAnswer> history; // none: the service fails while asked
    struct Question {
        std::string printerId;
        std::string documentName;
        Timestamp since;
    };
    std::vector<Question> questions;

    QCoro::Task<JobHistoryAnswer> findJob(std::string id, std::string documentName,
                                          Timestamp since) override {
        co_await QCoro::sleepFor(milliseconds(1));
        questions.push_back({id, documentName, since});
        if (!history)
            throw std::runtime_error("the printing service is not running");
        co_return *history;
    }

    QCoro::Task<PrintOutcome> printPdf(std::string id, QByteArray pdf, std::string jobName,
                                       std::string documentName) override {
        documentNames.push_back(documentName);
        // A real service answers later, on the event loop.
        ++active;
        mostActive = std::max(mostActive, active);
        co_await QCoro::sleepFor(milliseconds(1));
        --active;
        EXPECT_TRUE(id == "office" || id == "annex") << id;
        EXPECT_EQ(jobName, "Telvora received fax");
        ledgerAtJob.push_back(diskLedger());
        if (duringJob)
            duringJob();
        PrintOutcome outcome = PrintOutcome::printed;
        if (!outcomes.empty()) {
            outcome = outcomes.front();
            outcomes.pop_front();
        }
        if (outcome == PrintOutcome::printed) {
            jobs.push_back(pdf.toStdString());
            jobPrinters.push_back(id);
        }
        co_return outcome;
    }
};

class FakeStamper : public FaxStamper {
public:
    enum class Mode { stamp, tooMany, fail } mode = Mode::stamp;
    std::function<void()> duringStamp;
    QCoro::Task<QByteArray> stamp(QByteArray pdf, std::optional<int>, std::optional<std::string>,
                                  std::optional<Timestamp>) const override {
        if (duringStamp)
            duringStamp();
        if (mode == Mode::tooMany)
            throw TooManyPagesToStamp(100);
        if (mode == Mode::fail)
            throw std::runtime_error("renderer broke");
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
    std::vector<bool> missingChanges;
    std::vector<std::string> saves;
    int failingSaves = 0; // so many writes of the ledger fail next, as on a full disk
    std::function<void(const std::string&)> onSave;
    std::optional<std::string> printerId = "office";
    bool stampPages = true;
    bool current = true;
    std::unique_ptr<AutoPrinter> autoPrinter;

    explicit Rig(PrintLedger ledger = PrintLedger()) {
        printer->diskLedger = [this] { return saves.empty() ? std::string() : saves.back(); };
        AutoPrinter::Collaborators c;
        c.api = inbox;
        c.printer = printer;
        c.saveLedger = [this](const PrintLedger& l) -> QCoro::Task<void> {
            if (failingSaves > 0) {
                --failingSaves;
                throw std::runtime_error("No space left on device");
            }
            saves.push_back(l.toJsonText());
            if (onSave)
                onSave(saves.back());
            co_return;
        };
        c.schedule = schedule;
        c.stamper = stamper;
        c.stampEnabled = [this] { return stampPages; };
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
        now += step;
        poll();
    }
    void arrive(const std::string& id, int pages = 2) {
        inbox->faxes.insert(inbox->faxes.begin(), fax(id, now, pages));
        inbox->unread += 1;
    }
    LedgerState state(const std::string& id) const {
        const OwnerSection* s = autoPrinter->ledger().owners.find(ownerKey);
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
    for (int i = 0; i < 3; ++i)
        rig.inbox->faxes.push_back(fax("old" + std::to_string(i), T0 - hours(i + 1)));
    rig.poll();
    EXPECT_EQ(rig.inbox->listings, std::vector<int>{500});
    EXPECT_EQ(rig.lines(),
              std::vector<std::string>{"  Ready. 3 faxes already in the inbox will not print"});
    EXPECT_TRUE(rig.printer->jobs.empty());
    ASSERT_EQ(rig.saves.size(), 1u);
    EXPECT_EQ(rig.state("old0"), LedgerState::seen);
}

TEST(AutoPrinter, ANewFaxPrintsOnceStampedWithItsClaimOnDiskFirst) {
    Rig rig;
    rig.poll();
    rig.arrive("f1", 3);
    rig.pollLater();
    ASSERT_EQ(rig.printer->jobs.size(), 1u);
    EXPECT_EQ(rig.printer->jobs[0], "stamped:%PDF-1.4 https://files.example/f1");
    ASSERT_EQ(rig.printer->ledgerAtJob.size(), 1u);
    EXPECT_NE(rig.printer->ledgerAtJob[0].find(R"("f1":{"s":"claimed")"), std::string::npos)
        << "the claim is written before the job is sent";
    EXPECT_EQ(rig.state("f1"), LedgerState::printed);
    EXPECT_NE(rig.saves.back().find(R"("s":"printed")"), std::string::npos);
    EXPECT_EQ(rig.lines().front(), "  Printed 3 pages \xC2\xB7 From +1 (555) 010-0199");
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
    for (const Case& c :
         {Case{50, false, {50, 500}}, Case{49, false, {50}}, Case{49, true, {50}}}) {
        Rig rig;
        rig.inbox->faxes.push_back(fax("known", T0 - hours(1)));
        rig.poll();
        rig.inbox->listings.clear();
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
    rig.printer->outcomes = {PrintOutcome::printerMissing};
    rig.pollLater();
    EXPECT_EQ(rig.missingChanges, std::vector<bool>{true});
    EXPECT_EQ(rig.printer->ledgerAtJob.size(), 1u) << "the rest of the due list waits";
    EXPECT_EQ(rig.state("f1"), LedgerState::pending);
    EXPECT_EQ(rig.state("f2"), LedgerState::pending);
    EXPECT_TRUE(rig.events.empty());
}

TEST(AutoPrinter, ThreeFailedJobsGiveUpOnce) {
    Rig rig;
    rig.poll();
    rig.arrive("f1");
    rig.printer->outcomes = {PrintOutcome::failed, PrintOutcome::failed, PrintOutcome::failed};
    for (int i = 0; i < 4; ++i)
        rig.pollLater(seconds(30));
    EXPECT_EQ(rig.printer->ledgerAtJob.size(), 3u);
    EXPECT_EQ(rig.lines(), (std::vector<std::string>{
                               "  Gave up printing a fax (2 pages) after 3 failed print jobs",
                               "  Could not print 2 pages, will retry",
                               "  Could not print 2 pages, will retry"}));
    EXPECT_EQ(rig.state("f1"), LedgerState::gaveUp);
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
    EXPECT_EQ(rig.state("f1"), LedgerState::pending);
    EXPECT_FALSE(rig.autoPrinter->pollInFlight());
}

TEST(AutoPrinter, RecoveryReportsInterruptedClaimsAndNeverPrintsThemAgain) {
    PrintLedger ledger;
    ledger.select({fax("old", T0 - hours(1))}, T0 - hours(1));
    ledger.select({fax("f1", T0 - minutes(30)), fax("f2", T0 - minutes(20))}, T0 - minutes(10));
    ledger.claim({ownerKey, "f1"});
    Rig rig(std::move(ledger));
    rig.inbox->faxes = {fax("f2", T0 - minutes(20)), fax("f1", T0 - minutes(30))};
    // A program ended right after the save must already have told the user.
    std::size_t noticesWhenSaved = 0;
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
    auto first = rig.autoPrinter->poll(isCurrent(1));
    auto second = rig.autoPrinter->poll(isCurrent(2));
    auto third = rig.autoPrinter->poll(isCurrent(3));
    EXPECT_TRUE(rig.autoPrinter->pollInFlight());
    await(std::move(first));
    await(std::move(second));
    await(std::move(third));
    await(rig.autoPrinter->waitForPoll());
    ASSERT_FALSE(steps.empty());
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
                if (disk.find(R"("s":"claimed")") != std::string::npos)
                    choose();
            };
        const std::size_t savesBefore = rig.saves.size() + 1; // the listing's
        rig.pollLater();
        EXPECT_TRUE(rig.printer->ledgerAtJob.empty()) << "no job for the old printer";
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
        rig.failingSaves = 1;
        rig.now += seconds(30);
        try {
            rig.poll();
            ADD_FAILURE() << "poll " << poll << " ended without the write's error";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "No space left on device");
        }
    }
    EXPECT_TRUE(rig.printer->ledgerAtJob.empty()) << "no job without its claim on disk";
    for (const char* id : {"f1", "f2", "f3"})
        EXPECT_EQ(rig.state(id), LedgerState::pending) << id;

    rig.pollLater(seconds(30));
    EXPECT_EQ(rig.printer->jobs.size(), 3u);

    Rig restarted(onDisk(rig));
    await(restarted.autoPrinter->recover());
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
    EXPECT_EQ(rig.state("f1"), LedgerState::gaveUp) << "not taken for a download failure";
    EXPECT_EQ(rig.lines(),
              std::vector<std::string>{"  Gave up downloading a fax (4 pages) after 24 hours"});

    rig.pollLater();
    EXPECT_EQ(onDisk(rig).owners.find(ownerKey)->entries.find("f1")->state, LedgerState::gaveUp);
    EXPECT_EQ(rig.events.size(), 1u);
}

// A claim left open by an earlier run is settled by the printer's job history where it can tell,
// and stays an uncertain print, never repeated, where it cannot.
TEST(AutoPrinter, RecoveryAsksThePrintersHistoryAboutEachOpenClaim) {
    const std::vector<std::string> interrupted{"  A print was interrupted last run; not repeated"};
    const struct {
        const char* what;
        std::optional<JobHistoryAnswer> history; // none: the service fails
        std::optional<std::string> printerId;
        LedgerState recovered; // as written at start
        std::vector<std::string> lines;
        bool printedAgain;
    } cases[] = {
        {"found", JobHistoryAnswer::found, "office", LedgerState::printed, {}, false},
        {"proven absent", JobHistoryAnswer::absent, "office", LedgerState::pending, {}, true},
        {"unsure", JobHistoryAnswer::unsure, "office", LedgerState::printedUncertain, interrupted,
         false},
        {"service failing", std::nullopt, "office", LedgerState::printedUncertain, interrupted,
         false},
        {"no printer chosen", JobHistoryAnswer::absent, std::nullopt, LedgerState::printedUncertain,
         interrupted, false},
    };
    const FaxRef f1{ownerKey, "f1"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PrintLedger ledger;
        ledger.select({fax("old", T0 - hours(1))}, T0 - hours(1));
        ledger.select({fax("f1", T0 - minutes(30)), fax("f2", T0 - minutes(20))}, T0 - minutes(10));
        ledger.claim(f1);
        Rig rig(std::move(ledger));
        rig.inbox->faxes = {fax("f2", T0 - minutes(20)), fax("f1", T0 - minutes(30))};
        rig.printer->history = c.history;
        rig.printerId = c.printerId;

        await(rig.autoPrinter->recover());
        EXPECT_EQ(rig.lines(), c.lines);
        EXPECT_EQ(rig.saves.size(), 1u);
        EXPECT_EQ(onDisk(rig).owners.find(ownerKey)->entries.find("f1")->state, c.recovered);
        if (c.printerId) {
            ASSERT_EQ(rig.printer->questions.size(), 1u);
            EXPECT_EQ(rig.printer->questions[0].printerId, "office");
            EXPECT_EQ(rig.printer->questions[0].documentName, AutoPrinter::documentName(f1));
            EXPECT_EQ(rig.printer->questions[0].since, T0 - minutes(30) - minutes(10))
                << "from its time of receipt, less what the clocks may differ";
        } else {
            EXPECT_TRUE(rig.printer->questions.empty());
        }

        rig.printerId = "office";
        rig.poll();
        EXPECT_EQ(rig.state("f1"), c.printedAgain ? LedgerState::printed : c.recovered);
        const auto printedF1 = std::count_if(
            rig.printer->jobs.begin(), rig.printer->jobs.end(),
            [](const std::string& job) { return job.find("/f1") != std::string::npos; });
        EXPECT_EQ(printedF1, c.printedAgain ? 1 : 0);
        EXPECT_EQ(rig.printer->jobs.size(), c.printedAgain ? 2u : 1u) << "f2 prints in any case";
        if (c.printedAgain) {
            EXPECT_EQ(rig.printer->documentNames.front(), AutoPrinter::documentName(f1))
                << "the job carries the name the history was asked about";
        }
    }
}

// A job that went wrong after reaching the printer and could not be withdrawn is looked up
// before the fax counts as failed and is sent again.
TEST(AutoPrinter, AJobThatMayStillPrintIsLookedUpBeforeItIsSentAgain) {
    const struct {
        const char* what;
        std::optional<JobHistoryAnswer> history;
        LedgerState state;
        std::string line;
        std::size_t jobsSent; // after one more poll
    } cases[] = {
        {"found", JobHistoryAnswer::found, LedgerState::printed,
         "  Printed 2 pages \xC2\xB7 From +1 (555) 010-0199", 1},
        {"proven absent", JobHistoryAnswer::absent, LedgerState::retry,
         "  Could not print 2 pages, will retry", 2},
        {"unsure", JobHistoryAnswer::unsure, LedgerState::retry,
         "  Could not print 2 pages, will retry", 2},
        {"service failing", std::nullopt, LedgerState::retry,
         "  Could not print 2 pages, will retry", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        rig.stampPages = false;
        rig.poll();
        rig.arrive("f1");
        rig.printer->outcomes = {PrintOutcome::unconfirmed};
        rig.printer->history = c.history;
        rig.pollLater();
        EXPECT_EQ(rig.state("f1"), c.state);
        ASSERT_EQ(rig.lines().size(), 1u);
        EXPECT_EQ(rig.lines()[0], c.line);
        ASSERT_EQ(rig.printer->questions.size(), 1u);
        EXPECT_EQ(rig.printer->questions[0].documentName,
                  AutoPrinter::documentName({ownerKey, "f1"}));

        rig.pollLater(seconds(30));
        EXPECT_EQ(rig.printer->ledgerAtJob.size(), c.jobsSent);
        EXPECT_EQ(rig.printer->questions.size(), 1u) << "a job that printed is not looked up";
    }
}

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
