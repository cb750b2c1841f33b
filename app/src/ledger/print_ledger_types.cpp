/*
 * Turns ledger states and give-up reasons into their stored names and back, with both state
 * lookups scanning one table so that the two directions agree, and splits the states into settled
 * and unsettled.
 */
#include "ledger/print_ledger_types.h"

#include <array>
#include <utility>

namespace telvora {

namespace {
// A new state needs a row here and a larger array size; without a row it would be named "seen" and
// read back as that settled state.
constexpr std::array<std::pair<LedgerState, std::string_view>, 8> stateNames = {{
    {LedgerState::seen, "seen"},
    {LedgerState::pending, "pending"},
    {LedgerState::claimed, "claimed"},
    {LedgerState::printed, "printed"},
    {LedgerState::printedUncertain, "printedUncertain"},
    {LedgerState::retry, "retry"},
    {LedgerState::gaveUp, "gaveUp"},
    {LedgerState::gone, "gone"},
}};
} // namespace

std::string_view ledgerStateName(LedgerState state) {
    for (const auto& [value, name] : stateNames) {
        if (value == state)
            return name;
    }
    return "seen";
}

std::optional<LedgerState> ledgerStateFromName(std::string_view name) {
    for (const auto& [value, stored] : stateNames) {
        if (stored == name)
            return value;
    }
    return std::nullopt;
}

std::string_view gaveUpReasonName(GaveUpReason reason) {
    return reason == GaveUpReason::print ? "print" : "download";
}

std::optional<GaveUpReason> gaveUpReasonFromName(std::string_view name) {
    if (name == "print")
        return GaveUpReason::print;
    if (name == "download")
        return GaveUpReason::download;
    return std::nullopt;
}

bool isSettled(LedgerState state) {
    switch (state) {
    case LedgerState::seen:
    case LedgerState::printed:
    case LedgerState::printedUncertain:
    case LedgerState::gaveUp:
    case LedgerState::gone:
        return true;
    case LedgerState::pending:
    case LedgerState::claimed:
    case LedgerState::retry:
        return false;
    }
    // Reached only by a value outside the enumerators, which counts as unsettled and so not as
    // prunable.
    return false;
}

} // namespace telvora
