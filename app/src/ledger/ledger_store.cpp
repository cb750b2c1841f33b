#include "ledger/ledger_store.h"

#include "common/atomic_file.h"
#include "common/blocking.h"

namespace telvora {

LedgerStore::LedgerStore(std::string path) : path_(std::move(path)) {}

std::string ledgerFilePath(const std::string& supportDir, const std::string& environmentName) {
    return supportDir + "/print-cache-" + environmentName + ".json";
}

QCoro::Task<LedgerLoad> LedgerStore::load() const {
    // The path is copied so that the blocking read does not depend on this store's lifetime.
    return runBlocking([path = path_]() -> LedgerLoad {
        std::optional<std::string> text;
        try {
            text = readWholeFile(path);
            if (!text)
                return LedgerLoad{PrintLedger(), false};
            return LedgerLoad{PrintLedger::fromJson(parseJson(*text)), false};
        } catch (const std::exception&) {
            // Unreadable, not JSON, or not a ledger of this version: start afresh, so the next
            // poll marks the inbox as seen instead of printing it again.
            return LedgerLoad{PrintLedger(), true};
        }
    });
}

QCoro::Task<void> LedgerStore::save(const PrintLedger& ledger) const {
    // Encoded here, on the event loop, so the file holds the ledger as it was when save was called.
    return runBlocking(
        [path = path_, text = ledger.toJsonText()] { writeFileAtomically(path, text); });
}

} // namespace telvora
