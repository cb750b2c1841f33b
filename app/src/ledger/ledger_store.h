#pragma once

#include "ledger/print_ledger.h"

#include <qcoro/qcorotask.h>

#include <string>

namespace telvora {

// A loaded ledger; `rebuilt` says that a file existed but could not be read, so this one is new.
struct LedgerLoad {
    PrintLedger ledger;
    bool rebuilt = false;
};

// Reads and writes the print ledger file. A file that cannot be read is never the user's problem:
// it yields a new ledger, and the next save replaces it.
class LedgerStore {
public:
    explicit LedgerStore(std::string path);

    const std::string& path() const { return path_; }

    QCoro::Task<LedgerLoad> load() const;

    // Encodes the ledger as it is now and writes it atomically; finishes when the file is in place.
    // Throws FileError, leaving the previous file intact.
    QCoro::Task<void> save(const PrintLedger& ledger) const;

private:
    std::string path_;
};

// The ledger file's path in the application-support directory: "<dir>/print-cache-<env>.json".
std::string ledgerFilePath(const std::string& supportDir, const std::string& environmentName);

} // namespace telvora
