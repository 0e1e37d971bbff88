/*
 * Works out a rate run's figures after the run from what the threads noted. Collect goes through
 * the writers, takes each one's achieved rate and lateness, and has AgeWriterValues turn its
 * removal ticks, stamps and freeze flags into age histograms shared by all writers.
 */
#include "cli/measure/rate/RateLoop.h"

#include <memory>

#include "cli/measure/rate/RateReport.h"
#include "cli/measure/Record.h"

namespace rbbench {

// At 50,000 values per second and 3 ticks per ns the period is 60,000 ticks. make_unique zeroes
// both arrays, and a 0 in Removed is what later means "not removed".
TRateBoard::TRateBoard(double O, double TicksPerNs, int32_t Writers, size_t P)
    : Offered(O),
      PeriodTicks(1e9 * TicksPerNs / O),
      PerWriter(P),
      Removed(std::make_unique<uint64_t[]>(static_cast<size_t>(Writers) * P)),
      Frozen(std::make_unique<uint8_t[]>(static_cast<size_t>(Writers) * P)) {}

double TRateFigures::AchievedTotal() const {
    double Sum = 0;
    for (const auto& W : Writers) Sum += W.Achieved;
    // Merged figures list the writers of every run, so the sum is divided by the runs: 2 runs of 3
    // writers hold 6 entries, and AchievedShare likewise counts 3 per run.
    return Runs > 0 ? Sum / Runs : 0;
}

double TRateFigures::AchievedShare() const {
    const size_t PerRun = Runs > 0 ? Writers.size() / static_cast<size_t>(Runs) : 0;
    const double Asked = Offered * static_cast<double>(PerRun);
    return Asked > 0 ? AchievedTotal() / Asked : 1;
}

void AgeWriterValues(const TSchedule& Schedule, int64_t Sent, const TAgeStamps& Sampling, const uint64_t* Stamps,
                     const uint64_t* Removed, const uint8_t* Frozen, TRateFigures& F) {
    for (int64_t Seq = 1; Seq <= Sent; ++Seq) {
        const uint32_t S = static_cast<uint32_t>(Seq);
        if (!Sampling.Stamped(S)) continue;
        const size_t I = Sampling.IndexOf(S);
        const uint64_t End = Removed[I];
        if (End == 0) continue;  // not removed (a run cut short, a faulty queue)
        const uint64_t Due = Schedule.Due(S);
        // The ticks are unsigned, so an end before the due time is recorded as 0 instead of
        // wrapping to a huge age.
        F.AgeScheduled.Record(End > Due ? End - Due : 0);
        if (Frozen[I] != 0) {
            ++F.FrozenInserts;
            continue;
        }
        F.OthersScheduled.Record(End > Due ? End - Due : 0);
        F.OthersInsert.Record(End > Stamps[I] ? End - Stamps[I] : 0);
    }
}

double AchievedRate(int64_t Sent, uint64_t Start, uint64_t LastSend, double TicksPerNs, double Offered) {
    // n values span n - 1 periods; one value, or none, says nothing of a rate.
    if (Sent < 2 || LastSend <= Start) return Sent < 2 ? Offered : 0;
    // Five values sent over 80,000 ns span 4 periods, which gives 50,000 per second.
    return static_cast<double>(Sent - 1) * 1e9 * TicksPerNs / static_cast<double>(LastSend - Start);
}

void TRateLoop::Collect(const TRunBoard& Board, TRunRecord& Record) {
    auto F = std::make_shared<TRateFigures>();
    const TRateBoard& R = *Board.Rate;
    F->Offered = R.Offered;
    F->TicksPerNs = TicksPerNs();
    for (int32_t W = 0; W < Board.Writers; ++W) {
        const TThreadSlot& Slot = Board.WriterSlots[W];
        const int64_t Sent = Slot.Result.MsgCount;
        TRateFigures::TWriter Fig;
        Fig.Number = W + 1;
        Fig.Sent = Sent;
        Fig.Achieved = AchievedRate(Sent, Slot.Rate->Start, Slot.Rate->LastSend, F->TicksPerNs, R.Offered);
        Fig.Late = Slot.Rate->Late;
        F->Writers.push_back(std::move(Fig));
        // Each writer owns a block of PerWriter entries, and IndexOf counts within that block.
        const size_t Base = static_cast<size_t>(W) * R.PerWriter;
        AgeWriterValues(TSchedule{Slot.Rate->Start, R.PeriodTicks}, Sent, *Board.Stamps, Board.Stamps->Of(W),
                        R.Removed.get() + Base, R.Frozen.get() + Base, *F);
    }
    Record.Rate = std::move(F);
}

}  // namespace rbbench
