#pragma once
// --verify in the loops: values carry their writer; each reader feeds its
// own TReaderCheck (peers/ValueCheck.h), plain counters of its own.

#include <cstdint>

#include "cli/measure/Board.h"
#include "peers/ValueCheck.h"

namespace rbbench {

struct TRunRecord;

struct TVerifyLoop {
    static bool On(const TRunBoard& Board) { return Board.Verify; }
    static constexpr bool CodesValues = true;
    static void BeforeRun(TRunBoard&) noexcept {}
    // The readers' checks combined per writer into the record's report.
    static void Collect(const TRunBoard& Board, TRunRecord& Record);

    struct TWriter {
        void Attach(TRunBoard&, TThreadSlot&, int32_t) noexcept {}
    };
    struct TReader {
        peers::TReaderCheck* Check = nullptr;
        void Attach(TRunBoard&, TThreadSlot& Slot, int32_t) { Check = &*Slot.Check; }
        void Removed(int32_t Value, int64_t) noexcept { Check->Receive(Value); }
    };
};

}  // namespace rbbench
