/*
 * Samples a running board on a thread of its own and afterwards searches the samples for stops.
 * The sampling thread alone appends to FSamples, without a lock, so Stop joins it before Evaluate
 * reads them. Evaluate cuts the samples into stretches with an equal Moved count and judges each
 * stretch once it has ended.
 */
#include "cli/StallMonitor.h"

#include <algorithm>

#include "cli/Harness.h"

namespace rbbench {

TStallMonitor::TStallMonitor(const TRunBoard& Board, TFreezeCounts Counts, double ThresholdMs, double MaxFreezeMs)
    : FBoard(Board), FCounts(std::move(Counts)), FThresholdMs(ThresholdMs), FMaxFreezeMs(MaxFreezeMs) {
    FSamples.reserve(1 << 16);
    // Started last, when the fields Run uses are initialised and the reserve can no longer race
    // with its push_back.
    FThread = std::thread([this] { Run(); });
}

TStallMonitor::~TStallMonitor() {
    FStop.store(true, std::memory_order_relaxed);
    // After Stop the thread is no longer joinable, so this join serves a monitor destroyed without
    // Stop.
    if (FThread.joinable()) FThread.join();
}

void TStallMonitor::Run() {
    const auto Start = std::chrono::steady_clock::now();
    while (!FStop.load(std::memory_order_relaxed)) {
        TSample S;
        // The freezes first: a freeze that begins while the rest is read
        // shows up no earlier than the stretch it may cause.
        if (FCounts) FCounts(S.WriterFreezes, S.ReaderFreezes);
        S.WritersInLoop = FBoard.WritersInLoop.load(std::memory_order_relaxed);
        S.ReadersInLoop = FBoard.ReadersInLoop.load(std::memory_order_relaxed);
        S.Moved = FBoard.Moved();
        S.Ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - Start).count();
        FSamples.push_back(S);
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
}

TStallMonitor::TResult TStallMonitor::Stop() {
    FStop.store(true, std::memory_order_relaxed);
    if (FThread.joinable()) FThread.join();
    return Evaluate(FSamples, FBoard.Writers, FBoard.Readers, FThresholdMs, FMaxFreezeMs);
}

TStallMonitor::TResult TStallMonitor::Evaluate(const std::vector<TSample>& Samples, int32_t Writers,
                                               int32_t Readers, double ThresholdMs, double MaxFreezeMs) {
    TResult R;
    // Freezes begun by time T: those of the last sample at or before T.
    auto FreezesAt = [&](double T, bool Writer) -> uint64_t {
        // Finds the first sample later than T; the one before it holds the answer. With samples at
        // 0, 0.5 and 1 ms, T = 0.7 gives the one at 0.5; a T before the first sample gives 0
        // freezes.
        const auto It = std::upper_bound(Samples.begin(), Samples.end(), T,
                                         [](double V, const TSample& S) { return V < S.Ms; });
        if (It == Samples.begin()) return 0;
        const TSample& S = *(It - 1);
        return Writer ? S.WriterFreezes : S.ReaderFreezes;
    };
    auto Judge = [&](size_t First, size_t Last) {
        const TSample& A = Samples[First];
        const TSample& B = Samples[Last];
        const double Length = B.Ms - A.Ms;
        if (Length <= ThresholdMs || A.ReadersInLoop < 1) return;
        // With MaxFreezeMs 10 and a stretch from 20 to 27 ms, a writer freeze counts if the total
        // at 27 ms exceeds the total at 10 ms.
        const bool ByWriter = A.WritersInLoop >= 2 && B.WriterFreezes > FreezesAt(A.Ms - MaxFreezeMs, true);
        const bool ByReader = A.ReadersInLoop >= 2 && B.ReaderFreezes > FreezesAt(A.Ms - MaxFreezeMs, false);
        if (!ByWriter && !ByReader) return;
        ++R.Stops;
        R.LongestStopMs = std::max(R.LongestStopMs, Length);
    };

    bool Counting = false;
    size_t First = 0;
    for (size_t I = 0; I < Samples.size(); ++I) {
        const TSample& S = Samples[I];
        if (!Counting) {
            if (S.Moved == 0 && S.WritersInLoop + S.ReadersInLoop < Writers + Readers) continue;
            Counting = true;
            First = I;
            continue;
        }
        if (S.Moved != Samples[First].Moved) {
            // The stretch ends at the last sample with the old count: counts 5, 5, 6 at 10, 16 and
            // 16.5 ms give 6 ms, not 6.5.
            Judge(First, I - 1);
            First = I;
        }
    }
    // No change of count closes the last stretch. Counting also keeps an empty sample list out,
    // where size() - 1 would wrap.
    if (Counting) Judge(First, Samples.size() - 1);
    return R;
}

}  // namespace rbbench
