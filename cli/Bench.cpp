#include "cli/Bench.h"

#include <sys/utsname.h>

#include <algorithm>
#include <cstdio>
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
#include "platform/Text.h"
#include "testbench/TestState.h"

namespace rbbench {

namespace {

using platform::FormatCount;

std::string Count(int64_t N) { return FormatCount(static_cast<long double>(N)); }
std::string Rate(double R) { return FormatCount(static_cast<long double>(R)); }

std::string Fixed(double V, int Decimals) {
    char Buffer[64];
    std::snprintf(Buffer, sizeof Buffer, "%.*f", Decimals, V);
    return Buffer;
}

std::string Plural(int64_t N, const std::string& One, const std::string& More) { return N == 1 ? One : More; }

// ---- the machine and the build ------------------------------------------

std::string ProcessorModel() {
    std::ifstream Info("/proc/cpuinfo");
    std::string Line;
    while (std::getline(Info, Line))
        if (Line.rfind("model name", 0) == 0) {
            const size_t Colon = Line.find(':');
            if (Colon != std::string::npos) return Line.substr(Line.find_first_not_of(" \t", Colon + 1));
        }
    return "unknown";
}

std::string SystemName() {
    utsname U{};
    if (uname(&U) != 0) return "unknown";
    return std::string(U.sysname) + " " + U.release + " " + U.machine;
}

std::string Compiler() {
#if defined(__clang__)
    return std::string("Clang ") + __clang_version__;
#elif defined(__GNUC__)
    return std::string("GCC ") + __VERSION__;
#else
    return "unknown";
#endif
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

// What every run of a setting shares: --verify, --latency, --pin.
TRunPlan PlanFor(const TOptions& O) {
    TRunPlan Plan;
    Plan.Settings = O.Settings;
    Plan.Verify = O.Verify;
    Plan.Latency = O.Latency;
    Plan.Placement = Place(O.Pin, O.Settings.WritersCount, O.Settings.ReadersCount, platform::AllowedCpus());
    Plan.Freeze = O.Freeze;
    return Plan;
}

// ---- one queue, K runs ----------------------------------------------------

int RunOne(const TOptions& O, std::ostream& Out, bool Progress, std::vector<TRunRecord>& Runs) {
    TRunPlan Plan = PlanFor(O);
    Plan.Progress = Progress;
    bool Failed = false;
    peers::WithName(O.Queue, [&](auto Tag) {
        using Q = typename decltype(Tag)::type;
        const peers::Fit F = Q::FitFor(O.Settings.RingBufferLength, O.Settings.WritersCount);
        if (F.What != peers::Fit::Exact) Out << O.Queue << ": " << F.Note << "\n";
    });
    for (int K = 1; K <= O.Repeat; ++K) {
        Plan.FreezeSeed = static_cast<uint64_t>(K);
        Plan.ProgressLabel = O.Repeat > 1 ? "run " + std::to_string(K) + " of " + std::to_string(O.Repeat) : "";
        TRunRecord R = RunNamed(O.Queue, Plan, [&Out](const std::string& Line) { Out << Line << "\n" << std::flush; });
        R.Round = K;
        for (const auto& Line : CheckLines(R)) Out << Line << "\n";
        if (R.Freeze) Out << FreezeLine(R, *O.Freeze) << "\n";
        Failed = Failed || R.Failed();
        Runs.push_back(std::move(R));
    }
    if (O.Repeat > 1) {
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
        Out << "\nOver " << O.Repeat << " runs:\n";
        Line("Common bandwith", Common);
        Line("Writers' total bandwith", Writers);
        Line("Readers' total bandwith", Readers);
    }
    if (O.Latency) Out << "\n" << LatencyTable(MergeLatency(Runs));
    return Failed ? 1 : 0;
}

// ---- every queue, interleaved -------------------------------------------

struct TQueueRow {
    std::string Name;
    peers::Fit Fit;
    bool KeepsWriterOrder = true;
    std::vector<const TRunRecord*> Runs;
};

std::vector<TQueueRow> Rows(const TOptions& O) {
    std::vector<TQueueRow> Rows;
    peers::ForEach([&](auto Tag) {
        using Q = typename decltype(Tag)::type;
        Rows.push_back({Q::Name, Q::FitFor(O.Settings.RingBufferLength, O.Settings.WritersCount),
                        Q::KeepsWriterOrder, {}});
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
    T += "M values/s: the runs' \"Common bandwith\", median over " + std::to_string(O.Repeat) +
         Plural(O.Repeat, " run", " runs") + "; vs ours: ratio of the medians.\n";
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

int RunCompare(const TOptions& O, std::ostream& Out, bool Progress, std::vector<TRunRecord>& Runs) {
    std::vector<TQueueRow> Table = Rows(O);
    const auto& S = O.Settings;
    Out << "Comparing " << Table.size() << " queues, interleaved, " << O.Repeat
        << Plural(O.Repeat, " round", " rounds") << ": " << S.WritersCount
        << Plural(S.WritersCount, " writer, ", " writers, ") << S.ReadersCount
        << Plural(S.ReadersCount, " reader, ", " readers, ") << "length " << Count(S.RingBufferLength) << ", "
        << Count(S.LinksPerWriter) << " links per writer" << (O.Verify ? ", verified" : "");
    if (O.Freeze) Out << ", " << O.Freeze->Rate << " freezes/s up to " << O.Freeze->MaxMs << " ms";
    Out << "\n";
    Runs.reserve(Table.size() * static_cast<size_t>(O.Repeat));
    bool Failed = false;
    for (int Round = 1; Round <= O.Repeat; ++Round)
        for (auto& Row : Table) {
            if (!Row.Fit.Runs()) continue;
            TRunPlan Plan = PlanFor(O);
            Plan.FreezeSeed = static_cast<uint64_t>(Round);  // every queue of a round sees the same schedule
            Plan.Progress = Progress;
            Plan.ProgressLabel = Row.Name + ", round " + std::to_string(Round) + " of " + std::to_string(O.Repeat);
            TRunRecord R = RunNamed(Row.Name, Plan, nullptr);
            R.Round = Round;
            std::string Line = "Round " + std::to_string(Round) + " of " + std::to_string(O.Repeat) + ", " +
                               Row.Name + ": Common bandwith " + Rate(R.CommonBandwidth) + " msg/s;";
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
            Out << Line << "\n" << std::flush;
            if (R.Failed())
                for (const auto& D : R.Check->Details) Out << "  " << D << "\n";
            Failed = Failed || R.Failed();
            Runs.push_back(std::move(R));
            Row.Runs.push_back(&Runs.back());
        }
    Out << "\n" << CompareTable(O, Table);
    if (O.Latency) Out << "\n" << LatencyTable(MergeLatency(Runs));
    return Failed ? 1 : 0;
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
                           std::to_string(R.Writers.size()) + Plural(R.Writers.size(), " writer", " writers") + ")";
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

nlohmann::ordered_json ToJson(const TOptions& O, const std::vector<TRunRecord>& Runs,
                              const std::vector<TPingPongRecord>& PingPongs) {
    using J = nlohmann::ordered_json;
    const auto& S = O.Settings;
    J Root;
    Root["schema"] = "rbbench/1";
    Root["machine"] = {{"cores", std::thread::hardware_concurrency()},
                       {"processor", ProcessorModel()},
                       {"system", SystemName()}};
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
        const peers::Fit F = Q::FitFor(S.RingBufferLength, S.WritersCount);
        Queues.push_back({{"name", Q::Name},
                          {"fit", peers::KindName(F.What)},
                          {"holds", F.Holds},
                          {"note", F.Note},
                          {"keeps_writer_order", Q::KeepsWriterOrder}});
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

    J Summary = J::array();
    double OursMedian = 0;
    for (const auto& Name : Order) {
        std::vector<double> Common, Writers, Readers;
        for (const auto& R : Runs)
            if (R.Queue == Name) {
                Common.push_back(R.CommonBandwidth);
                Writers.push_back(R.WritersBandwidth);
                Readers.push_back(R.ReadersBandwidth);
            }
        if (Common.empty()) continue;
        const double Median = SpreadOf(Common).Median;
        if (Name == "ours") OursMedian = Median;
        Summary.push_back({{"queue", Name},
                           {"runs", Common.size()},
                           {"common_bandwidth", SpreadJson(Common)},
                           {"writers_bandwidth", SpreadJson(Writers)},
                           {"readers_bandwidth", SpreadJson(Readers)},
                           {"ratio_to_ours", OursMedian > 0 ? J(Median / OursMedian) : J()}});
        Summary.back()["latency"] = nullptr;
        for (const auto& L : MergeLatency(Runs))
            if (L.Queue == Name) Summary.back()["latency"] = LatencyJson(L.Figures);
    }
    Root["summary"] = Summary;
    Root["pingpong"] = O.PingPong > 0 ? PingPongJson(O, PingPongs) : J();
    if (O.Sweep) {
        // Per setting of the grid and queue: the common bandwidth over its runs.
        J Cells = J::array();
        for (int32_t W : O.Sweep->Writers)
            for (int32_t Rd : O.Sweep->Readers)
                for (int32_t L : O.Sweep->Lengths)
                    for (const auto& Name : Order) {
                        std::vector<double> Common;
                        for (const auto& R : Runs)
                            if (R.Queue == Name && static_cast<int32_t>(R.Writers.size()) == W &&
                                static_cast<int32_t>(R.Readers.size()) == Rd && R.Length == L)
                                Common.push_back(R.CommonBandwidth);
                        if (Common.empty()) continue;
                        Cells.push_back({{"writers", W},
                                         {"readers", Rd},
                                         {"length", L},
                                         {"queue", Name},
                                         {"runs", Common.size()},
                                         {"common_bandwidth", SpreadJson(Common)}});
                    }
        Root["sweep"] = Cells;
    } else {
        Root["sweep"] = nullptr;
    }
    bool Passed = true;
    for (const auto& R : Runs) Passed = Passed && !R.Failed();
    Root["passed"] = Passed;
    return Root;
}

int BenchMain(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err, bool Progress) {
    const TParsed P = ParseOptions(Args);
    if (P.ExitCode != -1) {
        Out << P.Out;
        if (!P.Error.empty()) Err << P.Error << "\n";
        return P.ExitCode;
    }
    const TOptions& O = P.Options;
    std::vector<TRunRecord> Runs;
    std::vector<TPingPongRecord> PingPongs;
    int Code = 0;
    try {
        // As the window's program starts: the processor check and the
        // calibration, then the counter's frequency.
        if (ringbuffer::SpinTimeout.load() == 0) ringbuffer::StartupRingBufferModule();
        platform::QueryPerformanceFrequency(testbench::Frequency);
        if (O.Latency) TicksPerNs();  // measured now, not after the first run
        std::optional<TBusyThreads> Busy;
        if (O.Busy > 0) {
            Busy.emplace(O.Busy);
            Out << O.Busy << (O.Busy == 1 ? " busy thread runs" : " busy threads run") << " beside the runs\n";
        }
        auto Run = [&](const TOptions& C, std::vector<TRunRecord>& Into) {
            return C.Compare ? RunCompare(C, Out, Progress, Into) : RunOne(C, Out, Progress, Into);
        };
        if (O.PingPong > 0) {
            Code = RunPingPongs(O, Out, PingPongs);
        } else if (O.Sweep) {
            size_t Cells = O.Sweep->Writers.size() * O.Sweep->Readers.size() * O.Sweep->Lengths.size(), K = 0;
            for (int32_t W : O.Sweep->Writers)
                for (int32_t R : O.Sweep->Readers)
                    for (int32_t L : O.Sweep->Lengths) {
                        TOptions C = O;
                        C.Settings.WritersCount = W;
                        C.Settings.ReadersCount = R;
                        C.Settings.RingBufferLength = L;
                        Out << "\nSweep " << ++K << " of " << Cells << ": " << W << (W == 1 ? " writer, " : " writers, ")
                            << R << (R == 1 ? " reader, " : " readers, ") << "length " << Count(L) << "\n";
                        std::vector<TRunRecord> Cell;  // the compare table points into it
                        Code = std::max(Code, Run(C, Cell));
                        for (auto& Rec : Cell) Runs.push_back(std::move(Rec));
                    }
        } else {
            Code = Run(O, Runs);
        }
    } catch (...) {
        Out << std::flush;
        Err << "rbbench: " << platform::ExceptionMessage(std::current_exception()) << "\n";
        return 1;
    }
    if (!O.JsonPath.empty()) {
        std::ofstream File(O.JsonPath, std::ios::trunc);
        File << ToJson(O, Runs, PingPongs).dump(2) << "\n";
        if (!File) {
            Err << "rbbench: --json: cannot write " << O.JsonPath << "\n";
            return 1;
        }
    }
    return Code;
}

}  // namespace rbbench
