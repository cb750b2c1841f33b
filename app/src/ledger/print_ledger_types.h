#pragma once

#include <optional>
#include <string_view>

namespace telvora {

// Where a fax stands in the print ledger; stored in the file by name.
enum class LedgerState { seen, pending, claimed, printed, printedUncertain, retry, gaveUp, gone };

// Why the program stopped trying a fax.
enum class GaveUpReason { print, download };

// Why faxes were marked as seen without printing.
enum class SeedReason { firstRun, newInbox };

std::string_view ledgerStateName(LedgerState state);
std::optional<LedgerState> ledgerStateFromName(std::string_view name);
std::string_view gaveUpReasonName(GaveUpReason reason);
std::optional<GaveUpReason> gaveUpReasonFromName(std::string_view name);

// Settled entries are final and may be pruned: seen, printed, printedUncertain, gaveUp, gone.
bool isSettled(LedgerState state);

} // namespace telvora
