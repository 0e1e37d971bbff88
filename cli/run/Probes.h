#pragma once
// The probes of a run's loops, composed of instruments.
//
// The thread bodies of the testbench call their probe around and in their
// loops (testbench/TestThreads.h). TWriterProbe and TReaderProbe do what
// every run needs (the thread's slot, its placement, the count of threads in
// their loops, the freeze hooks, the values removed so far, the stop
// request) and hand the rest to the instruments of their list, each a type
// of measure/<instrument>/ with
//
//   static bool On(const TRunBoard&)   whether the run asks for it;
//   static void BeforeRun(TRunBoard&)  on the runner's thread, before the
//                                      run's threads exist;
//   static void Collect(const TRunBoard&, TRunRecord&)   after the run, its
//                                      figures from the slots;
//   static constexpr bool CodesValues  values carry their writer (the high
//                                      bits, peers::TValueCode) when true;
//   struct TWriter, struct TReader     the per-thread part, copied into the
//                                      thread, each with
//     void Attach(TRunBoard&, TThreadSlot&, int32_t Number)   before the loop;
//   and optionally
//     int32_t Insert(Q&, int32_t Value, uint32_t Seq) (writer) or
//     int32_t Remove(Q&, int32_t& Value) (reader)   the loop's queue call,
//                                      made through it (at most one
//                                      instrument of a list does);
//     int32_t InsertMany(Q&, const int32_t* Values, int32_t N, uint32_t
//       FirstSeq) (writer) or int32_t RemoveMany(Q&, int32_t* Values,
//       int32_t Max) (reader)          the same for a batch (--batch), whose
//                                      calls are peers::InsertMany and
//                                      peers::RemoveMany (peers/Bulk.h);
//     void Send(uint32_t Seq) (writer)   before a value's first Insert (it may
//                                      wait for the value's send time);
//     void SendMany(uint32_t FirstSeq, int32_t K) (writer)   the same before
//                                      a batch's first InsertMany (without
//                                      it, Send for each of its values);
//     void Inserted(uint32_t Seq) (writer)   after the call that stored it;
//     void Removed(int32_t Value, int64_t MsgCount) (reader)   each value.
//
// Which instruments a run has is chosen once per run (WithInstruments), so a
// loop holds only the code of those it has: a plain run none at all.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <tuple>

#include "cli/measure/Board.h"
#include "peers/Peers.h"
#include "platform/Clock.h"
#include "stress/FreezeInjector.h"
#include "testbench/RunQueue.h"
#include "testbench/TestThreads.h"

namespace rbbench {

// A list of instruments.
template <class... I>
struct TInstruments {};

// Calls F with the list of the instruments of All that are On for the board.
template <class F, class... Chosen>
void WithInstruments(const TRunBoard&, TInstruments<>, F&& Call, TInstruments<Chosen...> Done = {}) {
    Call(Done);
}
template <class F, class Next, class... Rest, class... Chosen>
void WithInstruments(const TRunBoard& Board, TInstruments<Next, Rest...>, F&& Call, TInstruments<Chosen...> = {}) {
    if (Next::On(Board))
        WithInstruments(Board, TInstruments<Rest...>{}, Call, TInstruments<Chosen..., Next>{});
    else
        WithInstruments(Board, TInstruments<Rest...>{}, Call, TInstruments<Chosen...>{});
}

namespace probes {

template <class Part, class Q>
concept WrapsInsert = requires(Part& P, Q& Queue, int32_t Value, uint32_t Seq) { P.Insert(Queue, Value, Seq); };
template <class Part, class Q>
concept WrapsRemove = requires(Part& P, Q& Queue, int32_t& Value) { P.Remove(Queue, Value); };
template <class Part, class Q>
concept WrapsInsertMany = requires(Part& P, Q& Queue, const int32_t* Values, int32_t N, uint32_t Seq) {
    P.InsertMany(Queue, Values, N, Seq);
};
template <class Part, class Q>
concept WrapsRemoveMany = requires(Part& P, Q& Queue, int32_t* Values, int32_t Max) {
    P.RemoveMany(Queue, Values, Max);
};
template <class Part>
concept WaitsToSend = requires(Part& P, uint32_t Seq) { P.Send(Seq); };
template <class Part>
concept WaitsToSendMany = requires(Part& P, uint32_t Seq, int32_t K) { P.SendMany(Seq, K); };
template <class Part>
concept SeesInserted = requires(Part& P, uint32_t Seq) { P.Inserted(Seq); };
template <class Part>
concept SeesRemoved = requires(Part& P, int32_t Value, int64_t N) { P.Removed(Value, N); };

}  // namespace probes

// A loop's processor time and waiting calls, from its start to its end.
inline void BeginCounts(TThreadSlot& Slot) noexcept {
    peers::WaitTally = {};
    Slot.CpuAtStart = platform::ThreadCpuSeconds();
}
inline void EndCounts(TThreadSlot& Slot) noexcept {
    Slot.CpuSeconds = platform::ThreadCpuSeconds() - Slot.CpuAtStart;
    Slot.Waits = peers::WaitTally;
}

template <class... I>
class TWriterProbe {
public:
    static constexpr bool CodesValues = (I::CodesValues || ... || false);
    // Writers that wait for each value's send time check for a stop before
    // every value.
    static constexpr bool PollsEachValue = (probes::WaitsToSend<typename I::TWriter> || ... || false);

    explicit TWriterProbe(TRunBoard& Board) : FBoard(&Board) {}
    void Attach(int32_t Number) {
        FSlot = &FBoard->WriterSlots[Number - 1];
        PlaceThread(FBoard->Placement.Writers, Number, *FSlot);
        if constexpr (CodesValues) FBase = FBoard->Code->Base(Number - 1);
        std::apply([&](auto&... Part) { (Part.Attach(*FBoard, *FSlot, Number), ...); }, FParts);
    }
    void LoopBegins() {
        IdleWait();
        if (FBoard->Freeze != nullptr) FBoard->Freeze->LoopBegins(true);
        FBoard->WritersInLoop.fetch_add(1, std::memory_order_relaxed);
        BeginCounts(*FSlot);
    }
    bool Stopped() const noexcept { return FBoard->Stop.load(std::memory_order_relaxed); }
    int32_t Value(int32_t V) noexcept {
        FSeq = static_cast<uint32_t>(V);
        std::apply(
            [&](auto&... Part) {
                (
                    [&](auto& P) {
                        if constexpr (probes::WaitsToSend<std::remove_reference_t<decltype(P)>>) P.Send(FSeq);
                    }(Part),
                    ...);
            },
            FParts);
        if constexpr (CodesValues)
            return static_cast<int32_t>(FBase | static_cast<uint32_t>(V));
        else
            return V;
    }
    // The loop's Insert, through the instrument that makes it (if any).
    template <class Q>
        requires(probes::WrapsInsert<typename I::TWriter, Q> || ...)
    int32_t Insert(Q& Queue, int32_t Value) noexcept {
        int32_t Result = 0;
        std::apply(
            [&](auto&... Part) {
                (
                    [&](auto& P) {
                        if constexpr (probes::WrapsInsert<std::remove_reference_t<decltype(P)>, Q>)
                            Result = P.Insert(Queue, Value, FSeq);
                    }(Part),
                    ...);
            },
            FParts);
        if (Result != 0)
            std::apply(
                [&](auto&... Part) {
                    (
                        [&](auto& P) {
                            if constexpr (probes::SeesInserted<std::remove_reference_t<decltype(P)>>)
                                P.Inserted(FSeq);
                        }(Part),
                        ...);
                },
                FParts);
        return Result;
    }
    // A batch's values V..V+K-1 into Out, once the instruments that wait for
    // send times have waited for the batch's.
    void Values(int32_t V, int32_t K, int32_t* Out) noexcept {
        const uint32_t First = static_cast<uint32_t>(V);
        std::apply(
            [&](auto&... Part) {
                (
                    [&](auto& P) {
                        using T = std::remove_reference_t<decltype(P)>;
                        if constexpr (probes::WaitsToSendMany<T>)
                            P.SendMany(First, K);
                        else if constexpr (probes::WaitsToSend<T>)
                            for (int32_t At = 0; At < K; ++At) P.Send(First + static_cast<uint32_t>(At));
                    }(Part),
                    ...);
            },
            FParts);
        for (int32_t At = 0; At < K; ++At) {
            const uint32_t Seq = First + static_cast<uint32_t>(At);
            if constexpr (CodesValues)
                Out[At] = static_cast<int32_t>(FBase | Seq);
            else
                Out[At] = static_cast<int32_t>(Seq);
        }
    }
    // A batch's call: through the instrument that makes it, else the queue's
    // own batch call or a loop over its single calls (peers/Bulk.h).
    template <class Q>
    int32_t InsertMany(Q& Queue, const int32_t* Values, int32_t N, int32_t FirstV) noexcept {
        const uint32_t First = static_cast<uint32_t>(FirstV);
        int32_t Result = 0;
        if constexpr ((probes::WrapsInsertMany<typename I::TWriter, Q> || ... || false))
            std::apply(
                [&](auto&... Part) {
                    (
                        [&](auto& P) {
                            if constexpr (probes::WrapsInsertMany<std::remove_reference_t<decltype(P)>, Q>)
                                Result = P.InsertMany(Queue, Values, N, First);
                        }(Part),
                        ...);
                },
                FParts);
        else
            Result = peers::InsertMany(Queue, Values, N);
        if constexpr ((probes::SeesInserted<typename I::TWriter> || ... || false))
            for (int32_t K = 0; K < Result; ++K)
                std::apply(
                    [&](auto&... Part) {
                        (
                            [&](auto& P) {
                                if constexpr (probes::SeesInserted<std::remove_reference_t<decltype(P)>>)
                                    P.Inserted(First + static_cast<uint32_t>(K));
                            }(Part),
                            ...);
                    },
                    FParts);
        return Result;
    }
    void LoopEnded(const testbench::TThreadResult& R) {
        EndCounts(*FSlot);
        FBoard->WritersInLoop.fetch_sub(1, std::memory_order_relaxed);
        if (FBoard->Freeze != nullptr) FBoard->Freeze->LoopEnded(true);
        FSlot->Result = R;
    }
    // After the writer counted itself done: the last one wakes the readers
    // blocked in waiting calls, so that they see the end at once.
    void CountedDone(int32_t Done) {
        if (Done == FBoard->Writers && FBoard->WakeReaders) FBoard->WakeReaders();
    }

private:
    // --idle-seconds: waits before the loop (a stop ends the wait).
    void IdleWait() const {
        if (FBoard->IdleSeconds <= 0) return;
        const auto Until = std::chrono::steady_clock::now() + std::chrono::duration<double>(FBoard->IdleSeconds);
        while (!Stopped() && std::chrono::steady_clock::now() < Until) platform::Sleep(10);
    }

    TRunBoard* FBoard;
    TThreadSlot* FSlot = nullptr;
    uint32_t FBase = 0;
    uint32_t FSeq = 0;
    std::tuple<typename I::TWriter...> FParts;
};

template <class... I>
class TReaderProbe {
public:
    explicit TReaderProbe(TRunBoard& Board) : FBoard(&Board) {}
    void Attach(int32_t Number) {
        FSlot = &FBoard->ReaderSlots[Number - 1];
        PlaceThread(FBoard->Placement.Readers, Number, *FSlot);
        std::apply([&](auto&... Part) { (Part.Attach(*FBoard, *FSlot, Number), ...); }, FParts);
    }
    // The loop's Remove, through the instrument that makes it (if any).
    template <class Q>
        requires(probes::WrapsRemove<typename I::TReader, Q> || ...)
    int32_t Remove(Q& Queue, int32_t& Value) noexcept {
        int32_t Result = 0;
        std::apply(
            [&](auto&... Part) {
                (
                    [&](auto& P) {
                        if constexpr (probes::WrapsRemove<std::remove_reference_t<decltype(P)>, Q>)
                            Result = P.Remove(Queue, Value);
                    }(Part),
                    ...);
            },
            FParts);
        return Result;
    }
    // A batch's call, as the writer's InsertMany.
    template <class Q>
    int32_t RemoveMany(Q& Queue, int32_t* Values, int32_t Max) noexcept {
        int32_t Result = 0;
        if constexpr ((probes::WrapsRemoveMany<typename I::TReader, Q> || ... || false))
            std::apply(
                [&](auto&... Part) {
                    (
                        [&](auto& P) {
                            if constexpr (probes::WrapsRemoveMany<std::remove_reference_t<decltype(P)>, Q>)
                                Result = P.RemoveMany(Queue, Values, Max);
                        }(Part),
                        ...);
                },
                FParts);
        else
            Result = peers::RemoveMany(Queue, Values, Max);
        return Result;
    }
    void LoopBegins() {
        if (FBoard->Freeze != nullptr) FBoard->Freeze->LoopBegins(false);
        FBoard->ReadersInLoop.fetch_add(1, std::memory_order_relaxed);
        BeginCounts(*FSlot);
    }
    void Removed(int32_t Value, int64_t MsgCount) noexcept {
        std::apply(
            [&](auto&... Part) {
                (
                    [&](auto& P) {
                        if constexpr (probes::SeesRemoved<std::remove_reference_t<decltype(P)>>)
                            P.Removed(Value, MsgCount);
                    }(Part),
                    ...);
            },
            FParts);
        FSlot->Moved.store(MsgCount, std::memory_order_relaxed);
    }
    void LoopEnded(const testbench::TThreadResult& R) {
        EndCounts(*FSlot);
        FBoard->ReadersInLoop.fetch_sub(1, std::memory_order_relaxed);
        if (FBoard->Freeze != nullptr) FBoard->Freeze->LoopEnded(false);
        FSlot->Result = R;
    }

private:
    TRunBoard* FBoard;
    TThreadSlot* FSlot = nullptr;
    std::tuple<typename I::TReader...> FParts;
};

// Makes a run's queue for a length and a number of writers.
template <class Q>
using TQueueMaker = std::function<std::unique_ptr<Q>(int32_t Length, int32_t Writers)>;

template <class Q>
TQueueMaker<Q> DefaultMaker() {
    return [](int32_t Length, int32_t Writers) { return peers::Make<Q>(Length, Writers); };
}

// The run's queue of type Q and its threads, with the probes of the
// instruments of List.
template <class Q, class List>
class TQueueRun;

template <class Q, class... I>
class TQueueRun<Q, TInstruments<I...>> final : public testbench::IRunQueue {
public:
    TQueueRun(TRunBoard& Board, TQueueMaker<Q> Maker) : FBoard(Board), FMaker(std::move(Maker)) {}

    void MakeQueue(int32_t Length, int32_t Writers) override {
        FQueue = FMaker(Length, Writers);
        if constexpr (requires(Q& Queue) { Queue.WakeAll(); })
            FBoard.WakeReaders = [Queue = FQueue.get()] { Queue->WakeAll(); };
    }
    platform::TThreadPtr<testbench::TTestThread> MakeWriter(const platform::HWND& Window) override {
        return platform::CreateSuspended<testbench::TQueueWriteThread<Q, TWriterProbe<I...>>>(
            Window, *FQueue, TWriterProbe<I...>(FBoard));
    }
    platform::TThreadPtr<testbench::TTestThread> MakeReader(const platform::HWND& Window) override {
        return platform::CreateSuspended<testbench::TQueueReadThread<Q, TReaderProbe<I...>>>(
            Window, *FQueue, TReaderProbe<I...>(FBoard));
    }
    void FreeQueue() noexcept override {
        FBoard.WakeReaders = nullptr;
        FQueue.reset();
    }

private:
    TRunBoard& FBoard;
    TQueueMaker<Q> FMaker;
    std::unique_ptr<Q> FQueue;
};

}  // namespace rbbench
