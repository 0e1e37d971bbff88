/*
 * Turns the loops' processor times and waiting-call counts in a run's record into figures, and
 * shows them as a log line, as table cells and as a JSON node. CpuOf does the sums; the line, the
 * cells and the node each call it afresh on the record, so they rest on the same figures and
 * nothing is kept between calls. CpuHead and CpuCells share their column widths and must be given
 * the same Wait, or the cells no longer stand under their headings.
 */
#include "cli/measure/cpu/CpuReport.h"

#include "cli/report/Format.h"

namespace rbbench {

TCpuFigures CpuOf(const TRunRecord& R) {
    TCpuFigures F;
    F.WritersSeconds = R.CpuSeconds(true);
    F.ReadersSeconds = R.CpuSeconds(false);
    const double All = F.WritersSeconds + F.ReadersSeconds;
    // With no value removed, or no run time, the quotients keep their initial 0 instead of
    // dividing by zero. Loops that used 3 s for 2,000,000 values give 3 / 2 = 1.5 s per million;
    // over a run of 2 s their share is 1.5 processors.
    if (R.TotalRead > 0) F.PerMillion = All / (static_cast<double>(R.TotalRead) / 1e6);
    if (R.Seconds > 0) {
        F.Share = All / R.Seconds;
        F.ReadersShare = F.ReadersSeconds / R.Seconds;
    }
    for (const auto& T : R.Readers) {
        F.ReaderCalls += T.WaitCalls;
        F.ReaderMissed += T.WaitMissed;
        F.ReaderSlept += T.WaitSlept;
    }
    for (const auto& T : R.Writers) {
        F.WriterCalls += T.WaitCalls;
        F.WriterMissed += T.WaitMissed;
        F.WriterSlept += T.WaitSlept;
    }
    return F;
}

namespace {
// Share is a fraction: 0.032 becomes 3.2 %.
std::string Percent(double Share) { return Fixed(100 * Share, 1) + " %"; }
}  // namespace

std::string CpuLine(const TRunRecord& R) {
    const TCpuFigures F = CpuOf(R);
    std::string Line = "CPU: writers " + Fixed(F.WritersSeconds, 3) + " s, readers " + Fixed(F.ReadersSeconds, 3) +
                       " s; " + Fixed(F.PerMillion, 3) + " s per million values; " + Fixed(F.Share, 2) +
                       " processors over the run, readers " + Fixed(F.ReadersShare, 3);
    // The readers' sleeps are given as a share of their calls, the writers' as a plain count. The
    // missed calls are left to CpuJson.
    if (R.Wait)
        Line += "; readers' waiting calls " + Grouped(F.ReaderCalls) + ", slept " +
                Percent(F.ReadersSleptShare()) + "; writers' " + Grouped(F.WriterCalls) + ", slept " +
                Grouped(F.WriterSlept);
    return Line + ";";
}

std::string CpuHead(bool Wait) {
    return Pad("cpu s/M", 11) + Pad("cpu", 7) + Pad("rd cpu", 8) + Pad("rd cpu s", 10) + (Wait ? Pad("rd slept", 10) : "");
}

// Each column's median is taken on its own, so the cells of one row may come from different runs.
std::string CpuCells(const std::vector<const TRunRecord*>& Runs, bool Wait) {
    std::vector<double> PerMillion, Share, ReadersShare, ReadersSeconds, Slept;
    for (const auto* R : Runs) {
        const TCpuFigures F = CpuOf(*R);
        PerMillion.push_back(F.PerMillion);
        Share.push_back(F.Share);
        ReadersShare.push_back(F.ReadersShare);
        ReadersSeconds.push_back(F.ReadersSeconds);
        // A run whose readers made no waiting calls adds 0 here, not a division by zero.
        Slept.push_back(F.ReadersSleptShare());
    }
    return Pad(Fixed(SpreadOf(PerMillion).Median, 3), 11) + Pad(Fixed(SpreadOf(Share).Median, 2), 7) +
           Pad(Fixed(SpreadOf(ReadersShare).Median, 3), 8) + Pad(Fixed(SpreadOf(ReadersSeconds).Median, 3), 10) +
           (Wait ? Pad(Percent(SpreadOf(Slept).Median), 10) : "");
}

std::string CpuLegend(bool Wait, bool Processes) {
    std::string T =
        std::string("cpu s/M: processor seconds (user and system) of all loops per million values; cpu: of all "
                    "loops per second of run (1.00: one processor busy); rd cpu, rd cpu s: the readers' alone, "
                    "per second of run and in seconds; from getrusage(RUSAGE_THREAD) at each ") +
        (Processes ? "process's" : "thread's") + " loop's start and end; medians over the runs.\n";
    if (Wait)
        T += "rd slept: the readers' waiting calls that slept, of all they made (median): ours, a call that took "
             "longer than its spin before sleeping (4 x SpinTimeout, timed with the counter: the queue does not "
             "say whether it slept); the others, a call whose first try (their call that does not wait) found "
             "nothing.\n";
    return T;
}

nlohmann::ordered_json CpuJson(const TRunRecord& R) {
    using J = nlohmann::ordered_json;
    const TCpuFigures F = CpuOf(R);
    J Node = {{"writers_seconds", F.WritersSeconds},
              {"readers_seconds", F.ReadersSeconds},
              {"seconds_per_million_values", F.PerMillion},
              {"share", F.Share},
              {"readers_share", F.ReadersShare}};
    // Without --wait the node is null, which keeps a run that made no such calls apart from one
    // whose counts are 0. Both arms are of type J, as the conditional needs.
    Node["waits"] = R.Wait ? J{{"reader_calls", F.ReaderCalls},
                               {"reader_missed", F.ReaderMissed},
                               {"reader_slept", F.ReaderSlept},
                               {"reader_slept_share", F.ReadersSleptShare()},
                               {"writer_calls", F.WriterCalls},
                               {"writer_missed", F.WriterMissed},
                               {"writer_slept", F.WriterSlept}}
                           : J();
    Node["idle_seconds"] = R.IdleSeconds;
    return Node;
}

}  // namespace rbbench
