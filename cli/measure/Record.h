#pragma once
// A run's record: its figures as the run controller gives them (the threads'
// counts and times, the log) and each instrument's, filled after the run by
// the instruments' Collect (measure/<instrument>/) and read by the modes and
// the reports.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/measure/latency/Latency.h"
#include "cli/measure/rate/Rate.h"
#include "peers/PeerFit.h"
#include "peers/ValueCheck.h"

namespace rbbench {

struct TThreadFigures {
    int32_t Number = 0;
    int64_t MsgCount = 0, WaitCount = 0;  // WaitCount: full (writers) or empty (readers) attempts
    double Seconds = 0;                   // the thread's loop
    double Bandwidth = 0;                 // values per second, as the log line shows it
    int Cpu = -1;                         // the CPU its loop began on
    bool Pinned = false;                  // pinned there by --pin
    double CpuSeconds = 0;                // processor time its loop used (user and system)
    int64_t WaitCalls = 0, WaitMissed = 0, WaitSlept = 0;  // its waiting calls (--wait; peers::TWaitTally)
};

struct TFreezeFigures {
    uint64_t Delivered = 0;                  // freezes that began
    uint64_t WriterFreezes = 0, ReaderFreezes = 0;
    int64_t Stops = 0;                       // progress-stopping stretches (see TStallMonitor)
    double LongestStopMs = 0;                // the longest of them; 0 when none
};

struct TRunRecord {
    std::string Queue;
    bool KeepsWriterOrder = true;
    peers::Fit Fit;
    int Round = 1;
    std::vector<std::string> Log;  // the run's log lines, as the window writes them
    std::vector<TThreadFigures> Writers, Readers;
    int64_t TotalWritten = 0, TotalRead = 0;
    double Seconds = 0;                       // start flag to the last reader's result
    double CommonBandwidth = 0;               // "Common bandwith"
    double WritersBandwidth = 0, ReadersBandwidth = 0;  // the sums of each side's thread bandwidths
    std::optional<peers::TCheckReport> Check;  // with --verify
    std::optional<TFreezeFigures> Freeze;      // with --freeze
    bool Interrupted = false;                  // stopped early: the figures cover part of the run
    // Over processes: why the run was given up ("hung: no value moved for
    // 10 s"); its figures count nowhere. Empty when it ended.
    std::string Hung;
    // Over processes: a child's call found the queue's memory corrupt ("writer
    // 2's process found the queue's memory corrupt"); the run was given up
    // and its figures count nowhere. Empty when none did.
    std::string Corrupt;
    std::shared_ptr<const TLatencyFigures> Latency;  // with --latency
    std::shared_ptr<const TRateFigures> Rate;        // with --rate
    std::string Pin = "none";                  // --pin
    int32_t Length = 0;                        // the queue's length asked for
    int32_t Batch = 1;                         // values per call (--batch)
    const char* Bulk = "own";                  // the queue's batch calls: "own", or "loop" over single calls
    bool Wait = false;                         // --wait: the waiting calls
    double IdleSeconds = 0;                    // --idle-seconds

    // The processor time of the loops, in seconds: the writers', the readers'.
    double CpuSeconds(bool Writers) const {
        double S = 0;
        for (const auto& T : Writers ? this->Writers : Readers) S += T.CpuSeconds;
        return S;
    }

    // The check failed: a value lost, duplicated or invented, or out of its
    // writer's order at a queue that keeps writer order.
    bool Failed() const {
        return Check && (!Check->ExactlyOnce() || (KeepsWriterOrder && Check->OutOfOrder > 0));
    }
};

}  // namespace rbbench
