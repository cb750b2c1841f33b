// Runs under wine, inside tests/windows/with-test-printer: the spooler pieces against wine's
// spooler, which lists and prints to the private CUPS scheduler that the wrapper started. The
// scheduler's capture device keeps each job's document and title, read here through wine's Z:.

#include "common/wide_text_win.h"
#include "printing/printing_error.h"
#include "printing/spooler_win.h"
#include "win_check.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace telvora;
using wintest::check;
namespace fs = std::filesystem;

// Pages of given sizes in points, each a white sheet with a black bar along its top edge.
class TestPages : public SpooledPages {
public:
    struct Size {
        double width;
        double height;
    };
    // A page at failAt cannot be rendered; with failAt -2 the document cannot even be opened.
    explicit TestPages(std::vector<Size> sizes, int failAt = -1)
        : sizes_(std::move(sizes)), failAt_(failAt) {}

    int pageCount() override {
        if (failAt_ == -2)
            throw PrintingServiceError("The document is protected by a password");
        return static_cast<int>(sizes_.size());
    }

    PageImage render(int index, int dotsPerInch) override {
        if (index == failAt_)
            throw PrintingServiceError("page " + std::to_string(index + 1) + " is damaged");
        asked.push_back(dotsPerInch);
        PageImage page;
        page.format = PixelFormat::grey;
        // A low resolution, as the renderer chooses for a page too large, keeps the test quick.
        page.dotsPerInch = 50;
        page.width = static_cast<int>(sizes_[index].width / 72 * page.dotsPerInch);
        page.height = static_cast<int>(sizes_[index].height / 72 * page.dotsPerInch);
        page.pixels.assign(static_cast<std::size_t>(page.width) * page.height, 255);
        std::fill_n(page.pixels.begin(), page.width * 5, 0);
        return page;
    }

    std::vector<int> asked;

private:
    std::vector<Size> sizes_;
    int failAt_;
};

fs::path unixPath(const std::string& path) {
    std::wstring wide = L"Z:" + toWide(path);
    std::replace(wide.begin(), wide.end(), L'/', L'\\');
    return fs::path(wide);
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<fs::path> jobsIn(const fs::path& folder) {
    std::vector<fs::path> jobs;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        if (entry.path().extension() == L".pdf")
            jobs.push_back(entry.path());
    }
    std::sort(jobs.begin(), jobs.end());
    return jobs;
}

// Waits until the queue's device has kept `count` jobs; wine's spooler hands a job over only
// after its process has let go of it.
std::vector<fs::path> waitForJobs(const fs::path& folder, std::size_t count) {
    for (int i = 0; i < 300; ++i) {
        const auto jobs = jobsIn(folder);
        if (jobs.size() >= count)
            return jobs;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return jobsIn(folder);
}

std::size_t countOf(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

void listing() {
    const std::vector<PrinterInfo> printers = listSpoolerPrinters();
    for (const PrinterInfo& p : printers)
        std::printf("     listed: %s%s\n", p.id.c_str(), p.isDefault ? " (default)" : "");
    const auto find = [&](const std::string& id) {
        return std::find_if(printers.begin(), printers.end(),
                            [&](const PrinterInfo& p) { return p.id == id; });
    };
    const auto front = find("Telvora_Front");
    const auto back = find("Telvora_Back");
    check(front != printers.end() && back != printers.end(),
          "both queues of the scheduler are listed");
    check(front != printers.end() && front->isDefault && front->name == front->id,
          "the scheduler's default queue is the default, named by its id");
    check(back != printers.end() && !back->isDefault, "the other queue is not the default");
    check(std::count_if(printers.begin(), printers.end(),
                        [](const PrinterInfo& p) { return p.isDefault; }) == 1,
          "exactly one printer is the default");
}

void printing(const fs::path& out) {
    const fs::path front = out / L"Telvora_Front";
    const fs::path back = out / L"Telvora_Back";

    TestPages none({{595, 842}});
    check(printOnSpooler("telvora_front", "Telvora received fax", none) ==
              PrintOutcome::printerMissing,
          "an id that differs in letter case is a missing printer");
    check(none.asked.empty(), "and nothing is rendered for it");

    // A4 portrait, then Letter landscape.
    TestPages pages({{595.28, 841.89}, {792, 612}});
    check(printOnSpooler("Telvora_Back", "Telvora received fax", pages) == PrintOutcome::printed,
          "a two-page document prints");
    check(pages.asked.size() == 2 && pages.asked[0] >= 300,
          "each page is rendered at the printer's resolution (" +
              (pages.asked.empty() ? std::string("none") : std::to_string(pages.asked[0])) +
              " dpi)");
    const auto jobs = waitForJobs(back, 1);
    check(jobs.size() == 1, "as one job on the queue asked for");
    if (!jobs.empty()) {
        fs::path title = jobs[0];
        title.replace_extension(L".title");
        check(readFile(title) == "Telvora received fax", "the job is named by the document name");
        const std::string document = readFile(jobs[0]);
        check(document.rfind("%!PS", 0) == 0, "the spooler sent the driver's PostScript");
        check(countOf(document, "%%Page:") == 2, "with both pages");
        const auto second = document.find("%%Page: 2");
        const std::string firstPage = document.substr(0, second);
        const std::string secondPage = second == std::string::npos ? "" : document.substr(second);
        // wine's driver turns a landscape page in its page set-up.
        check(firstPage.find("\n0 rotate") != std::string::npos &&
                  secondPage.find("\n-90 rotate") != std::string::npos,
              "the first page portrait, the second landscape");
    }

    // Each job starts on its first page's paper, whatever the job before it ended on.
    const struct {
        std::vector<TestPages::Size> sizes;
        const char* paper;
    } papers[] = {{{{612, 792}}, "Letter"}, {{{595.28, 841.89}, {612, 792}}, "A4"}};
    for (const auto& [sizes, paper] : papers) {
        const std::size_t before = jobsIn(back).size();
        TestPages document(sizes);
        check(printOnSpooler("Telvora_Back", "Telvora received fax", document) ==
                      PrintOutcome::printed &&
                  waitForJobs(back, before + 1).size() == before + 1,
              std::string("a job that starts on ") + paper + " paper prints");
        const auto all = jobsIn(back);
        const std::string setup = all.empty() ? "" : readFile(all.back());
        check(setup.substr(0, setup.find("%%Page: 1")).find(std::string("*PageSize ") + paper) !=
                  std::string::npos,
              std::string("and its set-up asks for ") + paper);
    }

    // Before the spooler holds a page, a failure is a print that never started, with its cause.
    const struct {
        const char* what;
        TestPages pages;
        const char* cause;
    } neverStarted[] = {
        {"a document that cannot be read", TestPages({{595, 842}}, -2),
         "The document is protected by a password"},
        {"a first page that cannot be rendered", TestPages({{595, 842}, {595, 842}}, 0),
         "page 1 is damaged"},
        {"a document without pages", TestPages({}), "The document has no pages"},
    };
    for (auto c : neverStarted) {
        std::string caught = "nothing";
        try {
            printOnSpooler("Telvora_Front", "Telvora unreadable fax", c.pages);
        } catch (const PrintNotStarted& e) {
            caught = e.what();
        } catch (const std::exception& e) {
            caught = std::string("another error: ") + e.what();
        }
        check(caught == c.cause, std::string(c.what) + " never starts a print: " + caught);
    }

    // Once a page was handed over, it may be printing: withdrawn, the print is unconfirmed.
    TestPages broken({{595, 842}, {595, 842}, {595, 842}}, 1);
    check(printOnSpooler("Telvora_Front", "Telvora broken fax", broken) ==
              PrintOutcome::unconfirmed,
          "a later page that cannot be rendered leaves the print unconfirmed");

    TestPages last({{595.28, 841.89}});
    check(printOnSpooler("Telvora_Front", "Telvora last fax", last) == PrintOutcome::printed,
          "the default queue prints");
    // Jobs reach the device in the order they were sent: the withdrawn one would come first.
    std::vector<std::string> titles;
    for (const fs::path& job : waitForJobs(front, 1)) {
        fs::path title = job;
        title.replace_extension(L".title");
        titles.push_back(readFile(title));
    }
    check(titles == std::vector<std::string>{"Telvora last fax"},
          "and holds only that job: the broken one was withdrawn, the others never started");
    check(jobsIn(back).size() == 3, "nothing more went to the other queue");
}

} // namespace

int main() {
    const char* instance = std::getenv("TELVORA_TEST_PRINTER");
    if (!instance) {
        std::printf("TELVORA_TEST_PRINTER names no test printer\n");
        return 2;
    }
    const fs::path out = unixPath(std::string(instance) + "/out");
    check(standardPaperFor(595, 842) == DMPAPER_A4 &&
              standardPaperFor(792, 612) == DMPAPER_LETTER &&
              standardPaperFor(612, 1008) == DMPAPER_LEGAL && standardPaperFor(300, 400) == 0 &&
              standardPaperFor(620, 800) == DMPAPER_LETTER,
          "pages find their paper either way round, within a few millimetres");
    listing();
    printing(out);
    return wintest::result();
}
