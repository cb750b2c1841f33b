#include "printing/page_stamp.h"
#include "printing/printing_error.h"
#include "printing/printing_package_printer.h"
#include "printing/printing_rasterizer.h"
#include "printing/stamp_text.h"
#include "support/await.h"
#include "support/test_pdf.h"
#include "test_printer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace telvora {
namespace {

using test::await;

const std::string jobName = "Telvora received fax";
const std::string documentName = "Telvora fax 0123456789abcdef";

QByteArray readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return QByteArray::fromStdString(
        std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
}

class PrintingPackagePrinterTest : public ::testing::Test {
protected:
    test::TestPrinter service;
    PrintingPackagePrinter printer;
};

TEST_F(PrintingPackagePrinterTest, PrintsTheDocumentByteForByteUnderTheJobName) {
    service.addQueue("Office");
    const QByteArray pdf = test::makeTestPdf(2);

    EXPECT_EQ(await(printer.printPdf("Office", pdf, jobName, documentName)), PrintOutcome::printed);

    const auto job = service.waitForJob("Office");
    EXPECT_EQ(readFile(job), pdf);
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
    EXPECT_EQ(test::pdfPageText(printed, 2), footerText("+15551234567", 2, 2, std::nullopt));
}

TEST_F(PrintingPackagePrinterTest, ListsQueuesWithTheirNamesAndTheDefault) {
    service.addQueue("Lab", "");
    service.addQueue("Office", "Front office", /*isDefault=*/true);
    service.addQueue("Warehouse");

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

    EXPECT_TRUE(service.jobFiles("Office").empty());
    EXPECT_EQ(service.jobFiles("Lab").size(), 1u);
    EXPECT_EQ(service.jobCount(), 1);
}

TEST_F(PrintingPackagePrinterTest, AnUnknownOrRemovedQueueIsMissingAndStartsNoJob) {
    service.addQueue("Office");
    service.addQueue("Lab");
    ASSERT_TRUE(await(printer.isAvailable("Lab")));
    service.deleteQueue("Lab");
    const QByteArray pdf = test::makeTestPdf(1);

    EXPECT_EQ(await(printer.printPdf("Lab", pdf, jobName, documentName)),
              PrintOutcome::printerMissing);
    EXPECT_EQ(await(printer.printPdf("Reception", pdf, jobName, documentName)),
              PrintOutcome::printerMissing);

    EXPECT_EQ(service.jobCount(), 0);
    EXPECT_TRUE(service.jobFiles("Office").empty());
}

TEST_F(PrintingPackagePrinterTest, AQueueThatRejectsJobsFailsThePrint) {
    service.addQueue("Office");
    service.rejectJobs("Office");

    EXPECT_EQ(await(printer.printPdf("Office", test::makeTestPdf(1), jobName, documentName)),
              PrintOutcome::failed);
    EXPECT_EQ(service.jobCount(), 0);
    EXPECT_TRUE(await(printer.isAvailable("Office")));
}

TEST_F(PrintingPackagePrinterTest, AStoppedQueueTakesTheJobAndHoldsIt) {
    service.addQueue("Office");
    service.disableQueue("Office");

    EXPECT_EQ(await(printer.printPdf("Office", test::makeTestPdf(1), jobName, documentName)),
              PrintOutcome::printed);
    EXPECT_EQ(service.jobCount(), 1);
    EXPECT_TRUE(service.jobFiles("Office").empty());
}

TEST_F(PrintingPackagePrinterTest, AServiceWithoutQueuesListsNothing) {
    EXPECT_TRUE(await(printer.listPrinters()).empty());
    EXPECT_FALSE(await(printer.isAvailable("Office")));
    EXPECT_EQ(await(printer.printPdf("Office", test::makeTestPdf(1), jobName, documentName)),
              PrintOutcome::printerMissing);
}

TEST_F(PrintingPackagePrinterTest, AnUnreachableServiceRaisesItsError) {
    service.addQueue("Office");
    service.stop();

    EXPECT_THROW(await(printer.listPrinters()), PrintingServiceError);
    EXPECT_THROW(await(printer.isAvailable("Office")), PrintingServiceError);
    EXPECT_THROW(await(printer.printPdf("Office", test::makeTestPdf(1), jobName, documentName)),
                 PrintingServiceError);
}

const std::string otherDocument = "Telvora fax fedcba9876543210";

// One job printed on "Office" and ended, with a moment clearly before it and one clearly after:
// the service counts in whole seconds.
struct EndedJob {
    Timestamp before;
    Timestamp later;
};

EndedJob printAndEnd(test::TestPrinter& service, PrintingPackagePrinter& printer) {
    const Timestamp before = systemNow() - std::chrono::seconds(2);
    if (await(printer.printPdf("Office", test::makeTestPdf(1), jobName, documentName)) !=
        PrintOutcome::printed)
        throw std::runtime_error("the job was not taken");
    service.waitForJob("Office");
    service.waitUntilIdle();
    return EndedJob{before, systemNow() + std::chrono::seconds(2)};
}

// The job history as the service keeps it: a job is found by its document name, and absence is
// proven only by a finished job from before the moment asked about.
TEST_F(PrintingPackagePrinterTest,
       TheJobHistoryFindsAJobByItsDocumentNameAndProvesOnlyWhatItKeeps) {
    service.addQueue("Office");
    service.addQueue("Lab");
    const auto [beforeJob, later] = printAndEnd(service, printer);

    const struct {
        const char* what;
        std::string printerId;
        std::string documentName;
        Timestamp since;
        JobHistoryAnswer answer;
    } cases[] = {
        {"the printed job", "Office", documentName, beforeJob, JobHistoryAnswer::found},
        {"the printed job, asked late", "Office", documentName, later, JobHistoryAnswer::found},
        {"another document, kept job ended before", "Office", otherDocument, later,
         JobHistoryAnswer::absent},
        {"another document, nothing kept from before", "Office", otherDocument, beforeJob,
         JobHistoryAnswer::unsure},
        {"another queue's history", "Lab", documentName, later, JobHistoryAnswer::unsure},
        {"a queue that is not there", "Reception", documentName, later, JobHistoryAnswer::unsure},
    };
    for (const auto& c : cases)
        EXPECT_EQ(await(printer.findJob(c.printerId, c.documentName, c.since)), c.answer) << c.what;

    service.stop();
    EXPECT_EQ(await(printer.findJob("Office", otherDocument, later)), JobHistoryAnswer::unsure)
        << "a service that is not running proves nothing";
}

TEST(PrintingPackagePrinterHistory, AServiceThatForgetsEndedJobsProvesNothing) {
    test::TestPrinter service(test::TestPrinter::History::forgotten);
    PrintingPackagePrinter printer;
    service.addQueue("Office");
    const auto [beforeJob, later] = printAndEnd(service, printer);

    EXPECT_EQ(await(printer.findJob("Office", documentName, beforeJob)), JobHistoryAnswer::unsure);
    EXPECT_EQ(await(printer.findJob("Office", otherDocument, later)), JobHistoryAnswer::unsure);
}

TEST_F(PrintingPackagePrinterTest, AJobHeldByAStoppedQueueIsFound) {
    service.addQueue("Office");
    service.disableQueue("Office");
    ASSERT_EQ(await(printer.printPdf("Office", test::makeTestPdf(1), jobName, documentName)),
              PrintOutcome::printed);
    EXPECT_EQ(await(printer.findJob("Office", documentName, systemNow())), JobHistoryAnswer::found);
}

// A printing service that takes every connection and never answers, on the socket where this
// process's printing client looks for its service.
class SilentService {
public:
    explicit SilentService(const std::string& path) : path_(path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        ::unlink(path.c_str());
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd_, 64) != 0)
            throw std::runtime_error("the silent service cannot listen on " + path);
    }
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
    const SilentService silent(std::getenv("CUPS_SERVER"));
    PrintingPackagePrinter printer(std::chrono::seconds(1));

    // The library by itself would wait a minute for each answer, and longer for a listing.
    const auto within = std::chrono::seconds(8);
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
    timed("the job history", [&] {
        EXPECT_EQ(await(printer.findJob("Office", documentName, systemNow())),
                  JobHistoryAnswer::unsure);
    });
}

} // namespace
} // namespace telvora
