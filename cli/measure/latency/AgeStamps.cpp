/*
 * Works out how densely to stamp and provides the memory; both constructors call Shape first, as
 * it sets the shift and mask the lookups use.
 */
#include "cli/measure/latency/AgeStamps.h"

#include <algorithm>

namespace rbbench {

size_t TAgeStamps::Shape(int32_t Writers, int64_t Links, uint64_t CapBytes) {
    const uint64_t W = static_cast<uint64_t>(std::max(Writers, 1));
    const uint64_t L = static_cast<uint64_t>(std::max<int64_t>(Links, 1));
    while (FShift < 31 && W * ((L >> FShift) + 1) * sizeof(uint64_t) > CapBytes) ++FShift;
    // With FShift 3 the mask is 7: numbers 0, 8 and 16 are stamped.
    FMask = (uint32_t{1} << FShift) - 1;
    FPerWriter = static_cast<size_t>((L >> FShift) + 1);
    return static_cast<size_t>(W) * FPerWriter;
}

TAgeStamps::TAgeStamps(int32_t Writers, int64_t Links, uint64_t CapBytes) {
    // make_unique zeroes the array.
    FOwned = std::make_unique<uint64_t[]>(Shape(Writers, Links, CapBytes));
    FStamps = FOwned.get();
}

TAgeStamps::TAgeStamps(int32_t Writers, int64_t Links, const std::function<uint64_t*(size_t N)>& Storage,
                       uint64_t CapBytes) {
    FStamps = Storage(Shape(Writers, Links, CapBytes));
}

}  // namespace rbbench
