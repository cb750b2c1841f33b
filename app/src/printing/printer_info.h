#pragma once

#include <string>

namespace telvora {

// One printer as the printing service lists it.
struct PrinterInfo {
    std::string id;         // the service's identifier; what the settings remember and calls take
    std::string name;       // what the user sees: the service's name, or the id when it has none
    bool isDefault = false; // the service marks it as the system default

    bool operator==(const PrinterInfo&) const = default;
};

} // namespace telvora
