// Figures for the print ledger on a busy office's 90 days: 10,000 faxes in two inboxes, and a
// very busy one's 100,000 (the argument of each figure is the number of faxes).
// Run: cmake --preset bench && cmake --build --preset bench && build/bench/bench/ledger_bench

#include "ledger/ledger_store.h"
#include "ledger/print_ledger.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <qcoro/qcorotask.h>

#include <map>
#include <memory>
#include <random>

namespace telvora {
namespace {

using namespace std::chrono;

const Timestamp NOW = fromUtc(2026, 3, 5, 12);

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

    explicit Office(int faxes) {
        std::mt19937_64 rng(42);
        const Timestamp start = NOW - days(91);
        std::vector<ReceivedFax> all;
        for (int i = 0; i < faxes; ++i) {
            const Timestamp at =
                start +
                microseconds(static_cast<long long>(duration_cast<microseconds>(days(91)).count() *
                                                    (static_cast<double>(i) / faxes)));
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
                    for (int attempt = 1; attempt <= 3; ++attempt) {
                        ledger.claim(ref, "Office", attempt);
                        ledger.markPrintFailed(ref);
                    }
                } else {
                    ledger.claim(ref, "Office", 7);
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

// Each size is built once, when a figure first asks for it.
const Office& office(int faxes) {
    static std::map<int, std::unique_ptr<const Office>> offices;
    auto& built = offices[faxes];
    if (!built)
        built = std::make_unique<const Office>(faxes);
    return *built;
}

const Office& office(const benchmark::State& state) {
    return office(static_cast<int>(state.range(0)));
}

// Every figure at both sizes.
void sizes(benchmark::internal::Benchmark* figure) {
    figure->Arg(10'000)->Arg(100'000);
}

// A fresh copy of the office's ledger for each round of a figure that changes it; making it and
// dropping it stay out of the figure (at 100,000 faxes they cost far more than the work timed).
class LedgerCopy {
public:
    // A copy holds its entries without room to spare, while a ledger that grew poll by poll
    // mostly has room for the next poll's; without room every round times the rare poll that
    // makes the entries move to a larger place.
    enum class Room { some, none };

    explicit LedgerCopy(benchmark::State& state, Room room = Room::some)
        : state_(state), room_(room) {}

    PrintLedger& fresh() {
        state_.PauseTiming();
        ledger_ = std::make_unique<PrintLedger>(office(state_).ledger);
        if (room_ == Room::some)
            for (auto& [key, section] : ledger_->owners)
                section.entries.reserve(section.entries.size() * 3 / 2);
        state_.ResumeTiming();
        return *ledger_;
    }
    void drop() {
        state_.PauseTiming();
        ledger_.reset();
        state_.ResumeTiming();
    }

private:
    benchmark::State& state_;
    Room room_;
    std::unique_ptr<PrintLedger> ledger_;
};

void BM_Select500(benchmark::State& state) {
    LedgerCopy copy(state);
    for (auto _ : state) {
        benchmark::DoNotOptimize(copy.fresh().select(office(state).newestListing, NOW));
        copy.drop();
    }
}
BENCHMARK(BM_Select500)->Apply(sizes)->Unit(benchmark::kMicrosecond);

// The poll whose new faxes find no room: the entries move to a larger place.
void BM_Select500Growing(benchmark::State& state) {
    LedgerCopy copy(state, LedgerCopy::Room::none);
    for (auto _ : state) {
        benchmark::DoNotOptimize(copy.fresh().select(office(state).newestListing, NOW));
        copy.drop();
    }
}
BENCHMARK(BM_Select500Growing)->Apply(sizes)->Unit(benchmark::kMicrosecond);

void BM_Due(benchmark::State& state) {
    const PrintLedger& ledger = office(state).ledger;
    for (auto _ : state)
        benchmark::DoNotOptimize(ledger.due(NOW));
}
BENCHMARK(BM_Due)->Apply(sizes)->Unit(benchmark::kMicrosecond);

void BM_Prune(benchmark::State& state) {
    int removed = 0;
    LedgerCopy copy(state);
    for (auto _ : state) {
        removed = copy.fresh().prune(NOW);
        benchmark::DoNotOptimize(removed);
        copy.drop();
    }
    state.counters["removed"] = removed;
}
BENCHMARK(BM_Prune)->Apply(sizes)->Unit(benchmark::kMicrosecond);

void BM_ToJson(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(office(state).ledger.toJson());
}
BENCHMARK(BM_ToJson)->Apply(sizes)->Unit(benchmark::kMillisecond);

void BM_ToJsonText(benchmark::State& state) {
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string text = office(state).ledger.toJsonText();
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ToJsonText)->Apply(sizes)->Unit(benchmark::kMillisecond);

void BM_FromJsonText(benchmark::State& state) {
    const std::string text = office(state).ledger.toJsonText();
    for (auto _ : state)
        benchmark::DoNotOptimize(PrintLedger::fromJson(parseJson(text)));
}
BENCHMARK(BM_FromJsonText)->Apply(sizes)->Unit(benchmark::kMillisecond);

// The whole save: encode on the loop, write the ".tmp" sibling, fsync, rename, fsync the folder.
// On tmpfs the flushes cost next to nothing, which gives the figure without fsync.
void saveInto(benchmark::State& state, const QString& base) {
    QTemporaryDir dir(base + "/ledger-bench-XXXXXX");
    LedgerStore store(dir.path().toStdString() + "/print-cache-prod.json");
    const PrintLedger& ledger = office(state).ledger;
    for (auto _ : state)
        QCoro::waitFor(store.save(ledger));
    state.counters["bytes"] = static_cast<double>(ledger.toJsonText().size());
}

void BM_SaveOnDisk(benchmark::State& state) {
    saveInto(state, QDir::tempPath());
}
BENCHMARK(BM_SaveOnDisk)->Apply(sizes)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SaveOnTmpfs(benchmark::State& state) {
    if (!QDir("/dev/shm").exists()) {
        state.SkipWithError("no /dev/shm");
        return;
    }
    saveInto(state, "/dev/shm");
}
BENCHMARK(BM_SaveOnTmpfs)->Apply(sizes)->Unit(benchmark::kMillisecond)->UseRealTime();

// What a poll costs the loop when its listing comes: the 500 faxes selected, then the ledger
// saved on disk.
void BM_Select500AndSave(benchmark::State& state) {
    QTemporaryDir dir(QDir::tempPath() + "/ledger-bench-XXXXXX");
    LedgerStore store(dir.path().toStdString() + "/print-cache-prod.json");
    LedgerCopy copy(state);
    for (auto _ : state) {
        PrintLedger& ledger = copy.fresh();
        benchmark::DoNotOptimize(ledger.select(office(state).newestListing, NOW));
        QCoro::waitFor(store.save(ledger));
        copy.drop();
    }
    std::size_t entries = 0;
    for (const auto& [key, section] : office(state).ledger.owners)
        entries += section.entries.size();
    state.counters["entries"] = static_cast<double>(entries);
}
BENCHMARK(BM_Select500AndSave)->Apply(sizes)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace telvora

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
