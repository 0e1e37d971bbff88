/*
 * Folds the histograms that each writer and reader thread filled during a run into one set of
 * figures, adds the tick scale, the sampling rate and the probe floor, and hands the set to the
 * run's record.
 */
#include "cli/measure/latency/LatencyLoop.h"

#include <memory>

#include "cli/measure/Record.h"

namespace rbbench {

void TLatencyLoop::Collect(const TRunBoard& Board, TRunRecord& Record) {
    auto L = std::make_shared<TLatencyFigures>();
    for (int32_t I = 0; I < Board.Writers; ++I) {
        const TLatencySlot& T = *Board.WriterSlots[I].Latency;
        // Both sides use the same slot fields: Waited goes to the full calls here and to the empty
        // calls in the readers' loop.
        L->InsertMoved.Merge(T.Moved);
        L->InsertFull.Merge(T.Waited);
        L->InsertFrozen.Merge(T.Frozen);
    }
    for (int32_t I = 0; I < Board.Readers; ++I) {
        const TLatencySlot& T = *Board.ReaderSlots[I].Latency;
        L->RemoveMoved.Merge(T.Moved);
        L->RemoveEmpty.Merge(T.Waited);
        L->RemoveFrozen.Merge(T.Frozen);
        L->Age.Merge(T.Age);
    }
    L->AgeEvery = Board.Stamps->Every();
    L->TicksPerNs = TicksPerNs();
    L->FloorTicks = Board.FloorTicks;
    Record.Latency = std::move(L);
}

}  // namespace rbbench
