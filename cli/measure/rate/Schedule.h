#pragma once
// --rate's schedule: writer w sends its Seq-th value at Start + (Seq - 1) *
// Period counter ticks, Start being the moment it was about to send its first.
// WaitUntilDue sleeps while a value is far from due and reads the counter for
// the last stretch (a sleep wakes microseconds to hundreds of microseconds
// late, which would be the generator's own lateness, not the queue's), and
// returns at once when the writer is already late: values that fell due while
// it slept or sent go out back to back, in a burst.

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

// How late this thread's sleeps wake, learned from its own sleeps: a sleep
// is asked to end this long before the value is due, and the rest is read off
// the counter. It follows a high percentile of the wake-ups: a wake-up later
// than the margin raises it by a quarter of the difference, an earlier one
// lowers it by a fiftieth, so about one sleep in twelve wakes past its
// margin. A machine whose wake-ups take 5 us spins about 5 us before each
// send; a loaded one, whose wake-ups take hundreds, spins longer.
struct TWakeMargin {
    static constexpr double FirstUs = 50, LeastUs = 2, MostUs = 2000;
    double Us = FirstUs;

    void Woke(double LateUs) noexcept {
        Us += LateUs > Us ? (LateUs - Us) / 4 : (LateUs - Us) / 50;
        Us = std::clamp(Us, LeastUs, MostUs);
    }
};

// Waits until the counter (Now) reads Due or later and returns the reading at
// which it stopped: its lateness is that reading less Due. While more than
// the margin (plus a microsecond) is left it sleeps (SleepUs, in whole
// microseconds) until the margin before the due time, and learns from how
// late it woke; then it reads the counter, calling Yield between readings (so
// that another thread on this CPU may run; a yield with nobody waiting
// returns at once). Stops at once when Stopped() (an interrupted run).
template <class Clock, class Sleep, class Stop, class Give>
uint64_t WaitUntilDue(uint64_t Due, double TicksPerUs, TWakeMargin& Margin, Clock&& Now, Sleep&& SleepUs, Stop&& Stopped,
                      Give&& Yield) {
    for (;;) {
        const uint64_t T = Now();
        if (static_cast<int64_t>(T - Due) >= 0 || Stopped()) return T;
        const double Us = static_cast<double>(Due - T) / TicksPerUs;
        if (Us >= Margin.Us + 1) {
            const auto Asked = static_cast<uint32_t>(std::min(Us - Margin.Us, 1e6));
            SleepUs(Asked);
            const uint64_t Woke = Now();
            const double Slept = static_cast<double>(Woke - T) / TicksPerUs;
            Margin.Woke(Slept - Asked);
            if (static_cast<int64_t>(Woke - Due) >= 0) return Woke;
        } else {
            Yield();
        }
    }
}

// The same without yielding: the last stretch is a bare spin.
template <class Clock, class Sleep, class Stop>
uint64_t WaitUntilDue(uint64_t Due, double TicksPerUs, TWakeMargin& Margin, Clock&& Now, Sleep&& SleepUs, Stop&& Stopped) {
    return WaitUntilDue(Due, TicksPerUs, Margin, Now, SleepUs, Stopped, [] {});
}

}  // namespace rbbench
