#pragma once
// TStallMonitor: finds the stretches of a run in which no value was removed
// while a thread was frozen and another thread of its kind was still running.
//
// A thread of its own samples, about every half millisecond: the values
// removed so far (TRunBoard::Moved), the writers and readers in their loops,
// and for each kind the freezes begun and the sum of the freeze times sent.
// The count of removed values only grows, so two samples with the same count
// prove that nothing was removed between them: a stretch is measured from the
// first to the last sample that saw one count, which never overstates it,
// also when the monitor itself was late. A rise of the freeze time sent
// between two samples is a freeze (rarely more than one) of that length, sent
// between them: it lasts at most from the earlier sample to the later one
// plus its length.
//
// A stretch counts as a stop when
//  * for longer than Threshold (half of the longest freeze) it lay within a
//    freeze of some kind (writer or reader): the stretch and the freeze
//    overlap by more than Threshold,
//  * at the stretch's start at least two threads of that kind were in their
//    loops: the frozen one and another one that could have gone on,
//  * and at least one reader was still in its loop (once every reader has
//    finished, nothing is removed any more: that is the end of the run).
// Counting begins at the first removed value or once every thread is in its
// loop, whichever comes first. A pause of the whole machine that falls within
// a freeze still counts: on a busy machine some stops are the machine's.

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
    // The freeze injection's figures so far, per kind of thread.
    struct TFreezeCounts {
        uint64_t WriterFreezes = 0, ReaderFreezes = 0;          // freezes begun
        uint64_t WriterMicrosSent = 0, ReaderMicrosSent = 0;    // freeze time sent, microseconds
    };
    using TFreezeSource = std::function<TFreezeCounts()>;

    struct TSample {
        double Ms = 0;  // since the monitor started
        int64_t Moved = 0;
        int32_t WritersInLoop = 0, ReadersInLoop = 0;
        TFreezeCounts Freezes;
    };

    struct TResult {
        int64_t Stops = 0;
        double LongestStopMs = 0;
    };

    // Samples the board until Stop. Threshold and MaxFreeze in milliseconds.
    TStallMonitor(const TRunBoard& Board, TFreezeSource Freezes, double ThresholdMs);
    ~TStallMonitor();
    TStallMonitor(const TStallMonitor&) = delete;
    TStallMonitor& operator=(const TStallMonitor&) = delete;

    // Stops sampling and evaluates. Only once.
    TResult Stop();

    // The evaluation alone, over samples in time order (for tests).
    static TResult Evaluate(const std::vector<TSample>& Samples, int32_t Writers, int32_t Readers,
                            double ThresholdMs);

private:
    void Run();

    const TRunBoard& FBoard;
    const TFreezeSource FFreezes;
    const double FThresholdMs;
    std::vector<TSample> FSamples;
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

}  // namespace rbbench
