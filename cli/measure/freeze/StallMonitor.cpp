#include "cli/measure/freeze/StallMonitor.h"

#include <algorithm>

#include "cli/measure/Board.h"
#include "platform/Clock.h"

namespace rbbench {

TStallMonitor::TStallMonitor(const TRunBoard& Board, TFreezeSource Freezes, double ThresholdMs)
    : FBoard(Board), FFreezes(std::move(Freezes)), FThresholdMs(ThresholdMs) {
    FSamples.reserve(1 << 16);
    FThread = std::thread([this] { Run(); });
}

TStallMonitor::~TStallMonitor() {
    FStop.store(true, std::memory_order_relaxed);
    if (FThread.joinable()) FThread.join();
}

void TStallMonitor::Run() {
    const auto Start = std::chrono::steady_clock::now();
    while (!FStop.load(std::memory_order_relaxed)) {
        TSample S;
        // The freezes first: a freeze sent while the rest is read shows up
        // no earlier than the stretch it may cause.
        if (FFreezes) S.Freezes = FFreezes();
        S.WritersInLoop = FBoard.WritersInLoop.load(std::memory_order_relaxed);
        S.ReadersInLoop = FBoard.ReadersInLoop.load(std::memory_order_relaxed);
        S.Moved = FBoard.Moved();
        S.Ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - Start).count();
        FSamples.push_back(S);
        platform::SleepMicroseconds(500);  // std's sleep returns at once below 1 ms on Windows
    }
}

TStallMonitor::TResult TStallMonitor::Stop() {
    FStop.store(true, std::memory_order_relaxed);
    if (FThread.joinable()) FThread.join();
    return Evaluate(FSamples, FBoard.Writers, FBoard.Readers, FThresholdMs);
}

TStallMonitor::TResult TStallMonitor::Evaluate(const std::vector<TSample>& Samples, int32_t Writers,
                                               int32_t Readers, double ThresholdMs) {
    TResult R;
    // The freezes of each kind as time spans: sent after sample I - 1, over
    // at the latest at sample I plus their length.
    struct TSpan {
        double From, To;
    };
    std::vector<TSpan> Spans[2];  // writers, readers
    for (size_t I = 1; I < Samples.size(); ++I)
        for (int Kind = 0; Kind < 2; ++Kind) {
            const TFreezeCounts& A = Samples[I - 1].Freezes;
            const TFreezeCounts& B = Samples[I].Freezes;
            const uint64_t Sent = Kind == 0 ? B.WriterMicrosSent - A.WriterMicrosSent
                                            : B.ReaderMicrosSent - A.ReaderMicrosSent;
            if (Sent > 0) Spans[Kind].push_back({Samples[I - 1].Ms, Samples[I].Ms + static_cast<double>(Sent) / 1000});
        }
    auto Judge = [&](size_t First, size_t Last) {
        const TSample& A = Samples[First];
        const TSample& B = Samples[Last];
        if (B.Ms - A.Ms <= ThresholdMs || A.ReadersInLoop < 1) return;
        double Longest = 0;  // the longest part of the stretch within one freeze
        for (int Kind = 0; Kind < 2; ++Kind) {
            if ((Kind == 0 ? A.WritersInLoop : A.ReadersInLoop) < 2) continue;
            for (const TSpan& S : Spans[Kind]) {
                if (S.From >= B.Ms) break;  // spans come in time order
                Longest = std::max(Longest, std::min(S.To, B.Ms) - std::max(S.From, A.Ms));
            }
        }
        if (Longest <= ThresholdMs) return;
        ++R.Stops;
        R.LongestStopMs = std::max(R.LongestStopMs, B.Ms - A.Ms);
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
            Judge(First, I - 1);
            First = I;
        }
    }
    if (Counting) Judge(First, Samples.size() - 1);
    return R;
}

}  // namespace rbbench
