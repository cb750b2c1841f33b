/*
 * Checks how the fate of a printed fax is read from the jobs a print service keeps, using
 * hand-built histories. judgeJob looks up one job by number and believes it only if its names
 * match ours; abandonedJobs picks out our jobs that still wait for a document. Both work on plain
 * lists, so no service is needed.
 */
#include "printing/job_history.h"

#include <gtest/gtest.h>

namespace telvora {
namespace {

const std::string title = "Telvora received fax";
const std::string mine = "Telvora fax 0123456789abcdef";
using S = KeptJob::State;

// The defaults describe one of our jobs that has not begun to print and expects no document. A
// null document means that none has arrived.
KeptJob job(int id, S state, std::optional<std::string> document, bool processed = false,
            bool incoming = false, std::string name = title) {
    KeptJob j;
    j.id = id;
    j.state = state;
    j.jobName = std::move(name);
    j.documentName = std::move(document);
    j.processed = processed;
    j.incoming = incoming;
    return j;
}

// The job numbered 7 tells what became of the fax: whether its document arrived, whether the
// service began to print it, and whether it is still ours at all.
TEST(JobHistory, AJobIsJudgedByWhatTheServiceSaysOfIt) {
    // With a matching document, a waiting job counts as printed even before processing, since the
    // service will go on with it. For a withdrawn job the processed flag decides: set gives
    // printed, clear gives notPrinted. Names must match in full, so one extra character gives
    // unsure.
    const struct {
        const char* what;
        std::vector<KeptJob> jobs;
        JobVerdict verdict;
    } cases[] = {
        {"an empty history", {}, JobVerdict::unsure},
        {"printed", {job(7, S::completed, mine, true)}, JobVerdict::printed},
        {"waiting to print", {job(7, S::waiting, mine)}, JobVerdict::printed},
        {"printing", {job(7, S::waiting, mine, true)}, JobVerdict::printed},
        {"among others",
         {job(6, S::withdrawn, mine), job(7, S::completed, mine, true)},
         JobVerdict::printed},
        {"withdrawn while printing", {job(7, S::withdrawn, mine, true)}, JobVerdict::printed},
        {"withdrawn before it printed", {job(7, S::withdrawn, mine)}, JobVerdict::notPrinted},
        {"waiting for its document",
         {job(7, S::waiting, std::nullopt, false, true)},
         JobVerdict::awaitingDocument},
        {"withdrawn before its document came",
         {job(7, S::withdrawn, std::nullopt)},
         JobVerdict::notPrinted},
        {"without a document, yet not waiting for one",
         {job(7, S::waiting, std::nullopt)},
         JobVerdict::unsure},
        {"completed without a document",
         {job(7, S::completed, std::nullopt, true)},
         JobVerdict::unsure},
        {"forgotten, only others kept", {job(6, S::completed, mine, true)}, JobVerdict::unsure},
        {"its number names another document",
         {job(7, S::completed, "Telvora fax other", true)},
         JobVerdict::unsure},
        {"its number names a name that only starts alike",
         {job(7, S::withdrawn, mine + "0")},
         JobVerdict::unsure},
        {"its number names another job",
         {job(7, S::withdrawn, std::nullopt, false, false, "Quarterly report")},
         JobVerdict::unsure},
    };
    for (const auto& c : cases)
        EXPECT_EQ(judgeJob(c.jobs, 7, title, mine), c.verdict) << c.what;
}

TEST(JobHistory, AbandonedJobsAreOursStillWaitingForADocument) {
    // Job 2 already has its document, 3 is withdrawn, 4 bears another title and 6 is completed.
    // That leaves 1 and 5, in the order of the history.
    const std::vector<KeptJob> jobs{
        job(1, S::waiting, std::nullopt, false, true),
        job(2, S::waiting, mine, false, true),
        job(3, S::withdrawn, std::nullopt),
        job(4, S::waiting, std::nullopt, false, true, "Quarterly report"),
        job(5, S::waiting, std::nullopt, false, true),
        job(6, S::completed, mine, true),
    };
    EXPECT_EQ(abandonedJobs(jobs, title), (std::vector<int>{1, 5}));
}

} // namespace
} // namespace telvora
