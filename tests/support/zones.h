#pragma once

#include <cstdlib>
#include <string>

namespace telvora::test {

// The time zone the test runs under, as ctest sets it ("" when none is set).
inline std::string currentZone() {
    const char* zone = std::getenv("TZ");
    return zone ? zone : "";
}

} // namespace telvora::test
