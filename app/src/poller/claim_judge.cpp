#include "poller/claim_judge.h"

#include <map>
#include <optional>
#include <utility>

namespace telvora {

ClaimJudge::ClaimJudge(std::shared_ptr<FaxPrinter> printer, std::string jobName)
    : printer_(std::move(printer)), jobName_(std::move(jobName)) {}

QCoro::Task<std::optional<std::vector<KeptJob>>>
ClaimJudge::_history(const std::string& printerId) const {
    try {
        co_return co_await printer_->keptJobs(printerId);
    } catch (...) {
        // A history that cannot be read tells nothing.
    }
    co_return std::nullopt;
}

QCoro::Task<ClaimJudge::Judgement> ClaimJudge::judge(std::vector<Claim> claims,
                                                     std::set<std::string> sweep) const {
    for (const Claim& claim : claims)
        sweep.insert(claim.printerId);
    Judgement judgement;
    std::map<std::string, std::optional<std::vector<KeptJob>>> histories;
    for (const std::string& printerId : sweep) {
        std::optional<std::vector<KeptJob>> jobs = co_await _history(printerId);
        const std::vector<int> abandoned =
            jobs ? abandonedJobs(*jobs, jobName_) : std::vector<int>{};
        for (const int id : abandoned) {
            try {
                co_await printer_->cancelJob(printerId, id);
            } catch (...) {
                // Read again below: the history tells whether it went.
            }
        }
        // Read again after withdrawing rather than trusting the answers: a document that
        // arrived meanwhile, or a withdrawal whose answer was lost, shows there.
        if (!abandoned.empty())
            jobs = co_await _history(printerId);
        if (!jobs || !abandonedJobs(*jobs, jobName_).empty())
            judgement.unswept.insert(printerId);
        histories.emplace(printerId, std::move(jobs));
    }
    for (const Claim& claim : claims) {
        const std::optional<std::vector<KeptJob>>& jobs = histories.at(claim.printerId);
        if (!jobs) {
            judgement.verdicts.push_back(Verdict::unanswered);
            continue;
        }
        switch (judgeJob(*jobs, claim.jobId, jobName_, claim.documentName)) {
        case JobVerdict::printed:
            judgement.verdicts.push_back(Verdict::printed);
            break;
        case JobVerdict::notPrinted:
            // Ended before a page of it printed, so printing the fax now prints it once. That
            // holds for a job withdrawn while it waited for its document too: the service keeps
            // a document back until all of it has arrived and drops one whose sender stopped
            // part-way, so such a job had nothing to print, and withdrawn it can never get
            // anything.
            judgement.verdicts.push_back(Verdict::notPrinted);
            break;
        case JobVerdict::awaitingDocument:
        case JobVerdict::unsure:
            judgement.verdicts.push_back(Verdict::unsure);
            break;
        }
    }
    co_return judgement;
}

} // namespace telvora
