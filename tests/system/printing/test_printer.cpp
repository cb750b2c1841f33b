/*
 * Runs a CUPS scheduler for a test by calling an external script, one process per action, and asks
 * that scheduler for its jobs over connections of its own. The constructor fixes the client socket
 * of the whole process, starts an instance and learns where its scheduler listens. The instance
 * string that the script prints goes back to it with later commands and is also the directory
 * holding the output. Waiting is done by polling, of files for documents and of the job list for
 * idleness.
 */
#include "test_printer.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <cups/cups.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace telvora::test {

namespace {

QString script() {
    return QStringLiteral(TELVORA_TEST_PRINTER_SCRIPT);
}

// Points this process's printing client at its own socket, and away from the user's and the
// machine's printer settings, once and before any client call.
const std::string& processSocket() {
    // A static local is initialised once, at the first call, even with several threads. Later
    // TestPrinter objects get the same path, so one client environment serves them all.
    static const std::string socket = [] {
        // Static so that the directory lasts until the process ends; a plain local would delete it
        // on return, together with the place for the socket.
        static QTemporaryDir home(QDir::tempPath() + "/telvora-printer-client-XXXXXX");
        if (!home.isValid())
            throw std::runtime_error("no temporary directory for the printing client");
        const std::string dir = home.path().toStdString();
        ::setenv("HOME", dir.c_str(), 1);
        ::setenv("CUPS_SERVERROOT", dir.c_str(), 1);
        ::unsetenv("LPDEST");
        ::unsetenv("PRINTER");
        const std::string path = dir + "/cupsd.sock";
        ::setenv("CUPS_SERVER", path.c_str(), 1);
        return path;
    }();
    return socket;
}

// Returns the output without surrounding white space, so that a printed path can be used as it is.
// A script that does not start, takes over 60 seconds, crashes or exits with another code than 0
// ends in the same exception, with its error output in the message.
QByteArray runScript(const QStringList& arguments) {
    QProcess process;
    process.start(script(), arguments);
    if (!process.waitForFinished(60'000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        throw std::runtime_error("test-printer " + arguments.join(' ').toStdString() +
                                 " failed: " + process.readAllStandardError().toStdString());
    return process.readAllStandardOutput().trimmed();
}

// A connection to the scheduler itself, past any relay, closed with it.
class Direct {
public:
    // libcups takes a host that begins with a slash as a Unix socket path, and the port then plays
    // no part. The connection is blocking, with 10 seconds to connect.
    explicit Direct(const std::string& socket)
        : http_(httpConnect2(socket.c_str(), ippPort(), nullptr, AF_UNSPEC, HTTP_ENCRYPTION_NEVER,
                             1, 10'000, nullptr)) {
        if (!http_)
            throw std::runtime_error("the test printer's scheduler cannot be reached");
    }
    ~Direct() { httpClose(http_); }
    // A copy would close the same connection a second time.
    Direct(const Direct&) = delete;
    Direct& operator=(const Direct&) = delete;
    http_t* get() const { return http_; }

private:
    http_t* http_;
};

} // namespace

TestPrinter::TestPrinter(History history, Front front) {
    QStringList arguments{"start"};
    // Behind a relay the scheduler listens on a socket of its own instance.
    if (front == Front::direct)
        arguments << "--socket" << QString::fromStdString(processSocket());
    if (history == History::forgotten)
        arguments << "--no-history";
    arguments << QStringLiteral(TELVORA_TEST_PRINTER_REGISTRY);
    instance_ = runScript(arguments).toStdString();
    schedulerSocket_ = runScript({"socket", QString::fromStdString(instance_)}).toStdString();
    if (front == Front::relay) {
        try {
            relay_ = std::make_unique<IppRelay>(processSocket(), schedulerSocket_);
        } catch (...) {
            // The destructor does not run for an object whose constructor throws, so the scheduler
            // started above is stopped here before the error goes on.
            stop();
            throw;
        }
    }
}

// Also throws after stop(), which drops the relay.
IppRelay& TestPrinter::relay() {
    if (!relay_)
        throw std::logic_error("this test printer has no relay in front");
    return *relay_;
}

TestPrinter::~TestPrinter() {
    try {
        stop();
    } catch (...) {
        // The registry's clean-up stops what a failed stop leaves behind.
    }
}

void TestPrinter::run(const std::vector<std::string>& arguments) const {
    QStringList list;
    for (const auto& argument : arguments)
        list << QString::fromStdString(argument);
    runScript(list);
}

void TestPrinter::addQueue(const std::string& name, const std::optional<std::string>& info,
                           bool isDefault) {
    std::vector<std::string> arguments{"add", instance_, name};
    // No info leaves the option out, while an empty string is passed on as an empty value.
    if (info) {
        arguments.push_back("--info");
        arguments.push_back(*info);
    }
    if (isDefault)
        arguments.push_back("--default");
    run(arguments);
}

void TestPrinter::disableQueue(const std::string& name) {
    run({"disable", instance_, name});
}

void TestPrinter::rejectJobs(const std::string& name) {
    run({"reject", instance_, name});
}

void TestPrinter::acceptJobs(const std::string& name) {
    run({"accept", instance_, name});
}

void TestPrinter::deleteQueue(const std::string& name) {
    run({"delete", instance_, name});
}

void TestPrinter::purgeJobs() {
    run({"purge", instance_});
}

void TestPrinter::stop() {
    relay_.reset();
    if (instance_.empty())
        return;
    // Emptied before the script runs, so a second call, such as the destructor's after a test's
    // own stop, returns early even when the first one threw.
    const std::string instance = std::exchange(instance_, {});
    runScript({"stop", QString::fromStdString(instance)});
}

void TestPrinter::halt() {
    run({"halt", instance_});
}

void TestPrinter::resume() {
    run({"resume", instance_});
}

// Built from instance_, which stop() empties, so output has to be read before stopping.
std::filesystem::path TestPrinter::outputDir(const std::string& name) const {
    return std::filesystem::path(instance_) / "out" / name;
}

// Only .pdf files count, since the .busy marker and the title files share the directory. The order
// is the one the file system yields.
std::vector<std::filesystem::path> TestPrinter::jobFiles(const std::string& name) const {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(outputDir(name))) {
        if (entry.path().extension() == ".pdf")
            files.push_back(entry.path());
    }
    return files;
}

std::filesystem::path TestPrinter::waitForJob(const std::string& name,
                                              std::chrono::seconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto files = jobFiles(name); !files.empty())
            return files.front();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    throw std::runtime_error("no job reached the queue " + name);
}

int TestPrinter::jobCount() const {
    return static_cast<int>(jobs().size());
}

std::vector<TestPrinter::Job> TestPrinter::jobs() const {
    const Direct scheduler(schedulerSocket_);
    cups_job_t* jobs = nullptr;
    // A null name and the 0 ask for the jobs of all queues and all users, ended ones included.
    const int count = cupsGetJobs2(scheduler.get(), &jobs, nullptr, 0, CUPS_WHICHJOBS_ALL);
    std::vector<Job> list;
    // processing_time stays 0 until a job starts to print. The names are copied into strings here,
    // before cupsFreeJobs releases them.
    for (int i = 0; i < count; ++i)
        list.push_back(Job{jobs[i].id, jobs[i].dest, jobs[i].state, jobs[i].processing_time > 0});
    cupsFreeJobs(count, jobs);
    return list;
}

void TestPrinter::holdPrinting(const std::string& name, bool held) {
    // The marker file is the signal to the queue's device. Removing one that is not there is no
    // error, so a queue can be released without having been held.
    const auto busy = outputDir(name) / ".busy";
    if (held)
        std::ofstream(busy.string()).put('\n');
    else
        std::filesystem::remove(busy);
}

void TestPrinter::waitUntilIdle(std::chrono::seconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        const Direct scheduler(schedulerSocket_);
        cups_job_t* jobs = nullptr;
        // Asks only for jobs that have not ended. The count is negative when the request fails,
        // and std::max then keeps the range empty.
        const int count = cupsGetJobs2(scheduler.get(), &jobs, nullptr, 0, CUPS_WHICHJOBS_ACTIVE);
        // A held job (one still waiting for its document among them) prints nothing by itself.
        const bool busy = std::any_of(jobs, jobs + std::max(count, 0), [](const cups_job_t& job) {
            return job.state == IPP_JSTATE_PENDING || job.state == IPP_JSTATE_PROCESSING;
        });
        cupsFreeJobs(count, jobs);
        if (!busy)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    throw std::runtime_error("jobs still pending or printing");
}

} // namespace telvora::test
