#pragma once
// A run's board: what the threads of one run report besides their result
// records, one slot per thread, and what the runner tells them (the
// placement, the stop request, the freeze hooks). Each thread writes only
// its own slot; the runner reads the slots after the run (the threads have
// ended) and the moved counts and the loop counts while it goes.
//
// A slot holds each instrument's per-thread part (measure/<instrument>/):
// the reader's check (verify), the histograms (latency), the CPU (placement).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/measure/latency/Latency.h"
#include "cli/measure/placement/Placement.h"
#include "cli/measure/rate/Rate.h"
#include "peers/ValueCheck.h"
#include "peers/Waiting.h"
#include "testbench/TestThreads.h"

namespace rbbench {

// What one thread leaves on the board.
struct alignas(64) TThreadSlot {
    std::atomic<int64_t> Moved{0};  // readers: values removed so far
    alignas(64) testbench::TThreadResult Result{};  // copied by the thread right after its loop
    std::optional<peers::TReaderCheck> Check;  // readers, with --verify
    std::unique_ptr<TLatencySlot> Latency;     // with --latency
    std::unique_ptr<TRateSlot> Rate;           // writers, with --rate
    int Cpu = -1;                              // where the loop began
    bool Pinned = false;                       // pinned there by --pin
    std::string PinError;                      // --pin could not pin the thread
    double CpuAtStart = 0;                     // the thread's processor time as its loop began
    double CpuSeconds = 0;                     // processor time its loop used (user and system)
    peers::TWaitTally Waits;                   // its waiting calls (--wait)
};

// Threads tell the freeze injection when their loops begin and end, on the
// thread itself (it registers the thread to be frozen).
class IFreezeHooks {
public:
    virtual void LoopBegins(bool Writer) = 0;
    virtual void LoopEnded(bool Writer) = 0;

protected:
    ~IFreezeHooks() = default;
};

// What a run's threads report besides their result records. Each thread
// writes only its own slot; the runner reads the slots after the run (the
// threads have ended) and Moved and the loop counts while it goes.
struct TRunBoard {
    TRunBoard(int32_t Writers, int32_t Readers, int64_t Links, bool Verify, bool Latency = false,
              TPlacement Placement = {}, double Rate = 0);

    // Values removed so far, over all readers.
    int64_t Moved() const noexcept;

    const int32_t Writers, Readers;
    const int64_t Links;
    const bool Verify;
    const std::optional<peers::TValueCode> Code;  // with --verify or --latency
    const TPlacement Placement;
    std::unique_ptr<TAgeStamps> Stamps;  // with --latency
    std::unique_ptr<TRateBoard> Rate;    // with --rate (which implies --latency)
    // The shortest freeze in counter ticks: a timed call that took less was
    // not frozen (see TimedCall).
    uint64_t ShortestFreezeTicks = 0;
    // The probe's floor, measured before the run (with --latency).
    uint64_t FloorTicks = 0;
    std::unique_ptr<TThreadSlot[]> WriterSlots, ReaderSlots;  // thread number - 1
    alignas(64) std::atomic<int32_t> WritersInLoop{0};
    std::atomic<int32_t> ReadersInLoop{0};
    IFreezeHooks* Freeze = nullptr;  // set before the run starts, or none
    // Wakes the readers blocked in the queue's waiting calls (--wait): set
    // with the queue, called by the last writer done.
    std::function<void()> WakeReaders;
    // --idle-seconds: the writers wait this long before their loops, and the
    // readers find the queue empty meanwhile.
    double IdleSeconds = 0;
    // Set by the runner to end the writers' loops early; read by the writers.
    // Relaxed: the writers only stop sooner, and what they sent is handed
    // over as after any run (WritersDone).
    alignas(64) std::atomic<bool> Stop{false};
};

// Pins the calling thread as the placement says (none: leaves it) and notes
// its CPU in Slot.
void PlaceThread(const std::vector<int>& Cpus, int32_t Number, TThreadSlot& Slot);

}  // namespace rbbench
