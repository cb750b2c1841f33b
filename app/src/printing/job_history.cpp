#include "printing/job_history.h"

namespace telvora {

JobHistoryAnswer judgeJobHistory(const std::vector<KeptJob>& jobs, const std::string& documentName,
                                 Timestamp since) {
    bool reachesBack = false;
    for (const KeptJob& job : jobs) {
        if (job.documentName == documentName && job.state != KeptJob::State::withdrawn)
            return JobHistoryAnswer::found;
        if (job.state != KeptJob::State::waiting && job.completedAt && *job.completedAt < since)
            reachesBack = true;
    }
    return reachesBack ? JobHistoryAnswer::absent : JobHistoryAnswer::unsure;
}

} // namespace telvora
