#pragma once

#include "platform/run_value.h"

namespace telvora {

// The value "Telvora" in the current user's Run key (never the machine-wide one), as REG_SZ.
class RegistryRunValue : public RunValue {
public:
    static constexpr const wchar_t* subKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
    static constexpr const wchar_t* valueName = L"Telvora";

    std::optional<std::string> read() override;
    void write(const std::string& command) override;
    void remove() override;
};

} // namespace telvora
