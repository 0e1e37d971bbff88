#pragma once
// --rate's schedule: writer w sends its Seq-th value at Start + (Seq - 1) *
// Period counter ticks, Start being the moment it was about to send its first.
// WaitUntilDue sleeps until a value is due (the last microsecond spent reading
// the counter), and returns at once when the writer is already late: values
// that fell due while it slept or sent go out back to back, in a burst.

#include <algorithm>
#include <cstdint>

namespace rbbench {

struct TSchedule {
    uint64_t Start = 0;        // the first value's send time, in counter ticks
    double PeriodTicks = 1;    // between two values' send times

    // When value Seq (1..) is due.
    uint64_t Due(uint32_t Seq) const noexcept {
        return Start + static_cast<uint64_t>(static_cast<double>(Seq - 1) * PeriodTicks);
    }
};

// Waits until the counter (Now) reads Due or later, sleeping (SleepUs, in
// whole microseconds) while a microsecond or more is left, and returns the
// reading at which it stopped: its lateness is that reading less Due. Stops
// at once when Stopped() (an interrupted run).
template <class Clock, class Sleep, class Stop>
uint64_t WaitUntilDue(uint64_t Due, double TicksPerUs, Clock&& Now, Sleep&& SleepUs, Stop&& Stopped) {
    for (;;) {
        const uint64_t T = Now();
        if (static_cast<int64_t>(T - Due) >= 0 || Stopped()) return T;
        const double Us = static_cast<double>(Due - T) / TicksPerUs;
        if (Us >= 1) SleepUs(static_cast<uint32_t>(std::min(Us, 1e6)));
    }
}

}  // namespace rbbench
