/*
 * Puts a run's check report into words and into JSON. Both functions first ask whether the record
 * holds a check at all, and both take the verdict from the record's Failed, not from the counts
 * they print.
 */
#include "cli/measure/verify/VerifyReport.h"

#include "cli/report/Format.h"

namespace rbbench {

std::vector<std::string> CheckLines(const TRunRecord& R) {
    std::vector<std::string> Lines;
    if (!R.Check) return Lines;
    const peers::TCheckReport& C = *R.Check;
    if (!R.Failed()) {
        std::string Line = "Verify: every value arrived exactly once (" + Grouped(C.Received) + " from " +
                           Grouped(static_cast<int64_t>(R.Writers.size())) + Plural(static_cast<int64_t>(R.Writers.size()), " writer", " writers") + ")";
        // A run can pass with values out of order: the count is then told as a trait of the queue,
        // named in the line, and not as a fault.
        if (C.OutOfOrder == 0)
            Line += ", each reader saw each writer's values in order;";
        else
            Line += "; " + Grouped(C.OutOfOrder) + " arrived after a later value of their writer (" + R.Queue +
                    " does not keep writer order);";
        Lines.push_back(Line);
        return Lines;
    }
    Lines.push_back("Verify FAILED: " + Grouped(C.Lost) + " lost, " + Grouped(C.Duplicated) + " duplicated, " +
                    Grouped(C.OutOfOrder) + " out of order, " + Grouped(C.Invented) + " invented;");
    for (const auto& D : C.Details) Lines.push_back("  " + D);
    return Lines;
}

nlohmann::ordered_json VerifyJson(const TRunRecord& R) {
    // nullptr converts to a JSON null, which tells a run without a check from one that failed.
    if (!R.Check) return nullptr;
    return {{"passed", !R.Failed()},
            {"received", R.Check->Received},
            {"lost", R.Check->Lost},
            {"duplicated", R.Check->Duplicated},
            {"out_of_order", R.Check->OutOfOrder},
            {"invented", R.Check->Invented},
            {"details", R.Check->Details}};
}

}  // namespace rbbench
