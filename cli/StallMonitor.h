#pragma once
// TStallMonitor: finds the stretches of a run in which no value was removed
// while a thread was frozen and another thread of its kind was still running.
//
// A thread of its own samples, about every half millisecond: the values
// removed so far (TRunBoard::Moved), the writers and readers in their loops,
// and how many writer and reader freezes have begun. The count of removed
// values only grows, so two samples with the same count prove that nothing
// was removed between them: a stretch is measured from the first to the last
// sample that saw one count, which never overstates it, also when the monitor
// itself was late.
//
// A stretch counts as a stop when
//  * it is longer than Threshold (half of the longest freeze),
//  * a freeze of some kind (writer or reader) began within the longest freeze
//    before the stretch's start or during it, so it may have lasted into it,
//  * at the stretch's start at least two threads of that kind were in their
//    loops: the frozen one and another one that could have gone on,
//  * and at least one reader was still in its loop (once every reader has
//    finished, nothing is removed any more: that is the end of the run).
// Counting begins at the first removed value or once every thread is in its
// loop, whichever comes first.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

namespace rbbench {

struct TRunBoard;

class TStallMonitor {
public:
    // Freezes begun so far: writers', readers'.
    using TFreezeCounts = std::function<void(uint64_t& Writers, uint64_t& Readers)>;

    struct TSample {
        double Ms = 0;  // since the monitor started
        int64_t Moved = 0;
        int32_t WritersInLoop = 0, ReadersInLoop = 0;
        uint64_t WriterFreezes = 0, ReaderFreezes = 0;
    };

    struct TResult {
        int64_t Stops = 0;
        double LongestStopMs = 0;
    };

    // Samples the board until Stop. Threshold and MaxFreeze in milliseconds.
    TStallMonitor(const TRunBoard& Board, TFreezeCounts Counts, double ThresholdMs, double MaxFreezeMs);
    ~TStallMonitor();
    TStallMonitor(const TStallMonitor&) = delete;
    TStallMonitor& operator=(const TStallMonitor&) = delete;

    // Stops sampling and evaluates. Only once.
    TResult Stop();

    // The evaluation alone, over samples in time order (for tests).
    static TResult Evaluate(const std::vector<TSample>& Samples, int32_t Writers, int32_t Readers,
                            double ThresholdMs, double MaxFreezeMs);

private:
    void Run();

    const TRunBoard& FBoard;
    const TFreezeCounts FCounts;
    const double FThresholdMs, FMaxFreezeMs;
    std::vector<TSample> FSamples;
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

}  // namespace rbbench
