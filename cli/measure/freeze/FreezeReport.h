#pragma once
// --freeze's report: the line after a run's log and the run's JSON node.

#include <nlohmann/json.hpp>

#include <string>

#include "cli/Options.h"
#include "cli/measure/Record.h"

namespace rbbench {

// "Freeze: N delivered (W writers, R readers); S stretches over ... ;"
std::string FreezeLine(const TRunRecord& R, const TFreezeSetting& F);

// {delivered, writer_freezes, reader_freezes, stops, longest_stop_ms}; null
// without --freeze.
nlohmann::ordered_json FreezeJson(const TRunRecord& R);

}  // namespace rbbench
