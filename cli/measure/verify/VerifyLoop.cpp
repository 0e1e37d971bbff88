/*
 * Combines the readers' separate checks into one report in the record; each of the first Readers
 * slots must hold a check.
 */
#include "cli/measure/verify/VerifyLoop.h"

#include <vector>

#include "cli/measure/Record.h"

namespace rbbench {

void TVerifyLoop::Collect(const TRunBoard& Board, TRunRecord& Record) {
    std::vector<const peers::TReaderCheck*> Checks;
    for (int32_t I = 0; I < Board.Readers; ++I) Checks.push_back(&*Board.ReaderSlots[I].Check);
    Record.Check = peers::Combine(Board.Writers, Board.Links, Checks);
}

}  // namespace rbbench
