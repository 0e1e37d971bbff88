#pragma once
// --latency in the loops: every Insert and Remove timed (TimedCall) into the
// thread's histograms; the writer stamps each value's insert start by its
// sequence number, the reader ages the value by that stamp. Values carry
// their writer (as under --verify).

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "cli/measure/latency/Latency.h"
#include "cli/measure/Board.h"
#include "peers/Bulk.h"
#include "peers/ValueCheck.h"
#include "stress/FreezeInjector.h"

namespace rbbench {

struct TRunRecord;

struct TLatencyLoop {
    static bool On(const TRunBoard& Board) { return Board.Stamps != nullptr; }
    static constexpr bool CodesValues = true;
    // The probe's own cost, once per run, before its threads exist.
    static void BeforeRun(TRunBoard& Board) { Board.FloorTicks = ProbeFloorTicks(); }
    // The threads' histograms merged per side into the record's figures.
    static void Collect(const TRunBoard& Board, TRunRecord& Record);

    struct TWriter {
        TRunBoard* Board = nullptr;
        TLatencySlot* Slot = nullptr;
        uint64_t* Stamps = nullptr;
        const std::atomic<uint64_t>* Freezes = nullptr;
        uint32_t StampedSeq = 0;  // the value whose stamp is taken: later attempts keep it

        void Attach(TRunBoard& B, TThreadSlot& S, int32_t Number) {
            Board = &B;
            Slot = S.Latency.get();
            Stamps = B.Stamps->Of(Number - 1);
            Freezes = &rbstress::FreezeInjector::FreezesOfThisThread();
        }
        // The value's stamp is the start of its first timed Insert: a value
        // that found the queue full ages from the first attempt, as its
        // sender waits from then.
        template <class Q>
        int32_t Insert(Q& Queue, int32_t Value, uint32_t Seq) noexcept {
            uint64_t End;
            return TimedCall(
                *Slot, *Freezes, End,
                [&](uint64_t Start) {
                    if (Seq != StampedSeq && Board->Stamps->Stamped(Seq)) Stamps[Board->Stamps->IndexOf(Seq)] = Start;
                    StampedSeq = Seq;
                    return Queue.Insert(Value);
                },
                Board->ShortestFreezeTicks);
        }
        // A batch (--batch): the call is timed whole, as one call. Each value
        // is stamped before the first call that tries it, with a counter
        // reading taken just before that call (outside its timing, so that
        // the stamps of a long batch do not count as the queue's time): the
        // rest of a batch that went in part keeps the stamps of its first
        // attempt.
        template <class Q>
        int32_t InsertMany(Q& Queue, const int32_t* Values, int32_t N, uint32_t FirstSeq) noexcept {
            const uint32_t Last = FirstSeq + static_cast<uint32_t>(N) - 1;
            if (N > 0 && Last > StampedSeq) {
                const TAgeStamps& S = *Board->Stamps;
                const uint64_t Start = Ticks();
                for (uint32_t Seq = std::max(FirstSeq, StampedSeq + 1); Seq <= Last; ++Seq)
                    if (S.Stamped(Seq)) Stamps[S.IndexOf(Seq)] = Start;
                StampedSeq = Last;
            }
            uint64_t End;
            return TimedCall(
                *Slot, *Freezes, End, [&](uint64_t) { return peers::InsertMany(Queue, Values, N); },
                Board->ShortestFreezeTicks);
        }
    };

    struct TReader {
        TRunBoard* Board = nullptr;
        TLatencySlot* Slot = nullptr;
        const std::atomic<uint64_t>* Freezes = nullptr;
        uint64_t End = 0;  // the end tick of the last Remove

        void Attach(TRunBoard& B, TThreadSlot& S, int32_t) {
            Board = &B;
            Slot = S.Latency.get();
            Freezes = &rbstress::FreezeInjector::FreezesOfThisThread();
        }
        template <class Q>
        int32_t Remove(Q& Queue, int32_t& Value) noexcept {
            const int32_t Result = TimedCall(
                *Slot, *Freezes, End, [&](uint64_t) { return Queue.Remove(Value); }, Board->ShortestFreezeTicks);
            Slot->LastEnd = End;
            return Result;
        }
        // A batch: timed whole; each value it took is aged to its end.
        template <class Q>
        int32_t RemoveMany(Q& Queue, int32_t* Values, int32_t Max) noexcept {
            const int32_t Result = TimedCall(
                *Slot, *Freezes, End, [&](uint64_t) { return peers::RemoveMany(Queue, Values, Max); },
                Board->ShortestFreezeTicks);
            Slot->LastEnd = End;
            return Result;
        }
        // The writer stamped the value before its Insert; the queue's
        // hand-over of the value orders that store before this load. A value
        // that no writer sent (a faulty queue) is not aged.
        void Removed(int32_t Value, int64_t) noexcept {
            const peers::TValueCode& Code = *Board->Code;
            const uint32_t Writer = Code.WriterOf(Value), Seq = Code.SeqOf(Value);
            TAgeStamps& S = *Board->Stamps;
            if (Writer < static_cast<uint32_t>(Board->Writers) && Seq >= 1 && Seq <= Board->Links && S.Stamped(Seq)) {
                const uint64_t Start = S.Of(static_cast<int32_t>(Writer))[S.IndexOf(Seq)];
                Slot->Age.Record(End > Start ? End - Start : 0);
            }
        }
    };
};

}  // namespace rbbench
