// Figures for the print ledger on a busy office's 90 days: 10,000 faxes in two inboxes.
// Run: cmake --preset bench && cmake --build --preset bench && build/bench/bench/ledger_bench

#include "ledger/ledger_store.h"
#include "ledger/print_ledger.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <qcoro/qcorotask.h>

#include <random>

namespace telvora {
namespace {

using namespace std::chrono;

const Timestamp NOW = fromUtc(2026, 3, 5, 12);
constexpr int kFaxes = 10'000;

std::string faxId(std::mt19937_64& rng) {
    static const char alphabet[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string id = "fx_";
    for (int i = 0; i < 24; ++i)
        id += alphabet[rng() % 36];
    return id;
}

ReceivedFax receivedFax(std::string id, Timestamp at, const std::string& user,
                        std::mt19937_64& rng) {
    ReceivedFax f;
    f.id = std::move(id);
    f.status = "read";
    f.receivedAt = at;
    f.pageCount = 1 + static_cast<int>(rng() % 12);
    f.stored = true;
    f.userId = user;
    f.fromNumber = "+1 555 " + std::to_string(1000000 + rng() % 8999999);
    return f;
}

// The ledger as 90 days of polling leave it: nearly everything printed, a few seen, retrying or
// given up; one extra day of faxes older than 90 days waits for the next prune.
struct Office {
    PrintLedger ledger;
    std::vector<ReceivedFax> newestListing; // what a 500-fax listing returns now

    Office() {
        std::mt19937_64 rng(42);
        const Timestamp start = NOW - days(91);
        std::vector<ReceivedFax> all;
        for (int i = 0; i < kFaxes; ++i) {
            const Timestamp at =
                start +
                microseconds(static_cast<long long>(duration_cast<microseconds>(days(91)).count() *
                                                    (static_cast<double>(i) / kFaxes)));
            all.push_back(receivedFax(faxId(rng), at, i % 5 == 0 ? "team" : "owner", rng));
        }
        ledger.adopt(identityDigest("prod|owner"));
        ledger.select({}, start - minutes(1));
        // Poll in batches as the days pass, printing what each poll made due.
        for (std::size_t first = 0; first < all.size(); first += 100) {
            const std::size_t last = std::min(all.size(), first + 100);
            std::vector<ReceivedFax> batch(all.begin() + static_cast<long>(first),
                                           all.begin() + static_cast<long>(last));
            const Timestamp pollAt = *batch.back().receivedAt + seconds(30);
            const Selection s = ledger.select(batch, pollAt);
            for (const FaxRef& ref : s.toPrint) {
                const auto roll = rng() % 100;
                if (roll < 2) {
                    ledger.markDownloadFailed(ref, pollAt);
                } else if (roll < 3) {
                    ledger.claim(ref);
                    ledger.markPrintFailed(ref);
                    ledger.claim(ref);
                    ledger.markPrintFailed(ref);
                    ledger.claim(ref);
                    ledger.markPrintFailed(ref);
                } else {
                    ledger.claim(ref);
                    ledger.markPrinted(ref, pollAt + seconds(5), "+1 555 0100", 3);
                }
            }
        }
        newestListing.assign(all.end() - 495, all.end());
        for (int i = 0; i < 5; ++i)
            newestListing.insert(newestListing.begin(),
                                 receivedFax(faxId(rng), NOW - seconds(10 * i), "owner", rng));
    }
};

const Office& office() {
    static const Office o;
    return o;
}

void BM_Select500(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        PrintLedger ledger = office().ledger;
        state.ResumeTiming();
        benchmark::DoNotOptimize(ledger.select(office().newestListing, NOW));
    }
}
BENCHMARK(BM_Select500)->Unit(benchmark::kMicrosecond);

void BM_Due(benchmark::State& state) {
    const PrintLedger& ledger = office().ledger;
    for (auto _ : state)
        benchmark::DoNotOptimize(ledger.due(NOW));
}
BENCHMARK(BM_Due)->Unit(benchmark::kMicrosecond);

void BM_Prune(benchmark::State& state) {
    int removed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        PrintLedger ledger = office().ledger;
        state.ResumeTiming();
        removed = ledger.prune(NOW);
        benchmark::DoNotOptimize(removed);
    }
    state.counters["removed"] = removed;
}
BENCHMARK(BM_Prune)->Unit(benchmark::kMicrosecond);

void BM_ToJson(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(office().ledger.toJson());
}
BENCHMARK(BM_ToJson)->Unit(benchmark::kMillisecond);

void BM_ToJsonText(benchmark::State& state) {
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string text = office().ledger.toJsonText();
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ToJsonText)->Unit(benchmark::kMillisecond);

void BM_FromJsonText(benchmark::State& state) {
    const std::string text = office().ledger.toJsonText();
    for (auto _ : state)
        benchmark::DoNotOptimize(PrintLedger::fromJson(parseJson(text)));
}
BENCHMARK(BM_FromJsonText)->Unit(benchmark::kMillisecond);

// The whole save: encode on the loop, write the ".tmp" sibling, fsync, rename, fsync the folder.
// On tmpfs the flushes cost next to nothing, which gives the figure without fsync.
void saveInto(benchmark::State& state, const QString& base) {
    QTemporaryDir dir(base + "/ledger-bench-XXXXXX");
    LedgerStore store(dir.path().toStdString() + "/print-cache-prod.json");
    const PrintLedger& ledger = office().ledger;
    for (auto _ : state)
        QCoro::waitFor(store.save(ledger));
    state.counters["bytes"] = static_cast<double>(ledger.toJsonText().size());
}

void BM_SaveOnDisk(benchmark::State& state) {
    saveInto(state, QDir::tempPath());
}
BENCHMARK(BM_SaveOnDisk)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SaveOnTmpfs(benchmark::State& state) {
    if (!QDir("/dev/shm").exists()) {
        state.SkipWithError("no /dev/shm");
        return;
    }
    saveInto(state, "/dev/shm");
}
BENCHMARK(BM_SaveOnTmpfs)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace telvora

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    std::printf(
        "ledger: %zu faxes in %zu inboxes\n",
        [] {
            std::size_t n = 0;
            for (const auto& [key, section] : telvora::office().ledger.owners)
                n += section.entries.size();
            return n;
        }(),
        telvora::office().ledger.owners.size());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
