// rbstall: what one writer stalled inside its own Insert costs the other
// writer's values, for our queue and the two peers of this tree whose code we
// own. Two writers and one reader; each writer sends --rate values a second
// on a schedule (as rbbench --rate does); writer 1 stalls for --stall-us
// once in --every times that it reaches the worst point of the queue's Insert:
//   ours    holding the write side, its value written, just before its commit;
//   vyukov  its write position claimed, the cell not yet published;
//   mutex   holding the lock.
// The stall is a sleep (as a preempted thread's), at a pause point of the
// queue's stall build (RingBuffer/PausePoints.h, rb_queue_pausable), so this
// program links that build of our queue and not the product's. Each queue
// runs without the stall, then with it; the table gives the other writer's
// (writer 2's) value ages, from the start of its Insert and from its
// scheduled send time. Queues whose code we do not own have no such point:
// rbbench --rate --freeze --freeze-who writers covers them with random
// freezes.

#include <CLI/CLI.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "RingBuffer/PausePoints.h"
#include "RingBuffer/RingBuffer.h"
#include "RingBuffer/Version.h"
#include "cli/clock/Clock.h"
#include "cli/measure/latency/Histogram.h"
#include "cli/measure/latency/AgeStamps.h"
#include "cli/measure/rate/OfferedRate.h"
#include "cli/measure/rate/Schedule.h"
#include "cli/report/Format.h"
#include "peers/MutexRing.h"
#include "peers/OurQueue.h"
#include "peers/VyukovQueue.h"
#include "platform/Affinity.h"
#include "platform/Clock.h"
#include "platform/CommandLine.h"
#include "platform/Interrupt.h"
#include "platform/Terminal.h"
#include "platform/Numbers.h"
#include "platform/Text.h"

namespace {

using rbbench::THistogram;
using ringbuffer::PausePoint;

struct TSetting {
    double Rate = 20'000;       // values per second per writer
    int64_t Links = 200'000;    // values per writer
    int64_t Length = 1000;
    int64_t StallUs = 1000;
    int64_t Every = 1000;
};

// The stall: on the staller's thread only, every Every-th time it reaches
// the queue's point.
std::atomic<PausePoint> StallAt{PausePoint::InsertWroteValue};
int64_t StallEvery = 1000, StallMicros = 1000;
std::atomic<int64_t> Stalls{0};
thread_local bool IsStaller = false;
thread_local int64_t Reached = 0;

void StallHook(PausePoint P) {
    if (!IsStaller || P != StallAt.load(std::memory_order_relaxed)) return;
    if (++Reached % StallEvery != 0) return;
    Stalls.fetch_add(1, std::memory_order_relaxed);
    platform::SleepMicroseconds(static_cast<uint32_t>(StallMicros));
}

struct TResult {
    THistogram AgeInsert, AgeScheduled;  // writer 2's aged values
    int64_t Stalls = 0;
    int64_t Sent = 0;          // writer 2's values sent
    bool Interrupted = false;  // a signal stopped the writers before their last value
    double Seconds = 0;
};

constexpr uint32_t SeqMask = (uint32_t{1} << 30) - 1;

// Writer 2's insert-start and removal ticks by sequence number, made once
// for every run. Past rbbench's cap on such arrays only every Every()-th
// value is stamped and aged, so that any --links fits in memory.
struct TAgeArrays {
    explicit TAgeArrays(int64_t Links) : Stamp(1, Links), End(1, Links) {}
    rbbench::TAgeStamps Stamp, End;
};

// One run: writers on the first CPU, the reader on the second (where there
// are two). A signal (platform/Interrupt.h) stops the writers before their
// next value; the reader still takes every value sent.
template <class Q>
TResult RunOnce(const TSetting& S, bool Stall, TAgeArrays& Ages) {
    Q Queue(static_cast<int32_t>(S.Length));
    const size_t N = static_cast<size_t>(S.Links);
    uint64_t* const Stamp = Ages.Stamp.Of(0);
    uint64_t* const End = Ages.End.Of(0);
    std::fill(Stamp, Stamp + Ages.Stamp.PerWriter(), uint64_t{0});
    std::fill(End, End + Ages.End.PerWriter(), uint64_t{0});
    const rbbench::TAgeStamps& Sampled = Ages.Stamp;
    rbbench::TSchedule Schedule[2];
    int64_t Sent[2] = {0, 0};
    const double PeriodTicks = 1e9 * rbbench::TicksPerNs() / S.Rate;
    const double TicksPerUs = rbbench::TicksPerNs() * 1000;
    const std::vector<int> Cpus = platform::AllowedCpus();
    std::atomic<bool> Go{false};
    std::atomic<int> WritersDone{0};
    Stalls.store(0);

    auto Writer = [&](int W) {
        if (!Cpus.empty()) platform::PinCurrentThread(Cpus[0]);
        IsStaller = Stall && W == 0;
        Reached = 0;
        platform::PreciseSleeps();
        while (!Go.load(std::memory_order_acquire)) std::this_thread::yield();
        Schedule[W] = {rbbench::Ticks(), PeriodTicks};
        rbbench::TWakeMargin Margin;
        for (uint32_t Seq = 1; Seq <= N; ++Seq) {
            rbbench::WaitUntilDue(
                Schedule[W].Due(Seq), TicksPerUs, Margin, &rbbench::Ticks,
                [](uint32_t Us) { platform::SleepMicroseconds(Us); }, [] { return platform::Interrupted(); });
            if (platform::Interrupted()) break;
            const int32_t Value = static_cast<int32_t>((static_cast<uint32_t>(W) << 30) | Seq);
            // Both writers read the counter; only writer 2's values are aged.
            const uint64_t Now = rbbench::Ticks();
            if (W == 1 && Sampled.Stamped(Seq)) Stamp[Sampled.IndexOf(Seq)] = Now;
            while (Queue.Insert(Value) == 0) platform::SwitchToThread();
            Sent[W] = Seq;
        }
        IsStaller = false;
        WritersDone.fetch_add(1, std::memory_order_release);
    };
    auto Reader = [&] {
        if (Cpus.size() > 1) platform::PinCurrentThread(Cpus[1]);
        while (!Go.load(std::memory_order_acquire)) std::this_thread::yield();
        int32_t Value = 0;
        for (;;) {
            if (Queue.Remove(Value) != 0) {
                const uint64_t Now = rbbench::Ticks();
                const uint32_t V = static_cast<uint32_t>(Value), Seq = V & SeqMask;
                if ((V >> 30) == 1 && Sampled.Stamped(Seq)) End[Sampled.IndexOf(Seq)] = Now;
                continue;
            }
            if (WritersDone.load(std::memory_order_acquire) == 2 && Queue.Empty()) break;
            platform::SwitchToThread();
        }
    };
    std::thread R(Reader), W1(Writer, 0), W2(Writer, 1);
    const auto Started = std::chrono::steady_clock::now();
    Go.store(true, std::memory_order_release);
    W1.join();
    W2.join();
    R.join();
    TResult Out;
    Out.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Started).count();
    Out.Stalls = Stalls.load();
    Out.Sent = Sent[1];
    Out.Interrupted = Sent[0] < S.Links || Sent[1] < S.Links;
    for (uint32_t Seq = 1; Seq <= static_cast<uint32_t>(Sent[1]); ++Seq) {
        if (!Sampled.Stamped(Seq)) continue;
        const size_t I = Sampled.IndexOf(Seq);
        const uint64_t E = End[I], Due = Schedule[1].Due(Seq);
        Out.AgeInsert.Record(E > Stamp[I] ? E - Stamp[I] : 0);
        Out.AgeScheduled.Record(E > Due ? E - Due : 0);
    }
    return Out;
}

std::string Us(uint64_t Ticks) {
    char B[32];
    std::snprintf(B, sizeof B, "%.1f", static_cast<double>(Ticks) / rbbench::TicksPerNs() / 1000);
    return B;
}

// A cell of the table: S right-aligned in W columns (rbbench's Pad), and a
// blank after it when it fills them, so that it never runs into the next.
std::string Cell(const std::string& S, size_t W) { return rbbench::Pad(S, W) + (S.size() >= W ? " " : ""); }

// "every call", "every 2nd call", "every 1,000th call".
std::string EveryCall(int64_t K) {
    if (K == 1) return "every call";
    const int64_t Tens = K % 100, Units = K % 10;
    const char* Suffix = Tens >= 11 && Tens <= 13 ? "th" : Units == 1 ? "st" : Units == 2 ? "nd" : Units == 3 ? "rd" : "th";
    return "every " + platform::FormatCount(static_cast<long double>(K)) + Suffix + " call";
}

// errno of the first failed write to standard output; -1 while none failed.
int OutError = -1;

// Flushes standard output; notes the first failure. Whether all is well.
bool Flush() {
    if (OutError >= 0) return false;
    errno = 0;
    std::cout.flush();
    if (!std::cout) OutError = platform::OutputError();
    return OutError < 0;
}

void Row(const char* Queue, bool Stall, const TResult& R, const TSetting& S) {
    const std::string Name = std::string(Queue) + std::string(13 - std::string(Queue).size(), ' ');
    if (R.AgeInsert.Samples() == 0) {
        // Interrupted before writer 2's first aged value: nothing to give.
        std::cout << "Interrupted: " << Queue << (Stall ? " with the stall" : " without the stall")
                  << " stopped before writer 2 sent a value that is aged; no row.\n";
        Flush();
        return;
    }
    std::string Line = Name + (Stall ? "stalled " : "none    ");
    Line += Cell(platform::FormatCount(static_cast<long double>(R.Stalls)), 8);
    for (const THistogram* H : {&R.AgeInsert, &R.AgeScheduled})
        for (double P : {50.0, 99.0, 99.9})
            Line += Cell(Us(H->Percentile(P)), 10);
    Line += Cell(Us(R.AgeInsert.Max()), 10) + Cell(Us(R.AgeScheduled.Max()), 10);
    std::cout << Line << "\n";
    if (R.Interrupted)
        std::cout << "Interrupted: the row above covers this run until the signal; writer 2 had sent "
                  << platform::FormatCount(static_cast<long double>(R.Sent)) << " of its "
                  << platform::FormatCount(static_cast<long double>(S.Links)) << " values.\n";
    // The writer counts its calls from 1 in each run: fewer than --every of
    // them never reach a stall.
    else if (Stall && R.Stalls == 0)
        std::cout << "Warning: writer 1 did not stall in this run (it reached its queue's point fewer than --every "
                     "times), so the row above is a run without a stall. Lower --every or raise --links.\n";
    Flush();
}

// Runs that ran to their end.
int64_t Finished = 0;

// Each queue without the stall, then with it; no further run once standard
// output has failed or a signal came.
template <class Q>
void RunQueue(const char* Name, PausePoint At, const TSetting& S, TAgeArrays& Ages) {
    StallAt.store(At);
    for (const bool Stall : {false, true}) {
        if (OutError >= 0 || platform::Interrupted()) return;
        const TResult R = RunOnce<Q>(S, Stall, Ages);
        Row(Name, Stall, R, S);
        if (!R.Interrupted) ++Finished;
    }
}

}  // namespace

int main(int argc, char** argv) {
    // A reader that went away (as "| head -1" does) is a failed write, reported
    // as such, not death by SIGPIPE.
    platform::IgnoreBrokenPipe();
    // A first SIGINT or SIGTERM stops the run and reports what it measured; a
    // second one ends the program at once.
    platform::CatchInterrupts();
    TSetting S;
    std::string Queue = "all";
    // Numbers are taken as text and read after their check, so that CLI11's
    // own conversion (octal after a leading 0, hexadecimal) never sees them.
    std::string Rate = "20000", Links = "200000", Length = "1000", StallUs = "1000", Every = "1000";
    CLI::App App{"rbstall: writer 1 of 2 stalls inside its Insert (ours: holding the write side before its commit; "
                 "vyukov: slot claimed, not published; mutex: holding the lock) for --stall-us once in --every "
                 "calls; the table gives the other writer's value ages with and without, in microseconds. Exit "
                 "codes: 0 done; 1 an error, or standard output that could not be written; 2 bad input (nothing "
                 "runs).\n"
                 "Numbers are plain decimal; --links also takes the exponent form (1e6). Every option is given at "
                 "most once.",
                 "rbstall"};
    platform::AddHelpAndVersion(App, "rbstall " RINGBUFFER_VERSION);
    App.add_option("--queue", Queue, "ours, vyukov, mutex or all (default all)")
        ->type_name("Q")
        ->check(platform::OneOf({"ours", "vyukov", "mutex", "all"}));
    App.add_option("--rate", Rate, "Values per second per writer: 1 to 1,000,000,000, e.g. 50k or 1.5M (default 20,000)")
        ->type_name("R")
        ->check(CLI::Validator(
            [](std::string& Text) {
                double R = 0;
                return rbbench::ParseOfferedRate(Text, R);
            },
            "", ""));
    App.add_option("--links", Links, "Values per writer: 1 to " + platform::Grouped(SeqMask) + ", e.g. 1e6 (default 200,000)")
        ->type_name("N")
        ->check(platform::WholeNumber(1, SeqMask, true));
    App.add_option("--length", Length, "Queue length: 2 to 100,000,000 (default 1,000)")
        ->type_name("N")
        ->check(platform::WholeNumber(2, 100'000'000));
    App.add_option("--stall-us", StallUs, "Length of one stall: 1 to 1,000,000 microseconds (default 1,000)")
        ->type_name("US")
        ->check(platform::WholeNumber(1, 1'000'000));
    App.add_option("--every", Every, "Writer 1 stalls every K-th time it reaches the point: 1 to 1,000,000,000 "
                                     "(default 1,000)")
        ->type_name("K")
        ->check(platform::WholeNumber(1, 1'000'000'000));
    const platform::TCommandLine Parsed =
        platform::ParseCommandLine(App, "rbstall", std::vector<std::string>(argv + 1, argv + argc));
    if (Parsed.ExitCode != -1) {
        std::cout << Parsed.Out;
        if (!Parsed.Error.empty()) std::cerr << platform::PrintableText(Parsed.Error) << "\n";
        if (!Flush()) {
            std::cerr << "rbstall: cannot write standard output\n";
            return 1;
        }
        return Parsed.ExitCode;
    }
    rbbench::ParseOfferedRate(Rate, S.Rate);
    S.Links = platform::WholeNumberOf(Links);
    S.Length = platform::WholeNumberOf(Length);
    S.StallUs = platform::WholeNumberOf(StallUs);
    S.Every = platform::WholeNumberOf(Every);

    ringbuffer::StartupRingBufferModule();
    if (!(rbbench::TicksPerNs() > 0)) {
        std::cerr << "rbstall: the time-stamp counter's rate could not be measured\n";
        return 1;
    }
    StallEvery = S.Every;
    StallMicros = S.StallUs;
    ringbuffer::PauseHook.store(&StallHook);
    try {
        TAgeArrays Ages(S.Links);
        const uint32_t Every = Ages.Stamp.Every();
        std::cout << "2 writers, 1 reader, " << platform::FormatCount(static_cast<long double>(S.Rate))
                  << " values/s per writer, " << platform::FormatCount(static_cast<long double>(S.Links))
                  << " each, length " << platform::FormatCount(static_cast<long double>(S.Length))
                  << "; writer 1 stalls " << platform::FormatCount(static_cast<long double>(S.StallUs)) << " us "
                  << EveryCall(S.Every) << " at its queue's point. Writer 2's value ages in microseconds"
                  << (Every > 1 ? " (1 value in " + platform::FormatCount(Every) + " aged)" : std::string()) << ":\n";
        if (const std::vector<int> Cpus = platform::AllowedCpus(); Cpus.size() == 1)
            std::cout << "Warning: this process may use one CPU (" << Cpus.front()
                      << "), so the writers and the reader share it: the ages then measure the scheduler's turns "
                         "more than the queue. Give it two CPUs.\n";
        std::cout << "queue        stall    stalls  ins. p50  ins. p99 ins. p99.9 sch. p50  sch. p99 sch. p99.9"
                     "  ins. max  sch. max\n";
        if (Flush()) {
            if (Queue == "ours" || Queue == "all")
                RunQueue<peers::OurQueue>("ours", PausePoint::InsertWroteValue, S, Ages);
            if (Queue == "vyukov" || Queue == "all")
                RunQueue<peers::VyukovQueue>("vyukov", PausePoint::PeerSlotClaimed, S, Ages);
            if (Queue == "mutex" || Queue == "all") RunQueue<MutexRing>("mutex", PausePoint::PeerLockHeld, S, Ages);
        }
    } catch (...) {
        Flush();
        std::cerr << "rbstall: " << platform::ExceptionMessage(std::current_exception()) << "\n";
        return 1;
    }
    if (platform::Interrupted())
        std::cerr << "rbstall: interrupted after " << Finished << (Finished == 1 ? " finished run" : " finished runs")
                  << "\n";
    if (OutError >= 0) {
        std::cerr << "rbstall: cannot write standard output" << (OutError > 0 ? ": " : "")
                  << (OutError > 0 ? std::strerror(OutError) : "") << "\n";
        if (!platform::Interrupted()) return 1;
    }
    return platform::Interrupted() ? platform::InterruptExitCode() : 0;
}
