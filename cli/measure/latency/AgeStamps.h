#pragma once
// The writers' insert-start ticks, by writer and sequence number, for the
// values' ages (--latency, --rate and rbstall): made and zeroed before the
// run. Past a cap on the arrays' size only every Every-th sequence number (a
// power of two) is stamped and aged.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace rbbench {

// The writers' insert-start ticks.
class TAgeStamps {
public:
    static constexpr uint64_t DefaultCapBytes = uint64_t{256} << 20;

    // Zeroed (so touched) here, before the run.
    TAgeStamps(int32_t Writers, int64_t Links, uint64_t CapBytes = DefaultCapBytes);
    // The same in memory of the caller's (a mapping shared with other
    // processes): Storage(N) gives N zeroed values that outlive the stamps.
    TAgeStamps(int32_t Writers, int64_t Links, const std::function<uint64_t*(size_t N)>& Storage,
               uint64_t CapBytes = DefaultCapBytes);

    uint32_t Every() const noexcept { return uint32_t{1} << FShift; }
    // Whether sequence number Seq is stamped, and where.
    bool Stamped(uint32_t Seq) const noexcept { return (Seq & FMask) == 0; }
    uint64_t* Of(int32_t Writer) noexcept { return FStamps + static_cast<size_t>(Writer) * FPerWriter; }
    const uint64_t* Of(int32_t Writer) const noexcept { return FStamps + static_cast<size_t>(Writer) * FPerWriter; }
    size_t IndexOf(uint32_t Seq) const noexcept { return Seq >> FShift; }
    size_t PerWriter() const noexcept { return FPerWriter; }

private:
    // The sampling for Writers and Links under CapBytes; the stamps' count.
    size_t Shape(int32_t Writers, int64_t Links, uint64_t CapBytes);

    uint32_t FShift = 0, FMask = 0;
    size_t FPerWriter = 0;
    std::unique_ptr<uint64_t[]> FOwned;  // none in memory of the caller's
    uint64_t* FStamps = nullptr;
};

}  // namespace rbbench
