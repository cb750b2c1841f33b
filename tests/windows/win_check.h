#pragma once

// The few lines of test harness that the Windows tests share: each check prints its line, and
// the program's exit code counts the failures.

#include <cstdio>
#include <string>

namespace telvora::wintest {

inline int failures = 0;

inline void check(bool ok, const std::string& what) {
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
    std::fflush(stdout);
    if (!ok)
        ++failures;
}

inline int result() {
    std::printf("%d failed\n", failures);
    return failures == 0 ? 0 : 1;
}

} // namespace telvora::wintest
