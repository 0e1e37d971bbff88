/*
 * Runs each combination of the grid's writers, readers, lengths, rates and batches as a plan of
 * its own. RunSweep gives every cell copied options and a fresh session, passes them to RunCompare
 * or RunOne, then folds the cell's records, reasons and output error back into the caller's
 * session. The highest exit code of the cells is returned.
 */
#include "cli/modes/Modes.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "cli/measure/freeze/FreezeReport.h"
#include "cli/measure/latency/LatencyReport.h"
#include "cli/measure/verify/VerifyReport.h"
#include "cli/report/Format.h"
#include "peers/Peers.h"

namespace rbbench {

// ---- the grid: every setting as a run of its own ---------------------------

int RunSweep(TSession& Session, std::vector<TRunRecord>& Runs) {
    const TOptions& O = Session.O;
    std::ostream& Out = Session.Out;
    int Code = 0;
    const size_t Cells = O.Sweep->Writers.size() * O.Sweep->Readers.size() * O.Sweep->Lengths.size() *
                         O.Sweep->Rates.size() * O.Sweep->Batches.size();
    size_t K = 0;
    for (int32_t W : O.Sweep->Writers)
        for (int32_t R : O.Sweep->Readers)
            for (int32_t L : O.Sweep->Lengths)
                for (double Offered : O.Sweep->Rates)
                for (int32_t B : O.Sweep->Batches) {
                    // This leaves only the batch loop; the outer loops come back to the same
                    // check, and Cut keeps a repeated reason once.
                    if (!Session.GoOn()) break;
                    TOptions C = O;
                    C.Settings.WritersCount = W;
                    C.Settings.ReadersCount = R;
                    C.Settings.RingBufferLength = L;
                    C.Settings.Batch = B;
                    C.Rate = Offered;
                    Out << "\nSweep " << Grouped(static_cast<int64_t>(++K)) << " of " << Grouped(static_cast<int64_t>(Cells))
                        << ": " << Grouped(W) << (W == 1 ? " writer, " : " writers, ") << Grouped(R)
                        << (R == 1 ? " reader, " : " readers, ") << "length " << Grouped(L)
                        << (Offered > 0 ? ", offered " + Rate(Offered) + " values/s per writer" : std::string())
                        << (B > 1 ? ", batch " + Grouped(B) : std::string()) << "\n";
                    // Cell refers to C, so C must outlive it. The empty outcome keeps one cell's
                    // failure from setting the exit code of the next.
                    TSession Cell{C, Out, Session.Err, Session.Progress, Session.Hook, {}};
                    std::vector<TRunRecord> CellRuns;  // the compare table points into it
                    Code = std::max(Code, C.Compare ? RunCompare(Cell, CellRuns) : RunOne(Cell, CellRuns));
                    for (auto& Rec : CellRuns) Runs.push_back(std::move(Rec));
                    // A queue that fails in several cells keeps the last reason.
                    for (const auto& [Queue, Why] : Cell.Outcome.Failed) Session.Outcome.Failed[Queue] = Why;
                    for (const auto& Why : Cell.Outcome.Unfinished) Session.Outcome.Cut(Why);
                    for (const auto& H : Cell.Outcome.Hung) Session.Outcome.Hung.push_back(H);
                    for (const auto& H : Cell.Outcome.Corrupt) Session.Outcome.Corrupt.push_back(H);
                    // The first errno is kept, as a later look at errno may find another value.
                    if (Cell.OutError >= 0 && Session.OutError < 0) Session.OutError = Cell.OutError;
                }
    return Code;
}

}  // namespace rbbench
