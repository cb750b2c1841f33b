#pragma once

#include "platform/run_value.h"

namespace telvora {

// The value "Telvora" in the current user's Run key (never the machine-wide one), as REG_SZ.
// Windows' list of start-up apps switches such a value off without touching it, by a value of
// the same name under StartupApproved\Run: a value switched off there reads as none, and writing
// the command switches it on again.
class RegistryRunValue : public RunValue {
public:
    static constexpr const wchar_t* subKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
    static constexpr const wchar_t* approvalKey =
        L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
    static constexpr const wchar_t* valueName = L"Telvora";

    std::optional<std::string> read() override;
    void write(const std::string& command) override;
    void remove() override;
};

} // namespace telvora
