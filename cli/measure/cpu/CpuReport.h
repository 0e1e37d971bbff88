#pragma once
// The processor time of a run's loops and its waiting calls (--wait): each
// thread's (or process's) loop reads its own processor time, user and
// system (getrusage(RUSAGE_THREAD); a process's loop runs on its only
// thread), as it begins and as it ends (run/Probes.h, run/Processes_*.cpp),
// and its waiting calls count themselves (peers/Waiting.h). Here: the
// figures made of them, a run's line, the table's columns and the JSON node.

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "cli/measure/Record.h"

namespace rbbench {

struct TCpuFigures {
    double WritersSeconds = 0, ReadersSeconds = 0;  // processor seconds of the loops
    double PerMillion = 0;      // all loops' processor seconds per million values removed (0 when none)
    double Share = 0;           // all loops' processor seconds per second of run (1: one processor busy)
    double ReadersShare = 0;    // the readers' alone
    int64_t ReaderCalls = 0, ReaderMissed = 0, ReaderSlept = 0;  // the readers' waiting calls
    int64_t WriterCalls = 0, WriterMissed = 0, WriterSlept = 0;  // the writers'
    double ReadersSleptShare() const { return ReaderCalls > 0 ? double(ReaderSlept) / double(ReaderCalls) : 0; }
};

TCpuFigures CpuOf(const TRunRecord& R);

// "CPU: writers 0.412 s, readers 0.101 s; 1.71 s per million values, 1.53 processors; readers' waits: 12,345
// calls, 3.2 % slept"
std::string CpuLine(const TRunRecord& R);

// The --compare table's columns (Head) and a queue's cells over its runs
// (medians), and the legend under the table.
std::string CpuHead(bool Wait);
std::string CpuCells(const std::vector<const TRunRecord*>& Runs, bool Wait);
std::string CpuLegend(bool Wait, bool Processes);

// A run's "cpu" node.
nlohmann::ordered_json CpuJson(const TRunRecord& R);

}  // namespace rbbench
