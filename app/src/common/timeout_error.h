#pragma once

#include <stdexcept>

namespace telvora {

// A request or a wait that did not finish within its time limit. Callers tell it apart from other
// failures, so it has a type of its own.
class TimeoutError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace telvora
