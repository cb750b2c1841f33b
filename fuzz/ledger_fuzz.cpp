// Ledger loading, as the ledger store reads its file: a ledger that loads is written and loads
// back equal, in the same text.
#include "common/json.h"
#include "fuzz_support.h"
#include "ledger/print_ledger.h"

using namespace telvora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input = fuzz::expandDeepNesting(data, size);
    PrintLedger ledger;
    try {
        ledger = PrintLedger::fromJson(parseJson(input));
    } catch (const std::exception&) {
        return 0; // the store starts a new ledger
    }
    const std::string written = ledger.toJsonText();
    PrintLedger again;
    try {
        again = PrintLedger::fromJson(parseJson(written));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        fuzz::check(false, "a written ledger loads");
    }
    fuzz::check(again == ledger, "a written ledger loads back equal");
    fuzz::check(again.toJsonText() == written, "a loaded ledger is written alike");
    fuzz::check(dumpCompact(ledger.toJson()) == written, "both ledger writers agree");
    return 0;
}
