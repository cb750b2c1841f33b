#include "printing/job_history.h"

#include <gtest/gtest.h>

namespace telvora {
namespace {

using namespace std::chrono;

const Timestamp since = fromUtc(2026, 3, 5, 12);
const std::string mine = "Telvora fax 0123456789abcdef";

KeptJob job(KeptJob::State state, std::optional<std::string> name,
            std::optional<Timestamp> completedAt = std::nullopt) {
    return KeptJob{state, std::move(name), completedAt};
}

// A job whose sender stopped before its document had arrived whole.
KeptJob cutShort(std::string name) {
    KeptJob j = job(KeptJob::State::waiting, std::move(name));
    j.incomplete = true;
    return j;
}

TEST(JobHistory, FindsProvesOrStaysUnsure) {
    using S = KeptJob::State;
    const Timestamp before = since - seconds(1);
    const Timestamp after = since + seconds(1);
    const struct {
        const char* what;
        std::vector<KeptJob> jobs;
        JobHistoryAnswer answer;
    } cases[] = {
        {"an empty history", {}, JobHistoryAnswer::unsure},
        {"printed", {job(S::completed, mine, after)}, JobHistoryAnswer::found},
        {"printed long ago, among others",
         {job(S::completed, "other", before), job(S::completed, mine, before - hours(1))},
         JobHistoryAnswer::found},
        {"waiting to print", {job(S::waiting, mine)}, JobHistoryAnswer::found},
        {"its document cut short, an older job kept",
         {job(S::completed, "other", before), cutShort(mine)},
         JobHistoryAnswer::unsure},
        {"cut short, then sent again and printed",
         {cutShort(mine), job(S::completed, mine, after)},
         JobHistoryAnswer::found},
        {"another job cut short, an older one kept",
         {job(S::completed, "other", before), cutShort("other")},
         JobHistoryAnswer::absent},
        {"cancelled, nothing older kept",
         {job(S::withdrawn, mine, after)},
         JobHistoryAnswer::unsure},
        {"cancelled, an older job kept",
         {job(S::completed, "other", before), job(S::withdrawn, mine, after)},
         JobHistoryAnswer::absent},
        {"another job that ended before",
         {job(S::completed, "other", before)},
         JobHistoryAnswer::absent},
        {"another cancelled job that ended before",
         {job(S::withdrawn, std::nullopt, before)},
         JobHistoryAnswer::absent},
        {"another job that ended exactly then",
         {job(S::completed, "other", since)},
         JobHistoryAnswer::unsure},
        {"another job that ended after",
         {job(S::completed, "other", after)},
         JobHistoryAnswer::unsure},
        {"another job still waiting", {job(S::waiting, "other")}, JobHistoryAnswer::unsure},
        {"a finished job without its end time",
         {job(S::completed, "other")},
         JobHistoryAnswer::unsure},
        {"a name that only starts alike",
         {job(S::completed, mine + "0", before)},
         JobHistoryAnswer::absent},
    };
    for (const auto& c : cases)
        EXPECT_EQ(judgeJobHistory(c.jobs, mine, since), c.answer) << c.what;
}

} // namespace
} // namespace telvora
