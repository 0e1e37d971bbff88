#include "cli/Bench.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <thread>

#include "RingBuffer/RingBuffer.h"
#include "cli/BuildInfo.h"
#include "cli/clock/Clock.h"
#include "cli/modes/Modes.h"
#include "cli/report/Format.h"
#include "cli/run/Busy.h"
#include "cli/measure/latency/LatencyReport.h"
#include "cli/measure/placement/Placement.h"
#include "peers/Peers.h"
#include "platform/Affinity.h"
#include "platform/Clock.h"
#include "platform/Exceptions.h"
#include "platform/Interrupt.h"
#include "platform/MachineInfo.h"
#include "platform/Numbers.h"
#include "platform/ReplaceFile.h"
#include "platform/Text.h"
#include "testbench/TestState.h"

namespace rbbench {

namespace {


// The queue's wait and the counter it is measured in, once before the runs:
// "SpinTimeout 1,260 ticks (485 ns); counter 2.6 ticks/ns, step 1 tick;
// GenuineIntel, Intel(R) Xeon(R) ...".
std::string MachineLine(const lockfree::TCounterFacts& C) {
    const uint32_t Spin = ringbuffer::CalibrationFacts().SpinTimeout;
    return "SpinTimeout " + Grouped(Spin) + Plural(Spin, " tick (", " ticks (") +
           Grouped(std::llround(static_cast<double>(Spin) / C.TicksPerNs)) + " ns); counter " + Fixed(C.TicksPerNs, 3) +
           " ticks/ns, step " + Grouped(C.StepTicks) + Plural(C.StepTicks, " tick; ", " ticks; ") +
           platform::ProcessorVendor() + ", " + platform::ProcessorModel();
}

}  // namespace

int BenchMain(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err, bool Progress,
              const TPlanHook& PlanHook, TMeasureCounter MeasureCounter) {
    const TParsed P = ParseOptions(Args);
    if (P.ExitCode != -1) {
        Out << P.Out;
        if (!P.Error.empty()) Err << P.Error << "\n";
        Out.flush();
        if (!Out) {
            Err << "rbbench: cannot write standard output\n";
            return 1;
        }
        return P.ExitCode;
    }
    const TOptions& O = P.Options;
    TSession Session{O, Out, Err, Progress, PlanHook, {}};
    std::vector<TRunRecord> Runs;
    std::vector<TPingPongRecord> PingPongs;
    int Code = 0;
    try {
        // As the window's program starts: the processor check and the
        // calibration, then the counter's frequency.
        if (ringbuffer::SpinTimeout.load() == 0) ringbuffer::StartupRingBufferModule();
        platform::QueryPerformanceFrequency(testbench::Frequency);
        // The counter's rate turns every tick into ns: without a sane
        // measurement no figure could be given, so nothing runs.
        // One measurement per process: the calibration's, so that its floor
        // and every ns figure come from the same rate. Measured anew only
        // where the calibration found no sane rate (or a test gives its own).
        lockfree::TCounterFacts Counter = MeasureCounter ? MeasureCounter() : ringbuffer::CalibrationFacts().Counter;
        if (!MeasureCounter && !(Counter.TicksPerNs > 0)) Counter = lockfree::MeasureCounter();
        if (!(Counter.TicksPerNs > 0)) {
            Err << "rbbench: the time-stamp counter's rate against the steady clock could not be measured (no "
                   "bracket was sane); nothing ran\n";
            return 1;
        }
        UseCounterFacts(Counter);
        Out << MachineLine(Counter) << "\n";
        Session.Flush();
        std::optional<TBusyThreads> Busy;
        if (O.Busy > 0) {
            Busy.emplace(O.Busy);
            Out << Grouped(O.Busy) << (O.Busy == 1 ? " busy thread runs" : " busy threads run") << " beside the runs\n";
        }
        if (O.PingPong > 0) {
            Code = RunPingPongs(O, Out, PingPongs, TPingPongControl{[&Session] {
                                                                     Session.Flush();
                                                                     return Session.GoOn();
                                                                 },
                                                                 [] { return platform::Interrupted(); },
                                                                 [&Session](const std::string& Why) {
                                                                     Session.Outcome.Cut(Why);
                                                                 }});
        } else if (O.Sweep) {
            Code = RunSweep(Session, Runs);
        } else {
            Code = O.Compare ? RunCompare(Session, Runs) : RunOne(Session, Runs);
        }
    } catch (...) {
        Out << std::flush;
        Err << "rbbench: " << platform::ExceptionMessage(std::current_exception()) << "\n";
        return 1;
    }
    Session.Outcome.Interrupted = platform::Interrupted();
    if (Session.Outcome.Interrupted)
        Err << "rbbench: interrupted after " << Grouped(static_cast<int64_t>(Runs.size()))
            << Plural(static_cast<int64_t>(Runs.size()), " finished run", " finished runs") << "\n";
    if (Session.OutFailed()) {
        Err << "rbbench: cannot write standard output"
            << (Session.OutError > 0 ? std::string(": ") + std::strerror(Session.OutError) : std::string()) << "\n";
        Code = 1;
    }
    if (!O.JsonPath.empty()) {
        const std::string Why = platform::ReplaceFile(O.JsonPath, ToJson(O, Runs, Session.Outcome, PingPongs).dump(2) + "\n");
        if (!Why.empty()) {
            Err << "rbbench: --json: " << Why << "\n";
            Code = 1;
        }
    }
    // Also a signal that ended the wait for a pipe's reader.
    return platform::Interrupted() ? platform::InterruptExitCode() : Code;
}

}  // namespace rbbench
