#pragma once

#include "common/timestamp.h"
#include "ledger/print_ledger_types.h"

#include <optional>
#include <string>

namespace telvora {

// Declared in the order in which the history's wording tells them apart.
enum class PrintEventKind {
    printed,
    failed,
    gaveUp,
    interrupted,
    unconfirmed,
    seeded,
    cacheRebuilt,
    stampSkipped,
    stampFailed,
};

// One line of the recent print history; kept in memory only.
struct PrintEvent {
    Timestamp at;
    PrintEventKind kind = PrintEventKind::printed;
    std::optional<int> pageCount;
    std::optional<int> seededCount;
    std::optional<SeedReason> seedReason;
    std::optional<GaveUpReason> gaveUpReason;
    std::optional<std::string> fromNumber;
    // Why a print failed, where this computer tells (a document that cannot be read, a spooler
    // that cannot be asked).
    std::optional<std::string> cause;

    // An event of one kind at a time, with the page count where the kind has one.
    static PrintEvent of(PrintEventKind kind, Timestamp at,
                         std::optional<int> pageCount = std::nullopt) {
        PrintEvent event;
        event.at = at;
        event.kind = kind;
        event.pageCount = pageCount;
        return event;
    }
};

} // namespace telvora
