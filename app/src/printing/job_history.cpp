#include "printing/job_history.h"

namespace telvora {

JobHistoryAnswer judgeJobHistory(const std::vector<KeptJob>& jobs, const std::string& documentName,
                                 Timestamp since) {
    bool reachesBack = false;
    bool incomplete = false;
    for (const KeptJob& job : jobs) {
        if (job.documentName == documentName && job.state != KeptJob::State::withdrawn) {
            if (!job.incomplete)
                return JobHistoryAnswer::found;
            incomplete = true;
        }
        if (job.state != KeptJob::State::waiting && job.completedAt && *job.completedAt < since)
            reachesBack = true;
    }
    return reachesBack && !incomplete ? JobHistoryAnswer::absent : JobHistoryAnswer::unsure;
}

} // namespace telvora
