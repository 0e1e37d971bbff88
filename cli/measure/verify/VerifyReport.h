#pragma once
// --verify's report: the lines after a run's log and the run's JSON node.

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "cli/measure/Record.h"

namespace rbbench {

// What --verify says after a run's log: one line when the check passed; when
// it failed, the counts and then the first faults, one a line.
std::vector<std::string> CheckLines(const TRunRecord& R);

// {passed, received, lost, duplicated, out_of_order, invented, details};
// null without --verify.
nlohmann::ordered_json VerifyJson(const TRunRecord& R);

}  // namespace rbbench
