#pragma once

#include <stdexcept>

namespace telvora {

// A failure of the printing service itself (unreachable, unreadable document), as opposed to a
// job that the service answered by refusing it.
class PrintingServiceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The printing service did not answer at all, as when its scheduler is not running.
class PrintingServiceUnreachable : public PrintingServiceError {
public:
    using PrintingServiceError::PrintingServiceError;
};

// A print that ended before the printing service was given any page of it: nothing of it can
// print, so it is a failed print, tried again as any other, and the message says why.
class PrintNotStarted : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace telvora
