#pragma once
// --rate's schedule: writer w sends its Seq-th value at Start + (Seq - 1) *
// Period counter ticks, Start being the moment it was about to send its first.
// WaitUntilDue sleeps while a value is far from due and reads the counter for
// the last stretch (a sleep wakes tens of microseconds late, which would be
// the generator's own lateness, not the queue's), and returns at once when the
// writer is already late: values that fell due while it slept or sent go out
// back to back, in a burst.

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

// The stretch before a send that is spent reading the counter, not asleep:
// sleeps are asked to end this long before the value is due, and none is
// taken while less than twice this is left.
inline constexpr double SpinBeforeDueUs = 100;

// Waits until the counter (Now) reads Due or later and returns the reading at
// which it stopped: its lateness is that reading less Due. While more than
// 2 * SpinBeforeDueUs are left it sleeps (SleepUs, in whole microseconds) up
// to SpinBeforeDueUs before the due time; then it reads the counter, calling
// Yield between readings (so that another thread on this CPU may run; a
// yield with nobody waiting returns at once). Stops at once when Stopped()
// (an interrupted run).
template <class Clock, class Sleep, class Stop, class Give>
uint64_t WaitUntilDue(uint64_t Due, double TicksPerUs, Clock&& Now, Sleep&& SleepUs, Stop&& Stopped, Give&& Yield) {
    for (;;) {
        const uint64_t T = Now();
        if (static_cast<int64_t>(T - Due) >= 0 || Stopped()) return T;
        const double Us = static_cast<double>(Due - T) / TicksPerUs;
        if (Us >= 2 * SpinBeforeDueUs)
            SleepUs(static_cast<uint32_t>(std::min(Us - SpinBeforeDueUs, 1e6)));
        else
            Yield();
    }
}

// The same without yielding: the last stretch is a bare spin.
template <class Clock, class Sleep, class Stop>
uint64_t WaitUntilDue(uint64_t Due, double TicksPerUs, Clock&& Now, Sleep&& SleepUs, Stop&& Stopped) {
    return WaitUntilDue(Due, TicksPerUs, Now, SleepUs, Stopped, [] {});
}

}  // namespace rbbench
