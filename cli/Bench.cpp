#include "cli/Bench.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <thread>

#include "RingBuffer/RingBuffer.h"
#include "cli/BuildInfo.h"
#include "cli/Busy.h"
#include "cli/LatencyReport.h"
#include "cli/Placement.h"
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

using platform::FormatCount;

std::string Count(int64_t N) { return FormatCount(static_cast<long double>(N)); }
std::string Rate(double R) { return FormatCount(static_cast<long double>(R)); }

// A setting as the user gave it: whole values grouped, others as typed ("0.5").
std::string Number(double V) {
    return V == static_cast<double>(static_cast<int64_t>(V)) ? Count(static_cast<int64_t>(V)) : platform::ShortestText(V);
}

std::string Fixed(double V, int Decimals) {
    char Buffer[64];
    std::snprintf(Buffer, sizeof Buffer, "%.*f", Decimals, V);
    return Buffer;
}

std::string Plural(int64_t N, const std::string& One, const std::string& More) { return N == 1 ? One : More; }

// ---- the machine and the build ------------------------------------------

std::string Compiler() {
#if defined(__clang__)
    return std::string("Clang ") + __clang_version__;
#elif defined(__GNUC__)
    return std::string("GCC ") + __VERSION__;
#else
    return "unknown";
#endif
}

// The queue's wait and the counter it is measured in, once before the runs:
// "SpinTimeout 1,260 ticks (485 ns); counter 2.6 ticks/ns, step 1 tick;
// GenuineIntel, Intel(R) Xeon(R) ...".
std::string MachineLine(const lockfree::TCounterFacts& C) {
    const uint32_t Spin = ringbuffer::CalibrationFacts().SpinTimeout;
    return "SpinTimeout " + Count(Spin) + Plural(Spin, " tick (", " ticks (") +
           Fixed(static_cast<double>(Spin) / C.TicksPerNs, 0) + " ns); counter " + Fixed(C.TicksPerNs, 3) +
           " ticks/ns, step " + Count(C.StepTicks) + Plural(C.StepTicks, " tick; ", " ticks; ") +
           platform::ProcessorVendor() + ", " + platform::ProcessorModel();
}

std::string FreezeLine(const TRunRecord& R, const TFreezeSetting& F) {
    const TFreezeFigures& Z = *R.Freeze;
    std::string Line = "Freeze: " + Count(static_cast<int64_t>(Z.Delivered)) + " delivered (" +
                       Count(static_cast<int64_t>(Z.WriterFreezes)) + " writers, " +
                       Count(static_cast<int64_t>(Z.ReaderFreezes)) + " readers); " + Count(Z.Stops) +
                       Plural(Z.Stops, " stretch", " stretches") + " over " + Fixed(F.MaxMs / 2, 1) +
                       " ms with no value removed while another thread of the frozen one's kind was running";
    if (Z.Stops > 0) Line += " (longest " + Fixed(Z.LongestStopMs, 1) + " ms)";
    return Line + ";";
}

// After the log of a run that a signal cut short: its lines stand (they were
// written as the run went), its figures count nowhere.
const char* const InterruptedLine =
    "Interrupted: the lines above cover part of this run; it is left out of the figures and the JSON.";

// ---- what every run shares ------------------------------------------------

// The runs' output and what ends them early: a signal, or standard output
// that can no longer be written.
struct TSession {
    const TOptions& O;
    std::ostream& Out;
    std::ostream& Err;
    bool Progress;
    const TPlanHook& Hook;
    TOutcome Outcome;
    int OutError = -1;  // errno of the first failed write to Out; -1 while none failed

    // Flushes Out; notes the first failure.
    void Flush() {
        errno = 0;
        Out.flush();
        if (!Out && OutError < 0) OutError = errno;
    }
    bool OutFailed() {
        if (!Out && OutError < 0) OutError = errno;
        return OutError >= 0;
    }
    // No further run: a signal came, or standard output failed.
    bool Stopping() { return platform::Interrupted() || OutFailed(); }
    // Whether the next run of the plan may start; when not, notes why.
    bool GoOn() {
        if (platform::Interrupted()) Outcome.Cut("signal");
        if (OutFailed()) Outcome.Cut("output");
        return !Stopping();
    }
    // The plan of every run; a signal also stops the run that is going.
    TRunPlan Plan(const std::string& Queue, int Round) {
        TRunPlan Plan;
        Plan.Settings = O.Settings;
        Plan.Verify = O.Verify;
        Plan.Latency = O.Latency;
        Plan.Placement = Place(O.Pin, O.Settings.WritersCount, O.Settings.ReadersCount, platform::AllowedCpus());
        Plan.Freeze = O.Freeze;
        Plan.FreezeSeed = static_cast<uint64_t>(Round);
        Plan.Progress = Progress;
        Plan.StopRequested = [] { return platform::Interrupted(); };
        if (Hook) Hook(Plan, Queue, Round);
        return Plan;
    }
    // Runs one run; a run that cannot start (no memory, no thread) gives no
    // record and puts the reason in Outcome.
    std::optional<TRunRecord> Run(const std::string& Queue, const TRunPlan& Plan, const TLogSink& Log) {
        try {
            return RunNamed(Queue, Plan, Log);
        } catch (...) {
            Outcome.Failed[Queue] = platform::ExceptionMessage(std::current_exception());
            return std::nullopt;
        }
    }
};

// ---- one queue, K runs ----------------------------------------------------

int RunOne(TSession& Session, std::vector<TRunRecord>& Runs) {
    const TOptions& O = Session.O;
    std::ostream& Out = Session.Out;
    bool Failed = false;
    peers::WithName(O.Queue, [&](auto Tag) {
        using Q = typename decltype(Tag)::type;
        const peers::Fit F = Q::FitFor(O.Settings.RingBufferLength, O.Settings.WritersCount);
        if (F.What != peers::Fit::Exact) Out << O.Queue << ": " << F.Note << "\n";
    });
    for (int K = 1; K <= O.Repeat && Session.GoOn(); ++K) {
        TRunPlan Plan = Session.Plan(O.Queue, K);
        Plan.ProgressLabel = O.Repeat > 1 ? "run " + Count(K) + " of " + Count(O.Repeat) : "";
        std::optional<TRunRecord> Made = Session.Run(O.Queue, Plan, [&Session](const std::string& Line) {
            Session.Out << Line << "\n";
            Session.Flush();
        });
        if (!Made) {  // the controller's log said that the test did not start
            Session.Flush();
            Session.Err << "rbbench: " << O.Queue << ": " << Session.Outcome.Failed[O.Queue] << "\n";
            Session.Outcome.Cut("failed queue");
            break;
        }
        if (Made->Interrupted) {
            Out << InterruptedLine << "\n";
            Session.Flush();
            Session.Outcome.Cut("signal");
            break;
        }
        TRunRecord R = std::move(*Made);
        R.Round = K;
        for (const auto& Line : CheckLines(R)) Out << Line << "\n";
        if (R.Freeze) Out << FreezeLine(R, *O.Freeze) << "\n";
        Failed = Failed || R.Failed();
        Runs.push_back(std::move(R));
    }
    if (O.Repeat > 1 && !Runs.empty() && !Session.OutFailed()) {
        std::vector<double> Common, Writers, Readers;
        for (const auto& R : Runs) {
            Common.push_back(R.CommonBandwidth);
            Writers.push_back(R.WritersBandwidth);
            Readers.push_back(R.ReadersBandwidth);
        }
        auto Line = [&](const std::string& What, const std::vector<double>& V) {
            const TSpread S = SpreadOf(V);
            Out << What << ": median " << Rate(S.Median) << " msg/s; min " << Rate(S.Min) << "; max " << Rate(S.Max)
                << ";\n";
        };
        Out << "\nOver " << Count(static_cast<int64_t>(Runs.size())) << " runs:\n";
        Line("Common bandwith", Common);
        Line("Writers' total bandwith", Writers);
        Line("Readers' total bandwith", Readers);
    }
    if (O.Latency && !Runs.empty() && !Session.OutFailed()) Out << "\n" << LatencyTable(MergeLatency(Runs));
    Session.Flush();
    return Failed || !Session.Outcome.Failed.empty() ? 1 : 0;
}

// ---- every queue, interleaved -------------------------------------------

struct TQueueRow {
    std::string Name;
    peers::Fit Fit;
    bool KeepsWriterOrder = true;
    std::vector<const TRunRecord*> Runs;
    std::string Failure;  // why a run could not go on; the queue ran no more rounds
    int FailedRound = 0;
};

std::vector<TQueueRow> Rows(const TOptions& O) {
    std::vector<TQueueRow> Rows;
    peers::ForEach([&](auto Tag) {
        using Q = typename decltype(Tag)::type;
        Rows.push_back({Q::Name, Q::FitFor(O.Settings.RingBufferLength, O.Settings.WritersCount),
                        Q::KeepsWriterOrder, {}, {}, 0});
    });
    return Rows;
}

std::string Pad(const std::string& S, size_t Width, bool Right = true) {
    if (S.size() >= Width) return S;
    return Right ? std::string(Width - S.size(), ' ') + S : S + std::string(Width - S.size(), ' ');
}

std::string CompareTable(const TOptions& O, const std::vector<TQueueRow>& Rows) {
    std::string T;
    std::string Head = Pad("queue", 13, false) + Pad("M values/s", 11) + Pad("min - max", 16) + Pad("vs ours", 9);
    if (O.Verify) Head += Pad("lost", 8) + Pad("dup", 8) + Pad("order ", 11);
    if (O.Freeze) Head += Pad("freezes", 9) + Pad("stops", 7) + Pad("longest", 9);
    T += Head + "\n";
    double OursMedian = 0;
    for (const auto& Row : Rows)
        if (Row.Name == "ours" && !Row.Runs.empty()) {
            std::vector<double> V;
            for (const auto* R : Row.Runs) V.push_back(R->CommonBandwidth);
            OursMedian = SpreadOf(V).Median;
        }
    std::vector<std::string> Notes;
    for (const auto& Row : Rows) {
        if (!Row.Fit.Runs()) {
            T += Pad(Row.Name, 13, false) + "cannot run this setting: " + Row.Fit.Note + "\n";
            continue;
        }
        const std::string Failure = Row.Failure.empty() ? std::string()
                                                        : "failed in round " + Count(Row.FailedRound) +
                                                              ": " + Row.Failure;
        if (Row.Runs.empty()) {
            T += Pad(Row.Name, 13, false) + (Failure.empty() ? "no finished run" : Failure) + "\n";
            continue;
        }
        if (!Failure.empty()) Notes.push_back(Row.Name + ": " + Failure);
        std::vector<double> V;
        int64_t Lost = 0, Dup = 0, Order = 0, Invented = 0, Stops = 0;
        uint64_t Freezes = 0;
        double Longest = 0;
        for (const auto* R : Row.Runs) {
            V.push_back(R->CommonBandwidth);
            if (R->Check) {
                Lost += R->Check->Lost;
                Dup += R->Check->Duplicated;
                Order += R->Check->OutOfOrder;
                Invented += R->Check->Invented;
            }
            if (R->Freeze) {
                Freezes += R->Freeze->Delivered;
                Stops += R->Freeze->Stops;
                Longest = std::max(Longest, R->Freeze->LongestStopMs);
            }
        }
        const TSpread S = SpreadOf(V);
        std::string Line = Pad(Row.Name, 13, false) + Pad(Fixed(S.Median / 1e6, 2), 11) +
                           Pad(Fixed(S.Min / 1e6, 2) + " - " + Fixed(S.Max / 1e6, 2), 16) +
                           Pad(OursMedian > 0 ? Fixed(S.Median / OursMedian, 2) + "x" : "-", 9);
        if (O.Verify)
            Line += Pad(Count(Lost), 8) + Pad(Count(Dup), 8) +
                    Pad(Count(Order) + (Row.KeepsWriterOrder ? " " : "*"), 11);
        if (O.Freeze)
            Line += Pad(Count(static_cast<int64_t>(Freezes)), 9) + Pad(Count(Stops), 7) +
                    Pad(Stops > 0 ? Fixed(Longest, 1) + " ms" : "-", 9);
        T += Line + "\n";
        if (Row.Fit.What != peers::Fit::Exact) Notes.push_back(Row.Name + ": " + Row.Fit.Note);
        if (Invented > 0) Notes.push_back(Row.Name + ": " + Count(Invented) + " values that no writer sent");
    }
    // Runs per queue: --repeat, or fewer after an interrupt or a failed run.
    size_t Least = SIZE_MAX, Most = 0;
    for (const auto& Row : Rows)
        if (!Row.Runs.empty()) {
            Least = std::min(Least, Row.Runs.size());
            Most = std::max(Most, Row.Runs.size());
        }
    if (Most == 0) Least = 0;
    T += "M values/s: the runs' \"Common bandwith\", median over " +
         (Least == Most ? Count(static_cast<int64_t>(Most)) : Count(static_cast<int64_t>(Least)) + " to " + Count(static_cast<int64_t>(Most))) +
         Plural(static_cast<int64_t>(Most), " run", " runs") + "; vs ours: ratio of the medians.\n";
    if (O.Verify)
        T += "lost, dup, order: summed over the runs; order: arrivals after a later value of the same writer "
             "(* the queue does not promise writer order).\n";
    if (O.Freeze)
        T += "stops: stretches over " + Fixed(O.Freeze->MaxMs / 2, 1) +
             " ms with no value removed while another thread of the frozen one's kind was running; longest: the "
             "longest of them.\n";
    for (const auto& N : Notes) T += N + "\n";
    return T;
}

int RunCompare(TSession& Session, std::vector<TRunRecord>& Runs) {
    const TOptions& O = Session.O;
    std::ostream& Out = Session.Out;
    std::vector<TQueueRow> Table = Rows(O);
    const auto& S = O.Settings;
    Out << "Comparing " << Count(static_cast<int64_t>(Table.size())) << " queues, interleaved, " << Count(O.Repeat)
        << Plural(O.Repeat, " round", " rounds") << ": " << Count(S.WritersCount)
        << Plural(S.WritersCount, " writer, ", " writers, ") << Count(S.ReadersCount)
        << Plural(S.ReadersCount, " reader, ", " readers, ") << "length " << Count(S.RingBufferLength) << ", "
        << Count(S.LinksPerWriter) << " links per writer" << (O.Verify ? ", verified" : "");
    if (O.Freeze) Out << ", " << Number(O.Freeze->Rate) << " freezes/s up to " << Number(O.Freeze->MaxMs) << " ms";
    Out << "\n";
    Session.Flush();
    Runs.reserve(Table.size() * static_cast<size_t>(O.Repeat));
    bool Failed = false;
    for (int Round = 1; Round <= O.Repeat && Session.GoOn(); ++Round) {
        for (auto& Row : Table) {
            if (!Row.Fit.Runs() || !Row.Failure.empty()) continue;
            if (!Session.GoOn()) break;
            // Every queue of a round sees the same freeze schedule (the seed is the round).
            TRunPlan Plan = Session.Plan(Row.Name, Round);
            Plan.ProgressLabel = Row.Name + ", round " + Count(Round) + " of " + Count(O.Repeat);
            const std::string Head = "Round " + Count(Round) + " of " + Count(O.Repeat) + ", " +
                                     Row.Name + ": ";
            std::optional<TRunRecord> Made = Session.Run(Row.Name, Plan, nullptr);
            if (!Made) {
                Row.Failure = Session.Outcome.Failed[Row.Name];
                Row.FailedRound = Round;
                Out << Head << "could not run: " << Row.Failure << "\n";
                Session.Flush();
                Session.Outcome.Cut("failed queue");
                continue;
            }
            if (Made->Interrupted) {
                Out << Head << "interrupted; left out of the figures and the JSON\n";
                Session.Flush();
                Session.Outcome.Cut("signal");
                break;
            }
            TRunRecord R = std::move(*Made);
            R.Round = Round;
            std::string Line = Head + "Common bandwith " + Rate(R.CommonBandwidth) + " msg/s;";
            if (R.Check)
                Line += R.Failed() ? " verify FAILED: " + Count(R.Check->Lost) + " lost, " +
                                         Count(R.Check->Duplicated) + " duplicated, " +
                                         Count(R.Check->OutOfOrder) + " out of order, " +
                                         Count(R.Check->Invented) + " invented;"
                                   : " verify ok" + (R.Check->OutOfOrder > 0
                                                         ? " (" + Count(R.Check->OutOfOrder) + " out of writer order)"
                                                         : std::string()) +
                                         ";";
            if (R.Freeze)
                Line += " freezes " + Count(static_cast<int64_t>(R.Freeze->Delivered)) + ", stops " +
                        Count(R.Freeze->Stops) + ";";
            Out << Line << "\n";
            if (R.Failed())
                for (const auto& D : R.Check->Details) Out << "  " << D << "\n";
            Session.Flush();
            Failed = Failed || R.Failed();
            Runs.push_back(std::move(R));
            Row.Runs.push_back(&Runs.back());
        }
    }
    if (!Session.OutFailed()) {
        Out << "\n" << CompareTable(O, Table);
        if (O.Latency && !Runs.empty()) Out << "\n" << LatencyTable(MergeLatency(Runs));
        Session.Flush();
    }
    return Failed || !Session.Outcome.Failed.empty() ? 1 : 0;
}

nlohmann::ordered_json SpreadJson(const std::vector<double>& V) {
    const TSpread S = SpreadOf(V);
    return {{"median", S.Median}, {"min", S.Min}, {"max", S.Max}};
}

}  // namespace

std::vector<std::string> CheckLines(const TRunRecord& R) {
    std::vector<std::string> Lines;
    if (!R.Check) return Lines;
    const peers::TCheckReport& C = *R.Check;
    if (!R.Failed()) {
        std::string Line = "Verify: every value arrived exactly once (" + Count(C.Received) + " from " +
                           Count(static_cast<int64_t>(R.Writers.size())) + Plural(static_cast<int64_t>(R.Writers.size()), " writer", " writers") + ")";
        if (C.OutOfOrder == 0)
            Line += ", each reader saw each writer's values in order;";
        else
            Line += "; " + Count(C.OutOfOrder) + " arrived after a later value of their writer (" + R.Queue +
                    " does not keep writer order);";
        Lines.push_back(Line);
        return Lines;
    }
    Lines.push_back("Verify FAILED: " + Count(C.Lost) + " lost, " + Count(C.Duplicated) + " duplicated, " +
                    Count(C.OutOfOrder) + " out of order, " + Count(C.Invented) + " invented;");
    for (const auto& D : C.Details) Lines.push_back("  " + D);
    return Lines;
}

TSpread SpreadOf(std::vector<double> V) {
    TSpread S;
    if (V.empty()) return S;
    std::sort(V.begin(), V.end());
    const size_t N = V.size();
    S.Median = N % 2 == 1 ? V[N / 2] : (V[N / 2 - 1] + V[N / 2]) / 2;
    S.Min = V.front();
    S.Max = V.back();
    return S;
}

nlohmann::ordered_json ToJson(const TOptions& O, const std::vector<TRunRecord>& Runs, const TOutcome& Outcome,
                              const std::vector<TPingPongRecord>& PingPongs) {
    using J = nlohmann::ordered_json;
    const auto& S = O.Settings;
    J Root;
    Root["schema"] = "rbbench/2";
    Root["machine"] = {{"cores", std::thread::hardware_concurrency()},
                       {"vendor", platform::ProcessorVendor()},
                       {"processor", platform::ProcessorModel()},
                       {"system", platform::SystemName()}};
    {
        // The counter every tick figure is in, and the queue's calibrated wait.
        const lockfree::TCounterFacts C = CounterFacts();
        const ringbuffer::TCalibration Cal = ringbuffer::CalibrationFacts();
        Root["counter"] = {{"ticks_per_ns", C.TicksPerNs}, {"step_ticks", C.StepTicks}};
        Root["spin_timeout"] = {{"ticks", Cal.SpinTimeout},
                                {"ns", C.TicksPerNs > 0 ? J(Cal.SpinTimeout / C.TicksPerNs) : J()},
                                {"insert_ticks", Cal.InsertTicks},
                                {"floor_ticks", Cal.FloorTicks}};
    }
    Root["build"] = {{"compiler", Compiler()},
                     {"type", RB_BUILD_TYPE},
                     {"flags", RB_BUILD_FLAGS},
                     {"sanitizer", RB_BUILD_SANITIZER}};
    Root["options"] = {{"writers", S.WritersCount},
                       {"readers", S.ReadersCount},
                       {"length", S.RingBufferLength},
                       {"links", S.LinksPerWriter},
                       {"repeat", O.Repeat},
                       {"verify", O.Verify},
                       {"queue", O.Compare ? J() : J(O.Queue)},
                       {"compare", O.Compare},
                       {"freeze", O.Freeze ? J{{"rate", O.Freeze->Rate}, {"max_ms", O.Freeze->MaxMs}} : J()},
                       {"pin", PinName(O.Pin)},
                       {"latency", O.Latency},
                       {"pingpong", O.PingPong > 0 ? J(O.PingPong) : J()},
                       {"busy", O.Busy},
                       {"sweep", O.Sweep ? J{{"writers", O.Sweep->Writers},
                                             {"readers", O.Sweep->Readers},
                                             {"length", O.Sweep->Lengths}}
                                         : J()}};
    Root["machine"]["allowed_cpus"] = platform::AllowedCpus();
    {
        // The 1, 5 and 15 minute load averages as the file is written (the
        // runs' own threads count in them).
        std::ifstream Load("/proc/loadavg");
        double L1 = 0, L5 = 0, L15 = 0;
        Root["machine"]["load_average"] = Load >> L1 >> L5 >> L15 ? J{L1, L5, L15} : J();
    }
    J Queues = J::array();
    std::vector<std::string> Order;
    peers::ForEach([&](auto Tag) {
        using Q = typename decltype(Tag)::type;
        if (!O.Compare && O.Queue != Q::Name) return;
        // Under --sweep the fit is a setting's: each cell of sweep has its own.
        const peers::Fit F = Q::FitFor(S.RingBufferLength, S.WritersCount);
        Queues.push_back({{"name", Q::Name},
                          {"fit", O.Sweep ? J() : J(peers::KindName(F.What))},
                          {"holds", O.Sweep ? J() : J(F.Holds)},
                          {"note", O.Sweep ? J() : J(F.Note)},
                          {"keeps_writer_order", Q::KeepsWriterOrder},
                          {"failed", Outcome.Failed.count(Q::Name) > 0 ? J(Outcome.Failed.at(Q::Name)) : J()}});
        Order.emplace_back(Q::Name);
    });
    Root["queues"] = Queues;

    J RunsJson = J::array();
    for (const auto& R : Runs) {
        auto Threads = [](const std::vector<TThreadFigures>& T, const char* WaitName) {
            J A = J::array();
            for (const auto& F : T)
                A.push_back({{"number", F.Number},
                             {"count", F.MsgCount},
                             {WaitName, F.WaitCount},
                             {"seconds", F.Seconds},
                             {"bandwidth", F.Bandwidth},
                             {"cpu", F.Cpu},
                             {"pinned", F.Pinned}});
            return A;
        };
        J Run = {{"queue", R.Queue},
                 {"round", R.Round},
                 {"writers", Threads(R.Writers, "full_count")},
                 {"readers", Threads(R.Readers, "empty_count")},
                 {"total_written", R.TotalWritten},
                 {"total_read", R.TotalRead},
                 {"seconds", R.Seconds},
                 {"common_bandwidth", R.CommonBandwidth},
                 {"writers_bandwidth", R.WritersBandwidth},
                 {"readers_bandwidth", R.ReadersBandwidth}};
        if (R.Check)
            Run["verify"] = {{"passed", !R.Failed()},
                             {"received", R.Check->Received},
                             {"lost", R.Check->Lost},
                             {"duplicated", R.Check->Duplicated},
                             {"out_of_order", R.Check->OutOfOrder},
                             {"invented", R.Check->Invented},
                             {"details", R.Check->Details}};
        else
            Run["verify"] = nullptr;
        if (R.Freeze)
            Run["freeze"] = {{"delivered", R.Freeze->Delivered},
                             {"writer_freezes", R.Freeze->WriterFreezes},
                             {"reader_freezes", R.Freeze->ReaderFreezes},
                             {"stops", R.Freeze->Stops},
                             {"longest_stop_ms", R.Freeze->LongestStopMs}};
        else
            Run["freeze"] = nullptr;
        Run["length"] = R.Length;
        Run["pin"] = R.Pin;
        Run["latency"] = R.Latency ? LatencyJson(*R.Latency) : J();
        Run["log"] = R.Log;
        RunsJson.push_back(std::move(Run));
    }
    Root["runs"] = RunsJson;

    // Per queue over a set of runs of one setting: the bandwidths' spreads
    // and the latency histograms merged (ages sampled at one rate).
    const auto Summarise = [](const std::string& Name, const std::vector<TRunRecord>& Of, J& Into) {
        std::vector<double> Common, Writers, Readers;
        std::vector<TRunRecord> Mine;
        for (const auto& R : Of)
            if (R.Queue == Name) {
                Common.push_back(R.CommonBandwidth);
                Writers.push_back(R.WritersBandwidth);
                Readers.push_back(R.ReadersBandwidth);
                if (R.Latency) Mine.push_back(R);
            }
        Into["runs"] = Common.size();
        Into["common_bandwidth"] = Common.empty() ? J() : SpreadJson(Common);
        Into["writers_bandwidth"] = Common.empty() ? J() : SpreadJson(Writers);
        Into["readers_bandwidth"] = Common.empty() ? J() : SpreadJson(Readers);
        Into["latency"] = nullptr;
        for (const auto& L : MergeLatency(Mine)) Into["latency"] = LatencyJson(L.Figures);
        return Common.empty() ? 0.0 : SpreadOf(Common).Median;
    };
    Root["summary"] = nullptr;
    Root["pingpong"] = O.PingPong > 0 ? PingPongJson(O, PingPongs) : J();
    Root["sweep"] = nullptr;
    if (O.Sweep) {
        // Every setting's figures stay with that setting: per setting of the
        // grid and queue, the queue's fit there and its runs' figures.
        J Cells = J::array();
        for (int32_t W : O.Sweep->Writers)
            for (int32_t Rd : O.Sweep->Readers)
                for (int32_t L : O.Sweep->Lengths) {
                    std::vector<TRunRecord> CellRuns;
                    for (const auto& R : Runs)
                        if (static_cast<int32_t>(R.Writers.size()) == W && static_cast<int32_t>(R.Readers.size()) == Rd &&
                            R.Length == L)
                            CellRuns.push_back(R);
                    for (const auto& Name : Order) {
                        J Cell = {{"writers", W}, {"readers", Rd}, {"length", L}, {"queue", Name}};
                        peers::WithName(Name, [&](auto Tag) {
                            using Q = typename decltype(Tag)::type;
                            const peers::Fit F = Q::FitFor(L, W);
                            Cell["fit"] = peers::KindName(F.What);
                            Cell["holds"] = F.Holds;
                            Cell["note"] = F.Note;
                        });
                        Summarise(Name, CellRuns, Cell);
                        Cells.push_back(std::move(Cell));
                    }
                }
        Root["sweep"] = Cells;
    } else {
        J Summary = J::array();
        double OursMedian = 0;
        for (const auto& Name : Order) {
            J Row = {{"queue", Name}};
            const double Median = Summarise(Name, Runs, Row);
            if (Row["runs"] == 0) continue;
            if (Name == "ours") OursMedian = Median;
            Row["ratio_to_ours"] = OursMedian > 0 ? J(Median / OursMedian) : J();
            // The key order of schema 1: ratio_to_ours before latency.
            J Latency = Row["latency"];
            Row.erase("latency");
            Row["latency"] = Latency;
            Summary.push_back(std::move(Row));
        }
        Root["summary"] = Summary;
    }
    bool Passed = true;
    for (const auto& R : Runs) Passed = Passed && !R.Failed();
    Root["passed"] = Passed;
    Root["interrupted"] = Outcome.Interrupted;
    Root["finished"] = Outcome.Unfinished.empty();
    Root["unfinished_because"] = Outcome.Unfinished;
    return Root;
}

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
        const lockfree::TCounterFacts Counter = MeasureCounter ? MeasureCounter() : lockfree::MeasureCounter();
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
            Out << Count(O.Busy) << (O.Busy == 1 ? " busy thread runs" : " busy threads run") << " beside the runs\n";
        }
        auto Run = [&](TSession& S, std::vector<TRunRecord>& Into) {
            return S.O.Compare ? RunCompare(S, Into) : RunOne(S, Into);
        };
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
            size_t Cells = O.Sweep->Writers.size() * O.Sweep->Readers.size() * O.Sweep->Lengths.size(), K = 0;
            for (int32_t W : O.Sweep->Writers)
                for (int32_t R : O.Sweep->Readers)
                    for (int32_t L : O.Sweep->Lengths) {
                        if (!Session.GoOn()) break;
                        TOptions C = O;
                        C.Settings.WritersCount = W;
                        C.Settings.ReadersCount = R;
                        C.Settings.RingBufferLength = L;
                        Out << "\nSweep " << Count(static_cast<int64_t>(++K)) << " of " << Count(static_cast<int64_t>(Cells)) << ": " << Count(W) << (W == 1 ? " writer, " : " writers, ")
                            << Count(R) << (R == 1 ? " reader, " : " readers, ") << "length " << Count(L) << "\n";
                        TSession Cell{C, Out, Err, Progress, PlanHook, {}};
                        std::vector<TRunRecord> CellRuns;  // the compare table points into it
                        Code = std::max(Code, Run(Cell, CellRuns));
                        for (auto& Rec : CellRuns) Runs.push_back(std::move(Rec));
                        for (const auto& [Queue, Why] : Cell.Outcome.Failed) Session.Outcome.Failed[Queue] = Why;
                        for (const auto& Why : Cell.Outcome.Unfinished) Session.Outcome.Cut(Why);
                        if (Cell.OutError >= 0 && Session.OutError < 0) Session.OutError = Cell.OutError;
                    }
        } else {
            Code = Run(Session, Runs);
        }
    } catch (...) {
        Out << std::flush;
        Err << "rbbench: " << platform::ExceptionMessage(std::current_exception()) << "\n";
        return 1;
    }
    Session.Outcome.Interrupted = platform::Interrupted();
    if (Session.Outcome.Interrupted)
        Err << "rbbench: interrupted after " << Count(static_cast<int64_t>(Runs.size()))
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
    return Session.Outcome.Interrupted ? platform::InterruptExitCode() : Code;
}

}  // namespace rbbench
