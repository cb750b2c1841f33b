/*
 * Drives a PrintingPackagePrinter against a private CUPS scheduler and compares what the caller is
 * told with what the scheduler really did. A TestPrinter is built first, since it points the
 * process's client at its socket; queues are added next, then calls go out through await. Results
 * are read back as output files, as a job count, or as the kept history, which judgeJob and
 * abandonedJobs turn into the fate of a job. Later tests put a relay or a mute socket in front, so
 * that answers are cut, late or missing, and measure that calls still return in time.
 */
#include "printing/page_stamp.h"
#include "printing/printing_error.h"
#include "printing/printing_package_printer.h"
#include "printing/printing_rasterizer.h"
#include "printing/stamp_text.h"
#include "support/await.h"
#include "support/test_pdf.h"
#include "support/wait_until.h"
#include "test_printer.h"

#include <cups/cups.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace telvora {
namespace {

using test::await;
using test::waitUntil;

const std::string jobName = "Telvora received fax";
const std::string documentName = "Telvora fax 0123456789abcdef";

// Reads in binary so that the bytes can be compared with the PDF that was sent. A file that cannot
// be opened gives an empty array and no error, so it shows up as a failed comparison.
QByteArray readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return QByteArray::fromStdString(
        std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
}

// Members are built in this order and destroyed in reverse: the service sets up the client's
// environment before the printer exists, and the printer is gone before the scheduler stops.
// GoogleTest builds a new fixture for each test, so queues and jobs do not carry over from one to
// the next.
class PrintingPackagePrinterTest : public ::testing::Test {
protected:
    test::TestPrinter service;
    PrintingPackagePrinter printer;
};

TEST_F(PrintingPackagePrinterTest, PrintsTheDocumentByteForByteUnderTheJobName) {
    service.addQueue("Office");
    const QByteArray pdf = test::makeTestPdf(2);

    EXPECT_EQ(await(printer.printPdf("Office", pdf, jobName, documentName)), PrintOutcome::printed);

    // printPdf returns once the service has taken the document, while the queue's device writes
    // its file in its own time, so the file has to be waited for.
    const auto job = service.waitForJob("Office");
    EXPECT_EQ(readFile(job), pdf);
    // replace_extension changes the path in place, hence the copy: the title is read from a file
    // beside the document, with .title in place of .pdf.
    auto title = job;
    EXPECT_EQ(readFile(title.replace_extension(".title")).toStdString(), jobName);
    EXPECT_EQ(service.jobCount(), 1);
}

TEST_F(PrintingPackagePrinterTest, AStampedFaxComesOutWithItsFooter) {
    service.addQueue("Office");
    const PageStamper stamper(std::make_shared<PrintingRasterizer>());
    const QByteArray stamped =
        await(stamper.stamp(test::makeTestPdf(2), 2, "+15551234567", std::nullopt));

    EXPECT_EQ(await(printer.printPdf("Office", stamped, jobName, documentName)),
              PrintOutcome::printed);

    const QByteArray printed = readFile(service.waitForJob("Office"));
    EXPECT_EQ(printed, stamped);
    // Equal bytes alone would also hold for a document that got no footer, so the text of page 2
    // is read back from the printed file as well.
    EXPECT_EQ(test::pdfPageText(printed, 2), footerText("+15551234567", 2, 2, std::nullopt));
}

TEST_F(PrintingPackagePrinterTest, ListsQueuesWithTheirNamesAndTheDefault) {
    service.addQueue("Lab", "");
    service.addQueue("Office", "Front office", /*isDefault=*/true);
    service.addQueue("Warehouse");

    // Comparing vectors checks the order too. Lab is added with an empty info, Warehouse with none
    // at all, and both are listed under their id.
    const std::vector<PrinterInfo> expected{
        {"Lab", "Lab", false},
        {"Office", "Front office", true},
        // A queue added without a description is described by its name.
        {"Warehouse", "Warehouse", false},
    };
    EXPECT_EQ(await(printer.listPrinters()), expected);
}

TEST_F(PrintingPackagePrinterTest, IsAvailableMatchesTheIdExactly) {
    service.addQueue("Office", "Front office");
    // Each near miss fails in its own way: other letter case, a mere prefix, the description in
    // place of the id, and the empty string.
    const struct {
        std::string id;
        bool available;
    } cases[] = {
        {"Office", true}, {"office", false},       {"OFFICE", false},
        {"Offic", false}, {"Front office", false}, {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(await(printer.isAvailable(c.id)), c.available) << c.id;
}

TEST_F(PrintingPackagePrinterTest, TwoQueuesAreToldApartExactly) {
    service.addQueue("Office");
    service.addQueue("Lab");
    const QByteArray pdf = test::makeTestPdf(1);

    EXPECT_EQ(await(printer.printPdf("Lab", pdf, jobName, documentName)), PrintOutcome::printed);
    service.waitForJob("Lab");
    // The service itself would take "office" for "Office"; the printer access does not.
    EXPECT_EQ(await(printer.printPdf("office", pdf, jobName, documentName)),
              PrintOutcome::printerMissing);

    // Had the second print slipped through to Office, there would be a file here and the count
    // would be 2.
    EXPECT_TRUE(service.jobFiles("Office").empty());
    EXPECT_EQ(service.jobFiles("Lab").size(), 1u);
    EXPECT_EQ(service.jobCount(), 1);
}

TEST_F(PrintingPackagePrinterTest, AnUnknownOrRemovedQueueIsMissingAndStartsNoJob) {
    service.addQueue("Office");
    service.addQueue("Lab");
    // Asking before the removal shows that Lab was there and lets the printer access see it, so
    // the answer after the removal has to come from the service's present state, not from the
    // earlier one.
    ASSERT_TRUE(await(printer.isAvailable("Lab")));
    service.deleteQueue("Lab");
    const QByteArray pdf = test::makeTestPdf(1);

    EXPECT_EQ(await(printer.printPdf("Lab", pdf, jobName, documentName)),
              PrintOutcome::printerMissing);
    EXPECT_EQ(await(printer.printPdf("Reception", pdf, jobName, documentName)),
              PrintOutcome::printerMissing);

    // The count spans all queues, so it also rules out a job that was started on Office in place
    // of the missing queue.
    EXPECT_EQ(service.jobCount(), 0);
    EXPECT_TRUE(service.jobFiles("Office").empty());
}

TEST_F(PrintingPackagePrinterTest, AQueueThatRejectsJobsFailsThePrint) {
    service.addQueue("Office");
    service.rejectJobs("Office");

    // A queue that refuses jobs is still there, so the outcome is failed, not printerMissing, and
    // isAvailable goes on to say true.
    EXPECT_EQ(await(printer.printPdf("Office", test::makeTestPdf(1), jobName, documentName)),
              PrintOutcome::failed);
    EXPECT_EQ(service.jobCount(), 0);
    EXPECT_TRUE(await(printer.isAvailable("Office")));
}

TEST_F(PrintingPackagePrinterTest, AStoppedQueueTakesTheJobAndHoldsIt) {
    service.addQueue("Office");
    service.disableQueue("Office");

    // The outcome printed means that the service took the document, not that paper came out: the
    // job is counted, yet no file has reached the stopped queue's device.
    EXPECT_EQ(await(printer.printPdf("Office", test::makeTestPdf(1), jobName, documentName)),
              PrintOutcome::printed);
    EXPECT_EQ(service.jobCount(), 1);
    EXPECT_TRUE(service.jobFiles("Office").empty());
}

TEST_F(PrintingPackagePrinterTest, AServiceWithoutQueuesListsNothing) {
    // A running service without queues is an ordinary answer: an empty list, false and
    // printerMissing, with no exception.
    EXPECT_TRUE(await(printer.listPrinters()).empty());
    EXPECT_FALSE(await(printer.isAvailable("Office")));
    EXPECT_EQ(await(printer.printPdf("Office", test::makeTestPdf(1), jobName, documentName)),
              PrintOutcome::printerMissing);
}

TEST_F(PrintingPackagePrinterTest, AnUnreachableServiceRaisesItsError) {
    service.addQueue("Office");
    // With the scheduler ended nothing answers on the client's socket. The three calls that gave
    // plain answers for a service without queues now throw, which keeps "no such printer" apart
    // from "cannot ask".
    service.stop();

    EXPECT_THROW(await(printer.listPrinters()), PrintingServiceError);
    EXPECT_THROW(await(printer.isAvailable("Office")), PrintingServiceError);
    EXPECT_THROW(await(printer.printPdf("Office", test::makeTestPdf(1), jobName, documentName)),
                 PrintingServiceError);
}

// The job numbered `id` as the service keeps it for a queue; throws when it is not there.
KeptJob keptJob(PrintingPackagePrinter& printer, const std::string& queue, int id) {
    // No value means that the history could not be had, which differs from a history without the
    // job; the two cases throw with their own messages.
    const auto jobs = await(printer.keptJobs(queue));
    if (!jobs)
        throw std::runtime_error("the history of " + queue + " cannot be read");
    for (const KeptJob& job : *jobs) {
        if (job.id == id)
            return job;
    }
    throw std::runtime_error("no job " + std::to_string(id) + " on " + queue);
}

// Creates a job and leaves its document to a later sendDocument, or to nobody. createJob answers
// with a variant; an alternative other than CreatedJob throws here, so callers can use the number
// without checking it.
int created(PrintingPackagePrinter& printer, const std::string& queue) {
    const JobStart start = await(printer.createJob(queue, jobName));
    if (!std::holds_alternative<CreatedJob>(start))
        throw std::runtime_error("no job was created on " + queue);
    return std::get<CreatedJob>(start).id;
}

// What the service keeps of each job tells what became of its document: printed, waiting for a
// document that never came, withdrawn before it printed. Only the queue's own jobs are there.
TEST_F(PrintingPackagePrinterTest, TheJobHistoryTellsWhatBecameOfEachJob) {
    service.addQueue("Office");
    service.addQueue("Lab");
    const int printed = created(printer, "Office");
    ASSERT_EQ(await(printer.sendDocument("Office", printed, test::makeTestPdf(1), documentName)),
              PrintOutcome::printed);
    service.waitForJob("Office");
    // The output file can appear while the scheduler still counts the job as printing. Cancelling
    // it at that moment could still take effect, so the test waits until the job has ended before
    // it expects cancelJob to return false.
    service.waitUntilIdle();
    const int empty = created(printer, "Office");
    const int withdrawn = created(printer, "Office");
    EXPECT_TRUE(empty > printed && withdrawn > empty) << "numbers only grow";
    EXPECT_TRUE(await(printer.cancelJob("Office", withdrawn)));
    EXPECT_FALSE(await(printer.cancelJob("Office", printed))) << "a printed job stays printed";

    const KeptJob done = keptJob(printer, "Office", printed);
    EXPECT_EQ(done.state, KeptJob::State::completed);
    EXPECT_EQ(done.jobName, jobName);
    EXPECT_EQ(done.documentName, documentName);
    EXPECT_TRUE(done.processed);
    EXPECT_FALSE(done.incoming);
    const KeptJob waiting = keptJob(printer, "Office", empty);
    EXPECT_EQ(waiting.state, KeptJob::State::waiting);
    // A document name comes with the document, so a job that was only created has none, and
    // incoming says that one is still expected.
    EXPECT_EQ(waiting.documentName, std::nullopt);
    EXPECT_TRUE(waiting.incoming);
    const KeptJob gone = keptJob(printer, "Office", withdrawn);
    EXPECT_EQ(gone.state, KeptJob::State::withdrawn);
    EXPECT_FALSE(gone.processed);

    const auto office = await(printer.keptJobs("Office"));
    ASSERT_TRUE(office);
    EXPECT_EQ(judgeJob(*office, printed, jobName, documentName), JobVerdict::printed);
    EXPECT_EQ(judgeJob(*office, empty, jobName, documentName), JobVerdict::awaitingDocument);
    EXPECT_EQ(judgeJob(*office, withdrawn, jobName, documentName), JobVerdict::notPrinted);
    // Of the three jobs under this name only the empty one still waits for a document; the printed
    // and the withdrawn one are left out.
    EXPECT_EQ(abandonedJobs(*office, jobName), std::vector<int>{empty});
    const auto lab = await(printer.keptJobs("Lab"));
    ASSERT_TRUE(lab);
    EXPECT_EQ(judgeJob(*lab, printed, jobName, documentName), JobVerdict::unsure)
        << "another queue's history does not hold it";
    EXPECT_EQ(await(printer.keptJobs("Reception")), std::nullopt) << "a queue that is not there";

    // Where listPrinters throws for a service that is down, keptJobs gives no value, the same as
    // for a queue that is not there. A caller has to test the optional before judging a job.
    service.stop();
    EXPECT_EQ(await(printer.keptJobs("Office")), std::nullopt) << "a service that is not running";
}

// A sender that stops part-way through a document, as a program killed while sending: the
// service drops what arrived, and the job waits for a document that never comes.
TEST_F(PrintingPackagePrinterTest, ADocumentCutShortLeavesItsJobWaitingWithoutIt) {
    service.addQueue("Office");
    // The document goes out through plain libcups calls so that the test can stop in the middle of
    // it. cupsServer() yields the socket that TestPrinter put into the environment; the 1 asks for
    // a blocking connection and 30000 is the connect limit in milliseconds.
    http_t* http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                                30000, nullptr);
    ASSERT_NE(http, nullptr);
    cups_dest_t* dest = cupsGetNamedDest(http, "Office", nullptr);
    ASSERT_NE(dest, nullptr);
    cups_dinfo_t* info = cupsCopyDestInfo(http, dest);
    int id = 0;
    ASSERT_EQ(cupsCreateDestJob(http, dest, info, &id, jobName.c_str(), 0, nullptr), IPP_STATUS_OK);
    // The final 1 marks this as the job's last document. HTTP_STATUS_CONTINUE says that the
    // request was accepted so far and that the data may follow.
    ASSERT_EQ(cupsStartDestDocument(http, dest, info, id, documentName.c_str(), CUPS_FORMAT_PDF, 0,
                                    nullptr, 1),
              HTTP_STATUS_CONTINUE);
    const QByteArray pdf = test::makeTestPdf(3);
    // Half of the bytes are written and cupsFinishDestDocument is left out, so the request is
    // still incomplete when the connection closes.
    ASSERT_EQ(cupsWriteRequestData(http, pdf.constData(), static_cast<std::size_t>(pdf.size() / 2)),
              HTTP_STATUS_CONTINUE);
    httpClose(http); // the sender is gone
    cupsFreeDestInfo(info);
    cupsFreeDests(1, dest);

    // The scheduler notices the closed connection in its own time, so the history is polled until
    // the job no longer carries a document name.
    ASSERT_TRUE(waitUntil([&] { return !keptJob(printer, "Office", id).documentName; }));
    const auto jobs = await(printer.keptJobs("Office"));
    ASSERT_TRUE(jobs);
    EXPECT_EQ(judgeJob(*jobs, id, jobName, documentName), JobVerdict::awaitingDocument);
    // A job that still waits can be withdrawn, and its verdict then moves from awaitingDocument to
    // notPrinted.
    EXPECT_TRUE(await(printer.cancelJob("Office", id)));
    const auto after = await(printer.keptJobs("Office"));
    EXPECT_EQ(judgeJob(*after, id, jobName, documentName), JobVerdict::notPrinted);
    EXPECT_TRUE(service.jobFiles("Office").empty());
}

// The document does print, but this scheduler keeps no ended jobs. keptJobs still succeeds, and
// the verdict is unsure, not notPrinted: a job's absence from the history proves nothing about its
// paper. The service is declared before the printer here too, so that the client's socket is set
// first.
TEST(PrintingPackagePrinterHistory, AServiceThatForgetsEndedJobsCannotTell) {
    test::TestPrinter service(test::TestPrinter::History::forgotten);
    PrintingPackagePrinter printer;
    service.addQueue("Office");
    const int id = created(printer, "Office");
    ASSERT_EQ(await(printer.sendDocument("Office", id, test::makeTestPdf(1), documentName)),
              PrintOutcome::printed);
    service.waitForJob("Office");
    service.waitUntilIdle();
    const auto jobs = await(printer.keptJobs("Office"));
    ASSERT_TRUE(jobs);
    EXPECT_EQ(judgeJob(*jobs, id, jobName, documentName), JobVerdict::unsure);
}

// A job created and left without its document stays waiting for it when its scheduler restarts,
// though the scheduler then no longer says that a document is coming.
TEST_F(PrintingPackagePrinterTest, AJobLeftWithoutItsDocumentStillWaitsForItAfterARestart) {
    service.addQueue("Office");
    const int id = created(printer, "Office");
    // Unlike stop, which gives the instance up, halt leaves the jobs in place, so the number from
    // before the restart is still valid after resume.
    service.halt();
    service.resume();
    const auto jobs = await(printer.keptJobs("Office"));
    ASSERT_TRUE(jobs);
    EXPECT_EQ(judgeJob(*jobs, id, jobName, documentName), JobVerdict::awaitingDocument);
    EXPECT_EQ(abandonedJobs(*jobs, jobName), std::vector<int>{id});
}

// The verdict printed covers a job that has its document and only waits for its queue, so a caller
// need not send it again. The test does not wait for a file: a stopped queue puts none out, and
// waitForJob would run into its limit and throw.
TEST_F(PrintingPackagePrinterTest, AJobHeldByAStoppedQueueWillPrint) {
    service.addQueue("Office");
    service.disableQueue("Office");
    const int id = created(printer, "Office");
    ASSERT_EQ(await(printer.sendDocument("Office", id, test::makeTestPdf(1), documentName)),
              PrintOutcome::printed);
    const auto jobs = await(printer.keptJobs("Office"));
    ASSERT_TRUE(jobs);
    EXPECT_EQ(judgeJob(*jobs, id, jobName, documentName), JobVerdict::printed);
}

// The printing service behind a relay that fails chosen requests, and a printer access whose
// calls have a short limit.
class RelayedPrinterTest : public ::testing::Test {
protected:
    // Has to stay below the 4 seconds of the "delay 4" faults. With a longer limit those answers
    // would arrive in time and sendDocument would no longer report unconfirmed.
    static constexpr std::chrono::seconds limit{2};
    // What a call may take at most: its limit and a generous margin for a busy machine.
    static constexpr std::chrono::seconds bound = limit + std::chrono::seconds(5);

    void SetUp() override { service.addQueue("Office"); }

    // Built before the printer, so that the relay already listens on the client's socket when the
    // first call is made.
    test::TestPrinter service{test::TestPrinter::History::kept, test::TestPrinter::Front::relay};
    PrintingPackagePrinter printer{limit};
};

// A document is printed only when the service answers that it took it. Without that answer the
// print is unconfirmed, and the job itself tells what became of the document: still waiting for
// it (nothing printed), or printing, never withdrawn on a guess.
TEST_F(RelayedPrinterTest, ADocumentIsPrintedOnlyWhenItsAnswerComes) {
    // Each row gives one fault and what must hold afterwards. files is how many documents the row
    // adds to the queue's output, so the running total over the six rows goes 0, 0, 0, 1, 2, 3.
    const struct {
        const char* what;
        const char* fault; // on the document's request
        bool busy;         // the printer still prints the job when the answer would come
        JobVerdict verdict;
        std::size_t files;
    } cases[] = {
        {"a scheduler that takes the document and never answers", "stall", false,
         JobVerdict::awaitingDocument, 0},
        {"an error status", "status 0x0500", false, JobVerdict::awaitingDocument, 0},
        {"a connection cut before the document", "cut-before", false, JobVerdict::awaitingDocument,
         0},
        {"a connection cut after the document", "cut-after", false, JobVerdict::printed, 1},
        {"an answer that comes after the limit", "delay 4", false, JobVerdict::printed, 1},
        {"a late answer while the job still prints", "delay 4", true, JobVerdict::printed, 1},
    };
    std::size_t files = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        service.holdPrinting("Office", c.busy);
        const int id = created(printer, "Office");
        // Set after the job exists and for one request only, so that it hits this document and the
        // relay passes requests again for the history and for the next row.
        service.relay().fault("Send-Document", c.fault, 1);
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(await(printer.sendDocument("Office", id, test::makeTestPdf(1), documentName)),
                  PrintOutcome::unconfirmed);
        EXPECT_LT(std::chrono::steady_clock::now() - started, bound);

        // Files of earlier rows stay in the output directory, so the total is compared and not the
        // row's own number. The document may come out after the call has given up, hence the
        // polling.
        files += c.files;
        if (c.files > 0) {
            EXPECT_TRUE(waitUntil([&] { return service.jobFiles("Office").size() == files; }));
        }
        const auto jobs = await(printer.keptJobs("Office"));
        ASSERT_TRUE(jobs);
        EXPECT_EQ(judgeJob(*jobs, id, jobName, documentName), c.verdict);
        // These states come from the scheduler itself, past the relay. A call that timed out must
        // not have cancelled the job behind the caller's back, since its document may be printing.
        for (const auto& job : service.jobs()) {
            if (job.id == id) {
                EXPECT_NE(job.state, IPP_JSTATE_CANCELED) << "the job was withdrawn";
            }
        }
        // The hold is lifted before waiting: in the busy row the job would otherwise stay
        // printing, and waitUntilIdle would throw at its limit. The second count, taken when all
        // is quiet, also catches a document that came out late or twice, even in rows that expect
        // none.
        service.holdPrinting("Office", false);
        service.waitUntilIdle();
        EXPECT_EQ(service.jobFiles("Office").size(), files);
    }
}

// However the service stalls or trickles its answers, each call ends within its one limit: the
// library by itself bounds only each single wait, and a byte now and then restarts that wait.
TEST_F(RelayedPrinterTest, EveryCallEndsWithinItsOneLimit) {
    // Created while the relay still passes everything, so that sending and withdrawing have a real
    // job to work on.
    const int id = created(printer, "Office");
    // Pairs each call with the operation that is to fail under it. await is given bound * 3, that
    // is 21 seconds, well above the 7 seconds checked below, so that an overlong call is caught by
    // that check.
    const struct {
        const char* operation;
        std::function<void()> call;
    } calls[] = {
        {"CUPS-Get-Printers",
         [&] { EXPECT_THROW(await(printer.listPrinters(), bound * 3), PrintingServiceError); }},
        {"Create-Job",
         [&] {
             // Both endings are accepted, an exception or an alternative other than CreatedJob;
             // what must not come back is a job number.
             try {
                 EXPECT_FALSE(std::holds_alternative<CreatedJob>(
                     await(printer.createJob("Office", jobName), bound * 3)));
             } catch (const PrintingServiceError&) {
                 // As good as a refusal: no job to send a document to.
             }
         }},
        {"Send-Document",
         [&] {
             // The outcome is unconfirmed and not failed, because the service may have taken the
             // document before its answer got stuck.
             EXPECT_EQ(await(printer.sendDocument("Office", id, test::makeTestPdf(1), documentName),
                             bound * 3),
                       PrintOutcome::unconfirmed);
         }},
        {"Cancel-Job", [&] { EXPECT_FALSE(await(printer.cancelJob("Office", id), bound * 3)); }},
        {"Get-Jobs", [&] { EXPECT_FALSE(await(printer.keptJobs("Office"), bound * 3)); }},
    };
    for (const char* fault : {"trickle 0.5", "stall"}) {
        for (const auto& c : calls) {
            SCOPED_TRACE(std::string(c.operation) + ", " + fault);
            // No count is given, so the fault also meets a repeated request of the same operation,
            // until clear() lifts it before the next call.
            service.relay().fault(c.operation, fault);
            const auto started = std::chrono::steady_clock::now();
            c.call();
            EXPECT_LT(std::chrono::steady_clock::now() - started, bound);
            service.relay().clear();
        }
    }
}

// A printing service that takes every connection and never answers, on the socket where this
// process's printing client looks for its service.
class SilentService {
public:
    // Listening is enough to be silent: the kernel completes connections into the backlog without
    // an accept, so a client connects, sends its request and waits. The backlog of 64 leaves room
    // for the connections of all the calls made in the test.
    explicit SilentService(const std::string& path) : path_(path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address starts zeroed and its last byte is left alone, so the copied path ends with
        // a zero.
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        ::unlink(path.c_str());
        // bind refuses a path that already exists, which is why a socket file left there is
        // unlinked first.
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd_, 64) != 0)
            throw std::runtime_error("the silent service cannot listen on " + path);
    }
    // Closing a Unix socket leaves its file behind, so it is removed to free the path for the next
    // scheduler of this process.
    ~SilentService() {
        ::close(fd_);
        ::unlink(path_.c_str());
    }

private:
    std::string path_;
    int fd_ = -1;
};

TEST(PrintingPackagePrinterLimits, EveryCallToAServiceThatNeverAnswersEndsWithinItsLimit) {
    test::TestPrinter service;
    service.addQueue("Office");
    service.stop();
    // CUPS_SERVER was set by the TestPrinter above and stays set after stop, so this is the path
    // the client connects to. The scheduler must have ended before its path is taken over.
    const SilentService silent(std::getenv("CUPS_SERVER"));
    PrintingPackagePrinter printer(std::chrono::seconds(1));

    // The library by itself would wait a minute for each answer, and longer for a listing.
    const auto within = std::chrono::seconds(8);
    // Judges only the duration; the expectation inside each call judges the result. Eight seconds
    // for a limit of one leaves slack for a busy machine and is still far below the library's own
    // minute.
    auto timed = [&](const char* what, auto call) {
        const auto started = std::chrono::steady_clock::now();
        call();
        EXPECT_LT(std::chrono::steady_clock::now() - started, within) << what;
    };
    timed("listing", [&] { EXPECT_THROW(await(printer.listPrinters()), PrintingServiceError); });
    timed("printing", [&] {
        EXPECT_THROW(await(printer.printPdf("Office", test::makeTestPdf(1), jobName, documentName)),
                     PrintingServiceError);
    });
    timed("creating a job",
          [&] { EXPECT_THROW(await(printer.createJob("Office", jobName)), PrintingServiceError); });
    timed("sending a document", [&] {
        // Here sendDocument throws, while a stall on Send-Document alone gives unconfirmed: this
        // service has been silent from the first request on. The 7 is an arbitrary number, as
        // nobody looks the job up.
        EXPECT_THROW(await(printer.sendDocument("Office", 7, test::makeTestPdf(1), documentName)),
                     PrintingServiceError);
    });
    // Withdrawing and reading the history report the same silence as a value, false and no
    // history, where the calls above throw.
    timed("withdrawing a job", [&] { EXPECT_FALSE(await(printer.cancelJob("Office", 7))); });
    timed("the job history", [&] { EXPECT_FALSE(await(printer.keptJobs("Office"))); });
}

} // namespace
} // namespace telvora
