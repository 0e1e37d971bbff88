#pragma once
// --rate in the loops: each writer waits for each value's send time
// (Schedule.h) and notes its lateness; after the value's Insert, whether the
// writer was frozen during it; the reader notes when it removed each aged
// value. Runs with --latency (which it implies): the Insert's start is the
// latency's stamp, the removal its end tick, and a frozen Insert is one the
// latency filed as frozen.

#include <cstdint>

#include "cli/clock/Clock.h"
#include "cli/measure/latency/Latency.h"
#include "cli/measure/rate/Rate.h"
#include "cli/measure/rate/Schedule.h"
#include "cli/measure/Board.h"
#include "peers/ValueCheck.h"
#include "platform/Clock.h"

namespace rbbench {

struct TRunRecord;

struct TRateLoop {
    static bool On(const TRunBoard& Board) { return Board.Rate != nullptr && Board.Stamps != nullptr; }
    static constexpr bool CodesValues = true;
    static void BeforeRun(TRunBoard&) {}
    // The ages from the notes, each writer's lateness and achieved rate.
    static void Collect(const TRunBoard& Board, TRunRecord& Record);

    struct TWriter {
        TRunBoard* Board = nullptr;
        TRateSlot* Slot = nullptr;
        const THistogram* FrozenCalls = nullptr;  // the latency's frozen inserts of this thread
        uint8_t* Frozen = nullptr;
        TSchedule Schedule;
        TWakeMargin Margin;
        double TicksPerUs = 1000;
        uint64_t FrozenBefore = 0;

        void Attach(TRunBoard& B, TThreadSlot& S, int32_t Number) {
            Board = &B;
            Slot = S.Rate.get();
            FrozenCalls = &S.Latency->Frozen;
            Frozen = B.Rate->Frozen.get() + static_cast<size_t>(Number - 1) * B.Rate->PerWriter;
            Schedule.PeriodTicks = B.Rate->PeriodTicks;
            TicksPerUs = TicksPerNs() * 1000;
            platform::PreciseSleeps();  // on the writer's own thread: a late wake-up is lateness
        }
        // Before value Seq's first Insert: wait until it is due.
        void Send(uint32_t Seq) noexcept {
            if (Seq == 1) Schedule.Start = Slot->Start = Ticks();
            const uint64_t Due = Schedule.Due(Seq);
            const uint64_t Now = WaitUntilDue(
                Due, TicksPerUs, Margin, &Ticks, [](uint32_t Us) { platform::SleepMicroseconds(Us); },
                [this] { return Board->Stop.load(std::memory_order_relaxed); }, [] { platform::SwitchToThread(); });
            Slot->Late.Record(Now > Due ? Now - Due : 0);
            Slot->LastSend = Now;
            FrozenBefore = FrozenCalls->Samples();
        }
        // Before a batch's first call (--batch): the batch goes when its last
        // value is due; each value's lateness is taken against its own send
        // time, so that the values a batch holds back count as late.
        void SendMany(uint32_t First, int32_t K) noexcept {
            if (First == 1) Schedule.Start = Slot->Start = Ticks();
            const uint32_t Last = First + static_cast<uint32_t>(K) - 1;
            const uint64_t Now = WaitUntilDue(
                Schedule.Due(Last), TicksPerUs, Margin, &Ticks, [](uint32_t Us) { platform::SleepMicroseconds(Us); },
                [this] { return Board->Stop.load(std::memory_order_relaxed); }, [] { platform::SwitchToThread(); });
            for (uint32_t Seq = First; Seq <= Last; ++Seq) {
                const uint64_t Due = Schedule.Due(Seq);
                Slot->Late.Record(Now > Due ? Now - Due : 0);
            }
            Slot->LastSend = Now;
            FrozenBefore = FrozenCalls->Samples();
        }
        // Value Seq is in: was the writer frozen in any of its Insert calls?
        void Inserted(uint32_t Seq) noexcept {
            if (Board->Stamps->Stamped(Seq))
                Frozen[Board->Stamps->IndexOf(Seq)] = FrozenCalls->Samples() != FrozenBefore ? 1 : 0;
        }
    };

    struct TReader {
        TRunBoard* Board = nullptr;
        const TLatencySlot* Latency = nullptr;

        void Attach(TRunBoard& B, TThreadSlot& S, int32_t) {
            Board = &B;
            Latency = S.Latency.get();
        }
        // The end of the Remove that took Value (the latency's end tick).
        void Removed(int32_t Value, int64_t) noexcept {
            const peers::TValueCode& Code = *Board->Code;
            const uint32_t Writer = Code.WriterOf(Value), Seq = Code.SeqOf(Value);
            const TAgeStamps& S = *Board->Stamps;
            if (Writer < static_cast<uint32_t>(Board->Writers) && Seq >= 1 && Seq <= Board->Links && S.Stamped(Seq))
                Board->Rate->Removed[Writer * Board->Rate->PerWriter + S.IndexOf(Seq)] = Latency->LastEnd;
        }
    };
};

}  // namespace rbbench
