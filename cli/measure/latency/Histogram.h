#pragma once
// THistogram: a log-linear histogram of non-negative integers (time-stamp
// counter ticks), in the manner of HdrHistogram. Values below 2^SubBits go
// into a bucket each; above, every power of two is cut into 2^(SubBits-1)
// buckets of equal width, so a bucket is at most 1/2^(SubBits-1) of its lower
// bound wide (1/64, 1.6 %). Values from 2^MaxBits on share the top bucket;
// Max keeps the true largest.
//
// Record is a few instructions on a fixed array: no allocation, lock or
// system call, so a thread can record in its timing loop. Made (and its array
// zeroed) before the loop; merged after.

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <limits>

namespace rbbench {

class THistogram {
public:
    static constexpr int SubBits = 7;
    static constexpr int MaxBits = 44;  // 2^44 ticks: over an hour at 4 GHz
    static constexpr uint64_t Half = uint64_t{1} << (SubBits - 1);
    static constexpr size_t Buckets = static_cast<size_t>((MaxBits - SubBits + 1) * Half + Half);

    // The bucket of V.
    static constexpr size_t IndexOf(uint64_t V) noexcept {
        if (V >= (uint64_t{1} << MaxBits)) return Buckets - 1;
        const int Top = std::bit_width(V) - 1;  // -1 for 0
        if (Top < SubBits) return static_cast<size_t>(V);
        const int Shift = Top - SubBits + 1;
        return static_cast<size_t>(static_cast<uint64_t>(Shift) * Half + (V >> Shift));
    }
    // The smallest and the largest value of bucket I.
    static constexpr uint64_t LowestOf(size_t I) noexcept {
        if (I < 2 * Half) return I;
        const uint64_t Shift = I / Half - 1;
        return (I - Shift * Half) << Shift;
    }
    static constexpr uint64_t HighestOf(size_t I) noexcept {
        if (I + 1 >= Buckets) return std::numeric_limits<uint64_t>::max();
        return LowestOf(I + 1) - 1;
    }

    void Record(uint64_t V) noexcept {
        ++FCounts[IndexOf(V)];
        ++FCount;
        FMin = std::min(FMin, V);
        FMax = std::max(FMax, V);
        FSum += V;
    }

    void Merge(const THistogram& Other) noexcept {
        for (size_t I = 0; I < Buckets; ++I) FCounts[I] += Other.FCounts[I];
        FCount += Other.FCount;
        FMin = std::min(FMin, Other.FMin);
        FMax = std::max(FMax, Other.FMax);
        FSum += Other.FSum;
    }

    uint64_t Samples() const noexcept { return FCount; }  // the values recorded
    uint64_t Min() const noexcept { return FCount == 0 ? 0 : FMin; }
    uint64_t Max() const noexcept { return FMax; }
    double Mean() const noexcept { return FCount == 0 ? 0 : static_cast<double>(FSum) / static_cast<double>(FCount); }
    uint64_t CountAt(size_t I) const noexcept { return FCounts[I]; }

    // The rank (1..Samples) of the value at or below which Percent per cent
    // of Samples values lie: ceil(Percent / 100 * Samples), in integers.
    // Percent is taken to 1/10,000 of a per cent (99.999 is 999,990 parts per
    // million), so that 99.9 % of 1,000 is rank 999 and not, through a
    // rounding of the product in floating point, 1,000. 0 when Samples is 0.
    static constexpr uint64_t RankOf(double Percent, uint64_t Samples) noexcept {
        if (Samples == 0) return 0;
        constexpr uint64_t Whole = 1'000'000;
        const double Clamped = Percent < 0 ? 0 : Percent > 100 ? 100 : Percent;
        const auto Parts = static_cast<uint64_t>(Clamped * 10'000 + 0.5);  // parts per million
        // Samples * Parts / Whole rounded up, without overflow: Samples = Q * Whole + R.
        const uint64_t Q = Samples / Whole, R = Samples % Whole;
        const uint64_t Rank = Q * Parts + (R * Parts + Whole - 1) / Whole;
        return std::clamp<uint64_t>(Rank, 1, Samples);
    }

    // The value at or below which Percent per cent of the values lie: the
    // highest value of the bucket that holds the value of rank
    // RankOf(Percent, Samples()), but never above Max; 0 when empty.
    uint64_t Percentile(double Percent) const noexcept {
        if (FCount == 0) return 0;
        const uint64_t Rank = RankOf(Percent, FCount);
        uint64_t Seen = 0;
        for (size_t I = 0; I < Buckets; ++I) {
            Seen += FCounts[I];
            if (Seen >= Rank) return std::min(HighestOf(I), FMax);
        }
        return FMax;
    }

private:
    std::array<uint64_t, Buckets> FCounts{};
    uint64_t FCount = 0;
    uint64_t FMin = std::numeric_limits<uint64_t>::max();
    uint64_t FMax = 0;
    uint64_t FSum = 0;
};

}  // namespace rbbench
