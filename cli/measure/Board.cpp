/*
 * Builds a run's board with just the instruments its options ask for, lets each thread pin itself
 * and note its CPU, and sums the readers' counts while they run.
 */
#include "cli/measure/Board.h"

#include <stdexcept>

#include "cli/Options.h"
#include "cli/clock/Clock.h"
#include "platform/Affinity.h"

namespace rbbench {

TRunBoard::TRunBoard(int32_t W, int32_t R, int64_t L, bool V, bool Latency, TPlacement P, double Rate)
    : Writers(W),
      Readers(R),
      Links(L),
      Verify(V),
      Code(V || Latency ? peers::TValueCode::For(W, L) : std::nullopt),
      Placement(std::move(P)),
      WriterSlots(new TThreadSlot[static_cast<size_t>(W)]),
      ReaderSlots(new TThreadSlot[static_cast<size_t>(R)]) {
    if (Verify)
        for (int32_t I = 0; I < R; ++I) ReaderSlots[I].Check.emplace(*Code, W, L);
    if (Latency) {
        if (!Code) throw std::invalid_argument("--latency: the values cannot carry their writer");
        Stamps = std::make_unique<TAgeStamps>(W, L);
        // Milliseconds to nanoseconds to ticks: 0.1 ms is 100,000 ns, which at 3 ticks per ns
        // makes 300,000 ticks.
        ShortestFreezeTicks = static_cast<uint64_t>(ShortestFreezeMs * 1e6 * TicksPerNs());
        for (int32_t I = 0; I < W; ++I) WriterSlots[I].Latency = std::make_unique<TLatencySlot>();
        for (int32_t I = 0; I < R; ++I) ReaderSlots[I].Latency = std::make_unique<TLatencySlot>();
        if (Rate > 0) {
            // The parameter hides the field, hence this->. Stamps must already exist here, as
            // PerWriter() is read from it.
            this->Rate = std::make_unique<TRateBoard>(Rate, TicksPerNs(), W, Stamps->PerWriter());
            for (int32_t I = 0; I < W; ++I) WriterSlots[I].Rate = std::make_unique<TRateSlot>();
        }
    }
}

void PlaceThread(const std::vector<int>& Cpus, int32_t Number, TThreadSlot& Slot) {
    if (!Cpus.empty()) {
        // Number counts from 1, so thread 1 takes Cpus[0]; a non-empty list needs an entry for
        // every thread.
        Slot.PinError = platform::PinCurrentThread(Cpus[static_cast<size_t>(Number - 1)]);
        Slot.Pinned = Slot.PinError.empty();
    }
    Slot.Cpu = platform::CurrentCpu();
}

int64_t TRunBoard::Moved() const noexcept {
    int64_t Sum = 0;
    // The slots are read one after another while readers go on, so the sum is no snapshot of a
    // single instant.
    for (int32_t I = 0; I < Readers; ++I) Sum += ReaderSlots[I].Moved.load(std::memory_order_relaxed);
    return Sum;
}

}  // namespace rbbench
