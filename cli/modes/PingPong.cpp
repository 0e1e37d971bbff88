/*
 * Measures round trips of one value between two threads or two processes, for one queue or for all
 * of them, and reports the time per trip. RunPingPongs picks the queues that can run, goes through
 * the rounds with every queue in each, and then prints a table of medians from the records it
 * collected. PingPongJson later builds the same summary from those records. Interrupted, hung and
 * failed runs leave no record, so both summaries rest on finished runs alone.
 */
#include "cli/modes/PingPong.h"

#include <algorithm>
#include <cstdio>

#include "cli/ProcessQueues.h"
#include "cli/report/Format.h"
#include "cli/run/Processes.h"
#include "platform/Text.h"

namespace rbbench {

namespace pingpong {

// An empty list leaves the thread unpinned and Error untouched; otherwise only the first CPU of
// the list is used. The CPU is read after the attempt to pin, so the result is where the thread
// was running and not merely where it was asked to be.
int Place(const std::vector<int>& Cpus, std::string& Error) {
    if (!Cpus.empty()) Error = platform::PinCurrentThread(Cpus.front());
    return platform::CurrentCpu();
}

}  // namespace pingpong


int RunPingPongs(const TOptions& O, std::ostream& Out, std::vector<TPingPongRecord>& Records,
                 const TPingPongControl& Control) {
    const int32_t Length = O.Settings.RingBufferLength;
    const std::vector<int> Cpus = platform::AllowedCpus();
    // Worked out once, so that every queue and round gets the same placement.
    const TPlacement Placed = PlacePair(O.Pin, Cpus);
    std::vector<std::string> Names, Refused;
    if (O.Processes) {
        for (const auto& Name : ProcessQueueNames())
            if (O.Compare || O.Queue == Name) Names.push_back(Name);
    } else {
        peers::ForEach([&](auto Tag) {
            using Q = typename decltype(Tag)::type;
            // Returns from the lambda only, so ForEach goes on to the next queue type.
            if (!O.Compare && O.Queue != Q::Name) return;
            // Asks for one writer, because each of the two queues carries values in one direction
            // and has a single sender.
            const peers::Fit F = Q::FitFor(Length, 1);
            if (F.Runs())
                Names.emplace_back(Q::Name);
            else
                Refused.push_back(std::string(Q::Name) + ": cannot run length " + Grouped(Length) + ": " + F.Note);
        });
    }
    std::vector<std::string> Failed;  // over processes: queues whose run could not start, with why
    Out << "Ping-pong: " << Grouped(O.PingPong) << " round trips of one value between two "
        << (O.Processes ? "processes" : "threads") << " over two queues of length "
        << Grouped(Length) << ", " << Grouped(O.Repeat) << (O.Repeat == 1 ? " round" : " rounds") << ", --pin " << PinName(O.Pin)
        << "\n";
    if (Cpus.size() == 1) Out << OneCpuWarning(Cpus.front()) << "\n";
    bool Wrong = false, Shared = false, Hung = false;
    for (int Round = 1; Round <= O.Repeat; ++Round)
        for (const auto& Name : Names) {
            // goto leaves both loops at once and still reaches the summary, so rounds finished
            // before a stop are reported. GoOn may be unset, which means no limit.
            if (Control.GoOn && !Control.GoOn()) goto Done;
            // Entries begin with the name and a colon, and rfind from position 0 tests only the
            // start. The colon matters: without it a failed "ours-split" would also match "ours"
            // and take that queue out.
            if (std::any_of(Failed.begin(), Failed.end(), [&](const std::string& F) { return F.rfind(Name + ":", 0) == 0; }))
                continue;
            TPingPongRecord R{Name, Round, {}};
            const std::string Head = "Round " + Grouped(Round) + " of " + Grouped(O.Repeat) + ", " + Name + ": ";
            if (O.Processes) {
                std::string Why;
                // Two ways to fail: an exception takes the queue out of all further rounds through
                // Failed, while a filled Why costs it only this round.
                try {
                    R.Result =
                        PingPongProcesses(Name, O.PingPong, Length, Placed, Control.Stop, O.WatchdogSeconds, Why);
                } catch (const std::exception& E) {
                    // That queue runs no further rounds; the others go on.
                    Out << Head << "could not run: " << E.what() << "\n" << std::flush;
                    Failed.push_back(Name + ": failed in round " + Grouped(Round) + ": " + E.what());
                    if (Control.Cut) Control.Cut("failed queue");
                    continue;
                }
                if (!Why.empty()) {
                    Out << Head << Why << "; its processes were killed; left out of the figures and the JSON\n"
                        << std::flush;
                    if (Control.Cut) Control.Cut("hung");
                    Hung = true;
                    continue;
                }
            } else {
                // Turns the name back into its type, since PingPong is a template over the queue;
                // R is filled through the captured reference.
                peers::WithName(Name, [&](auto Tag) {
                    using Q = typename decltype(Tag)::type;
                    R.Result = PingPong<Q>(O.PingPong, Length, Placed, Control.Stop);
                });
            }
            // Tested before the record is kept, so the time of a partial run cannot enter the
            // median.
            if (R.Result.Stopped) {
                Out << Head << "interrupted; left out of the figures and the JSON\n" << std::flush;
                if (Control.Cut) Control.Cut("signal");
                goto Done;
            }
            Out << Head << Fixed(R.Result.NsPerRoundTrip, 1) << " ns per round trip (CPUs " << R.Result.CpuOut << " and "
                << R.Result.CpuBack << ")";
            if (R.Result.Wrong > 0) Out << "; " << Grouped(R.Result.Wrong) << " values came back wrong";
            Out << "\n" << std::flush;
            // Only counts when more CPUs were allowed: with a single one sharing is unavoidable
            // and the warning at the start has already said so.
            Shared = Shared || (R.Result.CpuOut == R.Result.CpuBack && Cpus.size() > 1);
            Wrong = Wrong || R.Result.Wrong > 0;
            // Comes last because the lines above still read R. A run with wrong values is kept
            // too; it shows in its line and in the exit status.
            Records.push_back(std::move(R));
        }
Done:
    // A table only of rows: none when no run finished (interrupted in the first).
    if (!Records.empty())
        Out << "\n" << Pad("queue", 13, false) << Pad("ns/round trip", 14) << Pad("min - max", 20) << "\n";
    else if (!Refused.empty() || !Failed.empty())
        Out << "\n";
    // Goes by Names and not by Records, so rows keep the order in which the queues were listed;
    // queues without a finished run get no row.
    for (const auto& Name : Names) {
        std::vector<double> V;
        for (const auto& R : Records)
            if (R.Queue == Name) V.push_back(R.Result.NsPerRoundTrip);
        if (V.empty()) continue;
        const TSpread S = SpreadOf(V);
        Out << Pad(Name, 13, false) << Pad(Fixed(S.Median, 1), 14) << Pad(Fixed(S.Min, 1) + " - " + Fixed(S.Max, 1), 20)
            << "\n";
    }
    for (const auto& R : Refused) Out << R << "\n";
    for (const auto& F : Failed) Out << F << "\n";
    if (Shared)
        Out << "Some runs had both " << (O.Processes ? "processes" : "threads")
            << " on one CPU (the scheduler's choice): those measure mostly the failed "
               "calls before each yield; --pin split keeps them apart.\n";
    // Queues refused for their length and an interrupt do not by themselves make the status 1.
    return Wrong || Hung || !Failed.empty() ? 1 : 0;
}

std::string OneCpuWarning(int Cpu) {
    return "Warning: this process may use one CPU (" + std::to_string(Cpu) +
           "), so both threads share it: a round trip then measures mostly the failed calls before each yield, "
           "not the queue. Give it two CPUs.";
}

// Names are gathered from the records in order of first appearance, so each has at least one value
// when SpreadOf is called and queues without a finished run are absent. The records alone decide
// what is listed; O only supplies the settings.
nlohmann::ordered_json PingPongJson(const TOptions& O, const std::vector<TPingPongRecord>& Records) {
    using J = nlohmann::ordered_json;
    J Runs = J::array(), Summary = J::array();
    std::vector<std::string> Names;
    for (const auto& R : Records) {
        Runs.push_back({{"queue", R.Queue},
                        {"round", R.Round},
                        {"ns_per_round_trip", R.Result.NsPerRoundTrip},
                        {"cpus", {R.Result.CpuOut, R.Result.CpuBack}},
                        {"wrong", R.Result.Wrong}});
        if (std::find(Names.begin(), Names.end(), R.Queue) == Names.end()) Names.push_back(R.Queue);
    }
    for (const auto& Name : Names) {
        std::vector<double> V;
        for (const auto& R : Records)
            if (R.Queue == Name) V.push_back(R.Result.NsPerRoundTrip);
        const TSpread S = SpreadOf(V);
        Summary.push_back({{"queue", Name},
                           {"runs", V.size()},
                           {"ns_per_round_trip", {{"median", S.Median}, {"min", S.Min}, {"max", S.Max}}}});
    }
    return {{"round_trips", O.PingPong}, {"length", O.Settings.RingBufferLength}, {"runs", Runs}, {"summary", Summary}};
}

}  // namespace rbbench
