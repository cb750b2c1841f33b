#pragma once

#include <optional>
#include <string>
#include <vector>

namespace telvora {

// One job as the printing service still lists it.
struct KeptJob {
    enum class State {
        waiting,   // not printed yet: pending, held, printing or stopped
        completed, // printed
        withdrawn, // cancelled or aborted
    };
    int id = 0;
    State state = State::waiting;
    std::optional<std::string> jobName;
    // The name its document was sent under; none while no document has arrived whole (the
    // service drops a document whose sender stopped part-way).
    std::optional<std::string> documentName;
    // The service began to print it: pages may have come out even if it was withdrawn later.
    bool processed = false;
    // It still waits for its document.
    bool incoming = false;
    // It is held back from printing. A scheduler that restarted holds a job that was waiting for
    // its document, and no longer says that one is coming.
    bool held = false;
};

// What a job that the program created tells about its fax.
enum class JobVerdict {
    printed,    // its document arrived whole: it printed, or will, or was withdrawn mid-print
    notPrinted, // it ended before a page of it could print
    // It was created but its document never arrived, so it waits for one that will not come:
    // once it is cancelled, it never printed.
    awaitingDocument,
    unsure, // the service no longer lists it, or lists another job under its number
};

// The verdict on the job numbered `jobId`, created under `jobName` for the document
// `documentName`, from the jobs the service keeps for its queue. A job is judged by what the
// service says of it, never by what the program believed when it was stopped.
JobVerdict judgeJob(const std::vector<KeptJob>& jobs, int jobId, const std::string& jobName,
                    const std::string& documentName);

// Jobs created under `jobName` whose document never came and that still wait for it, or are
// held without it: left by a program stopped before or while sending, or by a document whose
// answer never came, they would wait for ever.
std::vector<int> abandonedJobs(const std::vector<KeptJob>& jobs, const std::string& jobName);

} // namespace telvora
