#pragma once

namespace telvora {

// The result of handing one document to the printing service.
enum class PrintOutcome {
    printed,        // the service accepted the job
    failed,         // the service refused the job, or printing raised an error
    printerMissing, // the printer was not listed at the time of printing; no job was started
    unconfirmed,    // the service did not answer that it took the document: the job may print
                    // or not, as its own state tells
};

} // namespace telvora
