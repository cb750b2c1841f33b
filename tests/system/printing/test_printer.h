#pragma once

#include "ipp_relay.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace telvora::test {

// A private CUPS scheduler for one test, started by tests/fixtures/test_printer/test-printer.
// Every scheduler of this process is reached on the same socket, so the printing service's client
// (which remembers its server per thread) reaches whichever one is running.
class TestPrinter {
public:
    // Whether the scheduler keeps ended jobs in its history, as it does unless told otherwise.
    enum class History { kept, forgotten };
    // Whether the process's socket is the scheduler's own, or a fault injector's in front of it
    // (tools/ipp-relay), which the test then steers through relay().
    enum class Front { direct, relay };

    // One job as the scheduler itself lists it, asked past any relay.
    struct Job {
        int id = 0;
        std::string queue;
        int state = 0; // an ipp_jstate_t
        bool processed = false;
    };

    explicit TestPrinter(History history = History::kept, Front front = Front::direct);
    ~TestPrinter();
    TestPrinter(const TestPrinter&) = delete;
    TestPrinter& operator=(const TestPrinter&) = delete;

    // Adds a queue whose jobs land in outputDir(name). An empty info leaves it without a name.
    void addQueue(const std::string& name, const std::optional<std::string>& info = std::nullopt,
                  bool isDefault = false);
    // Stops the queue: it still takes jobs but holds them.
    void disableQueue(const std::string& name);
    void rejectJobs(const std::string& name);
    void acceptJobs(const std::string& name);
    void deleteQueue(const std::string& name);
    // Cancels every job and forgets every job it kept, as an administrator clearing the history.
    void purgeJobs();
    // Ends the scheduler now; the service is then unreachable.
    void stop();
    // Ends the scheduler but keeps its queues, jobs and output for `resume`.
    void halt();
    void resume();

    std::filesystem::path outputDir(const std::string& name) const;
    // The documents that reached a queue's device so far.
    std::vector<std::filesystem::path> jobFiles(const std::string& name) const;
    // The first document that reaches a queue's device; throws when none comes in time.
    std::filesystem::path waitForJob(const std::string& name,
                                     std::chrono::seconds limit = std::chrono::seconds(20)) const;
    // Every job the scheduler knows of, in any state.
    int jobCount() const;
    std::vector<Job> jobs() const;
    // While held, a queue's device keeps each job printing after its document came out, as a
    // printer still busy with its pages.
    void holdPrinting(const std::string& name, bool held);
    IppRelay& relay();
    // Waits until no job is pending or printing any more (a held job does not print by itself);
    // throws when that takes too long.
    void waitUntilIdle(std::chrono::seconds limit = std::chrono::seconds(20)) const;

private:
    void run(const std::vector<std::string>& arguments) const;
    std::string instance_;
    std::string schedulerSocket_;
    std::unique_ptr<IppRelay> relay_;
};

} // namespace telvora::test
