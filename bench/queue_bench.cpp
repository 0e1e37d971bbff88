// Costs of the primitives and of one uncontended Insert + Remove, next to the
// floor of six locked instructions; multi-thread throughput of the queue and
// of a mutex ring under the same workloads, next to the cost of one
// cross-core cache-line round trip; the same throughput for every peer queue
// (Peers/NAME, see peers/Peers.h); the uncontended pair on the queue in a
// shared segment (SharedInsertRemovePair), next to the heap queue's; one batch
// in and out at sizes 1, 8, 32 and 128 (InsertRemoveBatch/N, per value in
// items/s), and the same over every peer (Peers/InsertRemoveBatch/NAME/N).
//
//   build/release/bench/queue_bench --benchmark_counters_tabular=true
//   build/release/bench/queue_bench --benchmark_filter='Peers/' --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>
#if defined(__x86_64__) || defined(__i386__)
#include <emmintrin.h>
#endif

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include "RingBuffer/RingBuffer.h"
#include "RingBuffer/SplitRingBuffer.h"
#include "RingBuffer/SharedRingBuffer.h"
#include "peers/MutexRing.h"
#include "peers/Peers.h"

using namespace ringbuffer;
using namespace lockfree;

namespace {

void EnsureCalibrated() {
    if (SpinTimeout.load() == 0) StartupRingBufferModule();
}

// ---- single-thread costs -------------------------------------------------

void BM_CompareAndSwap32(benchmark::State& State) {
    std::atomic<uint32_t> Word{0};
    uint32_t V = 0;
    for (auto _ : State) {
        benchmark::DoNotOptimize(CompareAndSwap32(V, V + 1, Word));
        ++V;
    }
}
BENCHMARK(BM_CompareAndSwap32);

void BM_CompareAndSwap64(benchmark::State& State) {
    Pair64 Pair{0};
    uint32_t V = 0;
    for (auto _ : State) {
        benchmark::DoNotOptimize(CompareAndSwap64(V, 0, V + 1, 0, Pair));
        ++V;
    }
}
BENCHMARK(BM_CompareAndSwap64);

void BM_ReadTimeStampCounter(benchmark::State& State) {
    for (auto _ : State) benchmark::DoNotOptimize(ReadTimeStampCounter());
}
BENCHMARK(BM_ReadTimeStampCounter);

void BM_CurrentThreadId(benchmark::State& State) {
    for (auto _ : State) benchmark::DoNotOptimize(CurrentThreadId());
}
BENCHMARK(BM_CurrentThreadId);

void BM_StoreFence(benchmark::State& State) {
    for (auto _ : State) StoreFence();
}
BENCHMARK(BM_StoreFence);

void BM_Count(benchmark::State& State) {
    EnsureCalibrated();
    TkoRingBuffer Q;
    Q.Initialize(1000);
    Q.Insert(1);
    for (auto _ : State) benchmark::DoNotOptimize(Q.Count());
}
BENCHMARK(BM_Count);

// The stamp as the queue does it (8-byte compare-and-swap loop that keeps the
// value half) against a 32-bit store into the tag half plus a full fence.
void BM_StampCompareAndSwap(benchmark::State& State) {
    Pair64 Slot{MakePair(5, 0)};
    uint32_t Tag = 1;
    for (auto _ : State) {
        uint64_t Old = Slot.load(std::memory_order_relaxed);
        while (!Slot.compare_exchange_weak(Old, MakePair(LowOf(Old), Tag))) {
        }
        Tag += 2;
    }
}
BENCHMARK(BM_StampCompareAndSwap);

void BM_StampStoreAndFence(benchmark::State& State) {
    alignas(8) uint32_t Slot[2] = {5, 0};
    uint32_t Tag = 1;
    for (auto _ : State) {
        benchmark::DoNotOptimize(Slot);
        Slot[1] = Tag;
#if defined(__x86_64__) || defined(__i386__)
        _mm_mfence();
#else
        std::atomic_thread_fence(std::memory_order_seq_cst);  // dmb ish
#endif
        Tag += 2;
    }
    benchmark::DoNotOptimize(Slot);
}
BENCHMARK(BM_StampStoreAndFence);

// The design's floor for one Insert + Remove: their six locked instructions
// (two 32-bit and four 64-bit compare-and-swaps) back to back.
void BM_SixLockedInstructions(benchmark::State& State) {
    std::atomic<uint32_t> A{0}, B{0};
    Pair64 C{0}, D{0}, E{0}, F{0};
    uint32_t V = 0;
    for (auto _ : State) {
        CompareAndSwap32(V, V + 1, A);
        CompareAndSwap64(V, 0, V + 1, 0, C);
        CompareAndSwap64(V, 0, V + 1, 0, D);
        CompareAndSwap64(V, 0, V + 1, 0, E);
        CompareAndSwap32(V, V + 1, B);
        CompareAndSwap64(V, 0, V + 1, 0, F);
        ++V;
    }
}
BENCHMARK(BM_SixLockedInstructions);

// One Insert and one Remove per iteration on one thread: the uncontended
// cost of a value, in either layout.
template <typename Queue>
void BM_InsertRemovePair(benchmark::State& State) {
    EnsureCalibrated();
    Queue Q;
    Q.Initialize(1000);
    int32_t V = 0;
    for (auto _ : State) {
        Q.Insert(V);
        Q.Remove(V);
    }
}
BENCHMARK(BM_InsertRemovePair<TkoRingBuffer>)->Name("BM_InsertRemovePair");
#if RB_HAS_SPLIT_LAYOUT
BENCHMARK(BM_InsertRemovePair<TkoSplitRingBuffer>)->Name("BM_SplitInsertRemovePair");
#endif

// One batch in and out per iteration: the cost per value of InsertMany and
// RemoveMany at each batch size (items/s is values/s).
void BM_InsertRemoveBatch(benchmark::State& State) {
    EnsureCalibrated();
    const int32_t Batch = static_cast<int32_t>(State.range(0));
    TkoRingBuffer Q;
    Q.Initialize(1000);
    std::vector<int32_t> In(static_cast<size_t>(Batch), 7), Out(static_cast<size_t>(Batch));
    for (auto _ : State) {
        benchmark::DoNotOptimize(Q.InsertMany(In.data(), Batch));
        benchmark::DoNotOptimize(Q.RemoveMany(Out.data(), Batch));
    }
    State.SetItemsProcessed(State.iterations() * Batch);
}
BENCHMARK(BM_InsertRemoveBatch)->Arg(1)->Arg(8)->Arg(32)->Arg(128);

#if !defined(_WIN32)
// The same pair on the queue in a shared segment, whose calls check every
// position they read from the segment: the price of those checks.
void BM_SharedInsertRemovePair(benchmark::State& State) {
    const std::string Name = "rb-bench-" + std::to_string(::getpid());
    TkoSharedRingBuffer::Unlink(Name);
    TkoSharedRingBuffer Q = TkoSharedRingBuffer::Create(Name, 1000);
    TkoSharedRingBuffer::Unlink(Name);  // the mapping stays for this run
    int32_t V = 0;
    for (auto _ : State) {
        Q.Insert(V);
        Q.Remove(V);
    }
}
BENCHMARK(BM_SharedInsertRemovePair);
#endif

// ---- cross-core -----------------------------------------------------------

double RoundTripSeconds = 0;  // measured by BM_CacheLinePingPong, used by the ratios below

// Two threads pass one cache line back and forth; one iteration is one round
// trip (the line goes to the other core and back).
void BM_CacheLinePingPong(benchmark::State& State) {
    alignas(64) static std::atomic<uint64_t> Line{0};
    Line.store(0);
    std::atomic<bool> Stop{false};
    std::thread Partner([&] {
        uint64_t Expect = 1;
        while (!Stop.load(std::memory_order_relaxed)) {
            if (Line.load(std::memory_order_acquire) == Expect) {
                Line.store(Expect + 1, std::memory_order_release);
                Expect += 2;
            }
        }
    });
    uint64_t Next = 0;
    const auto T0 = std::chrono::steady_clock::now();
    for (auto _ : State) {
        Line.store(Next + 1, std::memory_order_release);
        while (Line.load(std::memory_order_acquire) != Next + 2) {
        }
        Next += 2;
    }
    const double Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - T0).count();
    Stop.store(true);
    Partner.join();
    RoundTripSeconds = Seconds / static_cast<double>(State.iterations());
    State.counters["round_trip_ns"] = RoundTripSeconds * 1e9;
}
BENCHMARK(BM_CacheLinePingPong)->Iterations(200000)->UseRealTime();

// The readers' end test: Empty where the queue has it, else Count() == 0.
template <typename Queue>
bool NothingLeft(Queue& Q) {
    if constexpr (requires { Q.Empty(); })
        return Q.Empty();
    else
        return Q.Count() == 0;
}

// W writers insert 1..N each while R readers remove until every writer is done
// and the queue is empty; both yield on full or empty. One iteration is one
// whole run, timed from the start flag to the last thread's end.
template <typename Queue>
double RunWorkload(Queue& Q, int Writers, int Readers, int32_t N) {
    std::atomic<int> Started{0}, Done{0};
    std::atomic<bool> Go{false};
    std::vector<std::thread> Threads;
    for (int W = 0; W < Writers; ++W)
        Threads.emplace_back([&] {
            Started.fetch_add(1);
            while (!Go.load(std::memory_order_acquire)) std::this_thread::yield();
            for (int32_t V = 1; V <= N; ++V)
                while (Q.Insert(V) == 0) std::this_thread::yield();
            Done.fetch_add(1);
        });
    for (int R = 0; R < Readers; ++R)
        Threads.emplace_back([&] {
            Started.fetch_add(1);
            while (!Go.load(std::memory_order_acquire)) std::this_thread::yield();
            int32_t V;
            for (;;) {
                if (Q.Remove(V) > 0) continue;
                if (Done.load() == Writers && NothingLeft(Q)) break;
                std::this_thread::yield();
            }
        });
    while (Started.load() < Writers + Readers) std::this_thread::yield();
    const auto T0 = std::chrono::steady_clock::now();
    Go.store(true, std::memory_order_release);
    for (auto& T : Threads) T.join();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - T0).count();
}

// Times one whole run per iteration, each on a fresh queue from MakeQueue, and
// reports values per second and per cache-line round trip.
template <typename MakeQueue>
void TimeRuns(benchmark::State& State, int Writers, int Readers, int32_t N, MakeQueue Make) {
    double Seconds = 0;
    for (auto _ : State) {
        auto Q = Make();
        const double S = RunWorkload(*Q, Writers, Readers, N);
        State.SetIterationTime(S);
        Seconds += S;
    }
    const double Values = static_cast<double>(Writers) * N * static_cast<double>(State.iterations());
    State.counters["Mvalues_per_s"] = Values / Seconds / 1e6;
    if (RoundTripSeconds > 0) State.counters["values_per_round_trip"] = Values / Seconds * RoundTripSeconds;
}

template <typename Queue>
void BM_Throughput(benchmark::State& State) {
    EnsureCalibrated();
    const int Writers = static_cast<int>(State.range(0));
    const int Readers = static_cast<int>(State.range(1));
    const auto Length = static_cast<int32_t>(State.range(2));
    const auto N = static_cast<int32_t>(State.range(3));
    TimeRuns(State, Writers, Readers, N, [Length] { return std::make_unique<Queue>(Length); });
}

void Workloads(benchmark::internal::Benchmark* B) {
    B->ArgNames({"W", "R", "len", "N"});
    B->Args({4, 1, 1000, 1'000'000});  // the window's defaults
    B->Args({1, 1, 1000, 1'000'000});
    B->Args({16, 16, 1000, 250'000});
    B->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_Throughput<peers::OurQueue>)->Name("Throughput/TkoRingBuffer")->Apply(Workloads);
BENCHMARK(BM_Throughput<MutexRing>)->Name("Throughput/MutexRing")->Apply(Workloads);

// ---- peers ------------------------------------------------------------------

// The same runs over every queue of the peer registry, ours included. A queue
// that cannot do a setting is skipped with its reason; one that changes it
// runs and says how in the label.
template <typename Queue>
void BM_PeerThroughput(benchmark::State& State) {
    EnsureCalibrated();
    const int Writers = static_cast<int>(State.range(0));
    const int Readers = static_cast<int>(State.range(1));
    const auto Length = static_cast<int32_t>(State.range(2));
    const auto N = static_cast<int32_t>(State.range(3));
    const peers::Fit F = Queue::FitFor(Length, Writers);
    if (!F.Runs()) {
        State.SkipWithError(("cannot run: " + F.Note).c_str());
        return;
    }
    if (!F.Note.empty()) State.SetLabel(F.Note);
    TimeRuns(State, Writers, Readers, N, [&] { return peers::Make<Queue>(Length, Writers); });
}

void PeerWorkloads(benchmark::internal::Benchmark* B) {
    B->ArgNames({"W", "R", "len", "N"});
    B->Args({4, 1, 1000, 1'000'000});  // the window's defaults
    B->Args({16, 16, 1000, 250'000});
    B->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
}

// One batch in and out per iteration on one thread, as InsertRemoveBatch,
// over every peer through peers::InsertMany and RemoveMany: its own batch
// calls (ours, moodycamel) or a loop over its single calls (the label says
// which). items/s is values/s.
template <typename Queue>
void BM_PeerInsertRemoveBatch(benchmark::State& State) {
    EnsureCalibrated();
    const int32_t Batch = static_cast<int32_t>(State.range(0));
    auto Q = peers::Make<Queue>(1000, 1);
    std::vector<int32_t> In(static_cast<size_t>(Batch), 7), Out(static_cast<size_t>(Batch));
    for (auto _ : State) {
        benchmark::DoNotOptimize(peers::InsertMany(*Q, In.data(), Batch));
        benchmark::DoNotOptimize(peers::RemoveMany(*Q, Out.data(), Batch));
    }
    State.SetItemsProcessed(State.iterations() * Batch);
    State.SetLabel(std::string("bulk: ") + peers::BulkName<Queue>());
}

const bool PeersRegistered = [] {
    peers::ForEach([](auto Tag) {
        using Queue = typename decltype(Tag)::type;
        benchmark::RegisterBenchmark((std::string("Peers/") + Queue::Name).c_str(), BM_PeerThroughput<Queue>)
            ->Apply(PeerWorkloads);
    });
    peers::ForEach([](auto Tag) {
        using Queue = typename decltype(Tag)::type;
        benchmark::RegisterBenchmark((std::string("Peers/InsertRemoveBatch/") + Queue::Name).c_str(),
                                     BM_PeerInsertRemoveBatch<Queue>)
            ->Arg(1)->Arg(8)->Arg(32)->Arg(128);
    });
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
