#include "cli/FreezeRun.h"

#include <stdexcept>

namespace rbbench {

// Placeholder until the freeze injector (stress/) is part of the build:
// ParseOptions refuses --freeze, so no run gets here.
struct TFreezeRun::TImpl {};

TFreezeRun::TFreezeRun(const TFreezeSetting&, int32_t, int32_t, uint64_t) {
    throw std::logic_error("--freeze is not built in");
}
TFreezeRun::~TFreezeRun() = default;
void TFreezeRun::Start() {}
void TFreezeRun::Stop() {}
void TFreezeRun::Counts(uint64_t& W, uint64_t& R) const { W = R = 0; }
void TFreezeRun::LoopBegins(bool) {}
void TFreezeRun::LoopEnded(bool) {}

}  // namespace rbbench
