#pragma once

#include "common/timestamp.h"

#include <optional>
#include <string>
#include <vector>

namespace telvora {

// What a printer's job history says about the job of one document.
enum class JobHistoryAnswer {
    found,  // the job is there, printed or still to print
    absent, // the history reaches back far enough to show that no such job was ever sent
    unsure, // the history cannot tell: the service or the printer is not there, or it forgot
};

// One job as the printing service still lists it.
struct KeptJob {
    enum class State {
        waiting,   // not printed yet: pending, held, printing or stopped
        completed, // printed
        withdrawn, // cancelled or aborted before it printed
    };
    State state = State::waiting;
    std::optional<std::string> documentName;
    std::optional<Timestamp> completedAt;
    // Its document never arrived whole (the sender stopped while sending it): it cannot print.
    bool incomplete = false;
};

// The verdict on a document from the jobs the service keeps. A job with that document name that
// printed or may still print is found; one whose document never arrived whole proves nothing.
// Absence is proven only by a finished job that ended before `since`, the earliest moment the
// document's job could have been sent: services forget finished jobs oldest first, so one kept from
// before that moment shows that nothing since was forgotten.
JobHistoryAnswer judgeJobHistory(const std::vector<KeptJob>& jobs, const std::string& documentName,
                                 Timestamp since);

} // namespace telvora
