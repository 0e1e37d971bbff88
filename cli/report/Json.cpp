/*
 * Builds the one JSON document that describes a benchmark session: machine, build and options
 * first, then the queues, each run, and figures per queue. ToJson fills Root from top to bottom,
 * and ordered_json keeps the keys in the order they are first set. The queues section also
 * collects the names in Order, which the later sections walk. Summarise then reduces the runs of
 * one queue to spreads and merged histograms, once per grid cell and queue under a sweep and
 * otherwise once per queue. The outcome closes the document, telling how the session ended.
 */
#include "cli/report/Json.h"

#include <fstream>
#include <thread>

#include "RingBuffer/RingBuffer.h"
#include "cli/BuildInfo.h"
#include "cli/ProcessQueues.h"
#include "cli/clock/Clock.h"
#include "cli/measure/cpu/CpuReport.h"
#include "cli/measure/freeze/FreezeReport.h"
#include "cli/measure/latency/LatencyReport.h"
#include "cli/measure/rate/RateReport.h"
#include "cli/measure/verify/VerifyReport.h"
#include "cli/report/Format.h"
#include "peers/Peers.h"
#include "platform/Affinity.h"
#include "platform/MachineInfo.h"

namespace rbbench {

namespace {

// Clang defines __GNUC__ as well, so it has to be tested first; the other order would report it as
// GCC.
std::string Compiler() {
#if defined(__clang__)
    return std::string("Clang ") + __clang_version__;
#elif defined(__GNUC__)
    return std::string("GCC ") + __VERSION__;
#else
    return "unknown";
#endif
}

}  // namespace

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
        // The nanoseconds are the ticks divided by the counter's rate: 3,000 ticks at 3 per ns
        // give 1,000. Without a positive rate the value is null, which avoids a division by zero.
        Root["spin_timeout"] = {{"ticks", Cal.SpinTimeout},
                                {"ns", C.TicksPerNs > 0 ? J(Cal.SpinTimeout / C.TicksPerNs) : J()},
                                {"insert_ticks", Cal.InsertTicks},
                                {"floor_ticks", Cal.FloorTicks}};
    }
    Root["build"] = {{"compiler", Compiler()},
                     {"type", RB_BUILD_TYPE},
                     {"flags", RB_BUILD_FLAGS},
                     {"sanitizer", RB_BUILD_SANITIZER}};
    // A null here means that the option is off or does not apply, such as the queue name under
    // --compare or the watchdog without processes. With a sweep, writers, readers, length and
    // batch are still those of O.Settings; the grid stands under sweep, where a rate list of just
    // 0 becomes null.
    Root["options"] = {{"writers", S.WritersCount},
                       {"readers", S.ReadersCount},
                       {"length", S.RingBufferLength},
                       {"links", S.LinksPerWriter},
                       {"batch", S.Batch},
                       {"repeat", O.Repeat},
                       {"verify", O.Verify},
                       {"queue", O.Compare ? J() : J(O.Queue)},
                       {"compare", O.Compare},
                       {"freeze", O.Freeze ? J{{"rate", O.Freeze->Rate}, {"max_ms", O.Freeze->MaxMs}} : J()},
                       {"pin", PinName(O.Pin)},
                       {"latency", O.Latency},
                       {"pingpong", O.PingPong > 0 ? J(O.PingPong) : J()},
                       {"busy", O.Busy},
                       {"settle_ms", O.SettleMs},
                       {"sweep", O.Sweep ? J{{"writers", O.Sweep->Writers},
                                             {"readers", O.Sweep->Readers},
                                             {"length", O.Sweep->Lengths},
                                             {"rate", O.Sweep->Rates == std::vector<double>{0.0} ? J() : J(O.Sweep->Rates)},
                                             {"batch", O.Sweep->Batches}}
                                         : J()},
                       {"rate", O.Rate > 0 ? J(O.Rate) : J()},
                       {"freeze_who", FreezeWhoName(O.FreezeWho)},
                       {"processes", O.Processes},
                       {"watchdog_s", O.Processes ? J(O.WatchdogSeconds) : J()},
                       {"wait", O.Wait},
                       {"idle_seconds", O.IdleSeconds}};
    Root["machine"]["allowed_cpus"] = platform::AllowedCpus();
    {
        // The 1, 5 and 15 minute load averages as the file is written (the
        // runs' own threads count in them).
        std::ifstream Load("/proc/loadavg");
        double L1 = 0, L5 = 0, L15 = 0;
        // All three reads must succeed; a missing or unreadable file gives null. Three bare
        // numbers in braces make an array, where pairs that start with a string make an object.
        Root["machine"]["load_average"] = Load >> L1 >> L5 >> L15 ? J{L1, L5, L15} : J();
    }
    J Queues = J::array();
    // Names in listing order, including queues that have no run; the sweep and the summary both
    // follow it.
    std::vector<std::string> Order;
    // The queues across processes keep writer order and take any length; one
    // may hold fewer (posixmq: the system's cap), as its runs say.
    const auto ProcessFit = [](int32_t Length) { return peers::Fit::ExactAt(Length); };
    if (O.Processes) {
        for (const auto& Name : ProcessQueueNames()) {
            if (!O.Compare && O.Queue != Name) continue;
            // What the queue holds, as its first run made it.
            peers::Fit F = ProcessFit(S.RingBufferLength);
            // The first record of this queue at the set length wins over the assumed exact fit;
            // with no such record the assumption stands.
            for (const auto& R : Runs)
                if (R.Queue == Name && R.Length == S.RingBufferLength) {
                    F = R.Fit;
                    break;
                }
            // For the failed key, count comes before at because at throws for a name that did not
            // fail.
            Queues.push_back({{"name", Name},
                              {"fit", O.Sweep ? J() : J(peers::KindName(F.What))},
                              {"holds", O.Sweep ? J() : J(F.Holds)},
                              {"note", O.Sweep ? J() : J(F.Note)},
                              {"keeps_writer_order", true},
                              {"bulk", ProcessQueueBulk(Name)},
                              {"failed", Outcome.Failed.count(Name) > 0 ? J(Outcome.Failed.at(Name)) : J()}});
            Order.push_back(Name);
        }
    } else {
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
                              {"bulk", peers::BulkName<Q>()},
                              {"failed", Outcome.Failed.count(Q::Name) > 0 ? J(Outcome.Failed.at(Q::Name)) : J()}});
            Order.emplace_back(Q::Name);
        });
    }
    Root["queues"] = Queues;

    J RunsJson = J::array();
    for (const auto& R : Runs) {
        // WaitName sets the key of the wait counter, so one helper writes full_count for writers
        // and empty_count for readers.
        auto Threads = [](const std::vector<TThreadFigures>& T, const char* WaitName) {
            J A = J::array();
            for (const auto& F : T)
                A.push_back({{"number", F.Number},
                             {"count", F.MsgCount},
                             {WaitName, F.WaitCount},
                             {"seconds", F.Seconds},
                             {"bandwidth", F.Bandwidth},
                             {"cpu", F.Cpu},
                             {"pinned", F.Pinned},
                             {"cpu_seconds", F.CpuSeconds}});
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
        Run["verify"] = VerifyJson(R);
        Run["freeze"] = FreezeJson(R);
        Run["length"] = R.Length;
        Run["batch"] = R.Batch;
        Run["bulk"] = R.Bulk;
        Run["pin"] = R.Pin;
        // Latency and rate are optional in the record; a run that did not measure them gets null
        // rather than a missing key, so each run has the same keys.
        Run["latency"] = R.Latency ? LatencyJson(*R.Latency) : J();
        Run["offered_load"] = R.Rate ? RateJson(*R.Rate) : J();
        Run["wait"] = R.Wait;
        Run["cpu"] = CpuJson(R);
        Run["log"] = R.Log;
        RunsJson.push_back(std::move(Run));
    }
    Root["runs"] = RunsJson;

    // Per queue over a set of runs of one setting: the bandwidths' spreads
    // and the latency histograms merged (ages sampled at one rate).
    const auto Summarise = [](const std::string& Name, const std::vector<TRunRecord>& Of, J& Into) {
        // The three lists grow together, so Common being empty speaks for all of them.
        std::vector<double> Common, Writers, Readers;
        std::vector<TRunRecord> Mine;
        for (const auto& R : Of)
            if (R.Queue == Name) {
                Common.push_back(R.CommonBandwidth);
                Writers.push_back(R.WritersBandwidth);
                Readers.push_back(R.ReadersBandwidth);
                if (R.Latency || R.Rate) Mine.push_back(R);
            }
        Into["runs"] = Common.size();
        // SpreadOf gives zeros for an empty list, which would read as measured figures, so null is
        // written instead.
        Into["common_bandwidth"] = Common.empty() ? J() : SpreadJson(Common);
        Into["writers_bandwidth"] = Common.empty() ? J() : SpreadJson(Writers);
        Into["readers_bandwidth"] = Common.empty() ? J() : SpreadJson(Readers);
        Into["latency"] = nullptr;
        // Mine holds one queue only. Each merged entry overwrites the one before, and with nothing
        // merged the null set above stays.
        for (const auto& L : MergeLatency(Mine)) Into["latency"] = LatencyJson(L.Figures);
        Into["offered_load"] = nullptr;
        for (const auto& Q : MergeRate(Mine)) Into["offered_load"] = RateJson(Q.Figures);
        return Common.empty() ? 0.0 : SpreadOf(Common).Median;
    };
    // Setting the key now fixes its place ahead of pingpong and sweep; the value comes later, or
    // stays null under a sweep.
    Root["summary"] = nullptr;
    Root["pingpong"] = O.PingPong > 0 ? PingPongJson(O, PingPongs) : J();
    Root["sweep"] = nullptr;
    if (O.Sweep) {
        // Every setting's figures stay with that setting: per setting of the
        // grid and queue, the queue's fit there and its runs' figures.
        J Cells = J::array();
        for (int32_t W : O.Sweep->Writers)
            for (int32_t Rd : O.Sweep->Readers)
                for (int32_t L : O.Sweep->Lengths)
                    for (double Offered : O.Sweep->Rates)
                    for (int32_t B : O.Sweep->Batches) {
                    std::vector<TRunRecord> CellRuns;
                    // A record finds its cell by its settings: the writer and reader counts are
                    // the lengths of its per-thread lists, so two writer entries match W = 2, and
                    // a run without rate figures counts as rate 0.
                    for (const auto& R : Runs)
                        if (static_cast<int32_t>(R.Writers.size()) == W && static_cast<int32_t>(R.Readers.size()) == Rd &&
                            R.Length == L && (R.Rate ? R.Rate->Offered : 0.0) == Offered && R.Batch == B)
                            CellRuns.push_back(R);
                    // Each queue gets a cell even without runs there; its run count is then 0 and
                    // its spreads are null.
                    for (const auto& Name : Order) {
                        J Cell = {{"writers", W}, {"readers", Rd}, {"length", L},
                                  {"rate", Offered > 0 ? J(Offered) : J()}, {"batch", B}, {"queue", Name}};
                        const auto PutFit = [&](const peers::Fit& F) {
                            Cell["fit"] = peers::KindName(F.What);
                            Cell["holds"] = F.Holds;
                            Cell["note"] = F.Note;
                        };
                        if (O.Processes) {
                            peers::Fit F = ProcessFit(L);
                            for (const auto& R : CellRuns)
                                if (R.Queue == Name) {
                                    F = R.Fit;
                                    break;
                                }
                            PutFit(F);
                        }
                        else
                            peers::WithName(Name, [&](auto Tag) {
                                using Q = typename decltype(Tag)::type;
                                // Here the fit is worked out from the cell's own length and
                                // writers, so it is known even when the cell did not run.
                                PutFit(Q::FitFor(L, W));
                            });
                        Summarise(Name, CellRuns, Cell);
                        Cells.push_back(std::move(Cell));
                    }
                }
        Root["sweep"] = Cells;
    } else {
        J Summary = J::array();
        // Stays 0 until the row of ours is reached, so the ratio is null for queues placed before
        // it in Order. If ours has a median of 20 million and a later queue 10 million, their
        // ratios are 1 and 0.5.
        double OursMedian = 0;
        for (const auto& Name : Order) {
            J Row = {{"queue", Name}};
            const double Median = Summarise(Name, Runs, Row);
            // Unlike a sweep cell, a queue without runs gets no row.
            if (Row["runs"] == 0) continue;
            if (Name == "ours") OursMedian = Median;
            Row["ratio_to_ours"] = OursMedian > 0 ? J(Median / OursMedian) : J();
            // The key order of schema 1: ratio_to_ours before latency.
            J Latency = Row["latency"];
            // ordered_json leaves an existing key in place when it is assigned, so it is erased
            // and set again to land at the end; the copy is taken before the erase destroys it.
            Row.erase("latency");
            Row["latency"] = Latency;
            Summary.push_back(std::move(Row));
        }
        Root["summary"] = Summary;
    }
    // Judges the recorded runs only, and is true when there are none. RunOne leaves hung and
    // corrupt runs out of the records; they show in finished and the lists below.
    bool Passed = true;
    for (const auto& R : Runs) Passed = Passed && !R.Failed();
    Root["passed"] = Passed;
    Root["interrupted"] = Outcome.Interrupted;
    Root["finished"] = Outcome.Unfinished.empty();
    Root["unfinished_because"] = Outcome.Unfinished;
    // The parameter hides the records of the same name outside. Both lists hold THung, so one
    // helper serves them.
    const auto Given = [](const std::vector<TOutcome::THung>& Runs) {
        J A = J::array();
        for (const auto& H : Runs) A.push_back({{"queue", H.Queue}, {"round", H.Round}, {"why", H.Why}});
        return A;
    };
    Root["hung"] = Given(Outcome.Hung);
    Root["corrupt"] = Given(Outcome.Corrupt);
    return Root;
}

}  // namespace rbbench
