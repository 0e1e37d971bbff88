/*
 * Words a run's freeze figures for the log and puts them into a JSON node; the figures come from
 * the record, the line's threshold from the setting.
 */
#include "cli/measure/freeze/FreezeReport.h"

#include "cli/report/Format.h"

namespace rbbench {

std::string FreezeLine(const TRunRecord& R, const TFreezeSetting& F) {
    // R.Freeze must hold figures here: dereferencing an empty optional is undefined.
    const TFreezeFigures& Z = *R.Freeze;
    std::string Line = "Freeze: " + Grouped(static_cast<int64_t>(Z.Delivered)) + " delivered (" +
                       Grouped(static_cast<int64_t>(Z.WriterFreezes)) + " writers, " +
                       Grouped(static_cast<int64_t>(Z.ReaderFreezes)) + " readers); " + Grouped(Z.Stops) +
                       Plural(Z.Stops, " stretch", " stretches") + " over " + Fixed(F.MaxMs / 2, 1) +
                       " ms with no value removed while another thread of the frozen one's kind was running";
    if (Z.Stops > 0) Line += " (longest " + Fixed(Z.LongestStopMs, 1) + " ms)";
    return Line + ";";
}

nlohmann::ordered_json FreezeJson(const TRunRecord& R) {
    if (!R.Freeze) return nullptr;
    return {{"delivered", R.Freeze->Delivered},
            {"writer_freezes", R.Freeze->WriterFreezes},
            {"reader_freezes", R.Freeze->ReaderFreezes},
            {"stops", R.Freeze->Stops},
            {"longest_stop_ms", R.Freeze->LongestStopMs}};
}

}  // namespace rbbench
