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

} // namespace telvora
