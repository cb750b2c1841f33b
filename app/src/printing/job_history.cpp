#include "printing/job_history.h"

#include <algorithm>

namespace telvora {

namespace {

bool waitsForDocument(const KeptJob& job) {
    return job.state == KeptJob::State::waiting && !job.documentName && !job.processed &&
           (job.incoming || job.held);
}

} // namespace

JobVerdict judgeJob(const std::vector<KeptJob>& jobs, int jobId, const std::string& jobName,
                    const std::string& documentName) {
    const auto found =
        std::find_if(jobs.begin(), jobs.end(), [&](const KeptJob& job) { return job.id == jobId; });
    // A job forgotten by the service may have printed; job numbers start again after a service
    // lost its state, so a job with another name or document is someone else's.
    if (found == jobs.end() || found->jobName != jobName ||
        (found->documentName && found->documentName != documentName))
        return JobVerdict::unsure;
    const KeptJob& job = *found;
    if (job.documentName) {
        // Withdrawn before the service began to print it, not a page came out.
        if (job.state == KeptJob::State::withdrawn && !job.processed)
            return JobVerdict::notPrinted;
        return JobVerdict::printed;
    }
    // Without its document a job has nothing to print, whatever became of it.
    if (job.state == KeptJob::State::withdrawn && !job.processed)
        return JobVerdict::notPrinted;
    if (waitsForDocument(job))
        return JobVerdict::awaitingDocument;
    return JobVerdict::unsure;
}

std::vector<int> abandonedJobs(const std::vector<KeptJob>& jobs, const std::string& jobName) {
    std::vector<int> ids;
    for (const KeptJob& job : jobs) {
        if (job.jobName == jobName && waitsForDocument(job))
            ids.push_back(job.id);
    }
    return ids;
}

} // namespace telvora
