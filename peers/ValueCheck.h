#pragma once
// Values that carry their writer, and the check that every value arrived
// exactly once and that each reader saw each writer's values in order.
//
// Coding: writer w (0-based, of W writers) sends its sequence numbers 1..N as
// (w << SeqBits) | seq in a 32-bit value. The writer's identity takes the
// high IdBits = bit width of W - 1 bits (0 for one writer, 7 for 128), the
// sequence number the remaining SeqBits; sequence number 0 is never sent, so
// no value is 0. N must fit SeqBits: at most 2^SeqBits - 1 (33,554,431 for
// 128 writers, more than 100,000,000 for up to 32 writers).
//
// Checking: every reader keeps a TReaderCheck of its own, plain counters with
// no sharing: per writer the number of its values received, the sum of their
// sequence numbers and the sum of their squares (mod 2^64), the highest
// sequence number so far, and the arrivals below it (out of order). Combine
// adds the readers' tallies after the run and compares each writer's count
// and sums with those of 1..N: a single loss or duplicate is named with its
// value; losses and duplicates that cancel in the count still show in the
// sums. Lost and Duplicated are what the count and the sums prove: exact when
// each writer has one kind of fault, lower bounds otherwise.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace peers {

class TValueCode {
public:
    // The code for Writers (1..) writers of Links (1..) values each; nothing
    // when Links does not fit the bits the writers leave.
    static std::optional<TValueCode> For(int32_t Writers, int64_t Links) {
        if (Writers < 1 || Links < 1) return std::nullopt;
        const TValueCode Code(Writers);
        if (Links > Code.MaxLinks()) return std::nullopt;
        return Code;
    }

    // The most values per writer that so many writers leave room for.
    static int64_t MaxLinksFor(int32_t Writers) { return TValueCode(Writers < 1 ? 1 : Writers).MaxLinks(); }

    int IdBits() const noexcept { return 32 - FSeqBits; }
    int SeqBits() const noexcept { return FSeqBits; }
    int64_t MaxLinks() const noexcept { return (int64_t{1} << FSeqBits) - 1; }

    // Writer's identity in place; a writer ORs its sequence numbers into it.
    uint32_t Base(int32_t Writer) const noexcept {
        return static_cast<uint32_t>(static_cast<uint64_t>(static_cast<uint32_t>(Writer)) << FSeqBits);
    }
    int32_t Encode(int32_t Writer, int32_t Seq) const noexcept {
        return static_cast<int32_t>(Base(Writer) | static_cast<uint32_t>(Seq));
    }
    uint32_t WriterOf(int32_t Value) const noexcept {
        return static_cast<uint32_t>(static_cast<uint64_t>(static_cast<uint32_t>(Value)) >> FSeqBits);
    }
    uint32_t SeqOf(int32_t Value) const noexcept { return static_cast<uint32_t>(Value) & FSeqMask; }

private:
    explicit TValueCode(int32_t Writers) {
        int IdBits = 0;
        while ((int64_t{1} << IdBits) < Writers) ++IdBits;
        FSeqBits = 32 - IdBits;
        FSeqMask = static_cast<uint32_t>((uint64_t{1} << FSeqBits) - 1);
    }

    int FSeqBits = 32;
    uint32_t FSeqMask = 0xFFFFFFFFu;
};

// One writer's values as one reader received them.
struct TWriterTally {
    int64_t Count = 0;          // values received
    uint64_t Sum = 0;           // of their sequence numbers
    uint64_t SumOfSquares = 0;  // of their sequence numbers, mod 2^64
    uint32_t Latest = 0;        // the highest sequence number received
    int64_t OutOfOrder = 0;     // arrivals below Latest
};

// A fault as a reader saw it, kept for the report (the first few only).
struct TCheckNote {
    bool Invented = false;  // a value no writer sends; otherwise out of order
    int32_t Value = 0;
    uint32_t Writer = 0, Seq = 0, After = 0;  // out of order: Seq arrived after After
};

// One reader's check: Receive every removed value. Not shared.
class TReaderCheck {
public:
    static constexpr int MaxNotes = 4;

    TReaderCheck(const TValueCode& Code, int32_t Writers, int64_t Links)
        : FCode(Code), FWriters(static_cast<uint32_t>(Writers)), FLinks(static_cast<uint64_t>(Links)),
          FTallies(static_cast<size_t>(Writers)) {}
    // A check rebuilt from its parts, as a reader in another process left
    // them (Tallies: one per writer).
    TReaderCheck(const TValueCode& Code, int32_t Writers, int64_t Links, std::vector<TWriterTally> Tallies,
                 int64_t Invented, std::vector<TCheckNote> Notes)
        : FCode(Code), FWriters(static_cast<uint32_t>(Writers)), FLinks(static_cast<uint64_t>(Links)),
          FTallies(std::move(Tallies)), FInvented(Invented), FNotes(std::move(Notes)) {
        FTallies.resize(static_cast<size_t>(Writers));
        if (FNotes.size() > MaxNotes) FNotes.resize(MaxNotes);
    }

    void Receive(int32_t Value) noexcept {
        const uint32_t W = FCode.WriterOf(Value), Seq = FCode.SeqOf(Value);
        if (W >= FWriters || Seq == 0 || Seq > FLinks) {
            ++FInvented;
            Note({true, Value, W, Seq, 0});
            return;
        }
        TWriterTally& T = FTallies[W];
        ++T.Count;
        T.Sum += Seq;
        T.SumOfSquares += static_cast<uint64_t>(Seq) * Seq;
        if (Seq < T.Latest) {
            ++T.OutOfOrder;
            Note({false, Value, W, Seq, T.Latest});
        } else {
            T.Latest = Seq;
        }
    }

    const std::vector<TWriterTally>& Tallies() const noexcept { return FTallies; }
    int64_t Invented() const noexcept { return FInvented; }
    const std::vector<TCheckNote>& Notes() const noexcept { return FNotes; }

private:
    void Note(const TCheckNote& N) {
        // Allocates once, at the first fault, when the run has failed already.
        if (FNotes.size() < MaxNotes) FNotes.push_back(N);
    }

    TValueCode FCode;
    uint32_t FWriters;
    uint64_t FLinks;
    std::vector<TWriterTally> FTallies;
    int64_t FInvented = 0;
    std::vector<TCheckNote> FNotes;
};

// The verdict over all readers of a run.
struct TCheckReport {
    int64_t Received = 0;    // values of some writer that arrived
    int64_t Lost = 0;        // values that never arrived (see the file's head)
    int64_t Duplicated = 0;  // arrivals beyond the first of a value
    int64_t OutOfOrder = 0;  // arrivals at a reader after a later value of the same writer
    int64_t Invented = 0;    // values no writer sent
    std::vector<std::string> Details;  // the first faults, one line each

    bool ExactlyOnce() const noexcept { return Lost == 0 && Duplicated == 0 && Invented == 0; }
};

namespace detail {

// Sum and sum of squares of 1..N, mod 2^64: N(N+1)/2 and N(N+1)(2N+1)/6,
// each division done first on the factor it divides exactly, so the products
// may wrap (32-bit targets have no 128-bit integer).
inline void SumsUpTo(uint64_t N, uint64_t& Sum, uint64_t& Squares) {
    uint64_t A = N, B = N + 1, C = 2 * N + 1;
    (A % 2 == 0 ? A : B) /= 2;
    Sum = A * B;
    (A % 3 == 0 ? A : B % 3 == 0 ? B : C) /= 3;
    Squares = A * B * C;
}

// The value X in 1..N whose square is Sq (mod 2^64), if Delta == X.
inline bool IsSingle(int64_t Delta, uint64_t DeltaSquares, uint64_t N) {
    return Delta >= 1 && static_cast<uint64_t>(Delta) <= N &&
           static_cast<uint64_t>(Delta) * static_cast<uint64_t>(Delta) == DeltaSquares;
}

}  // namespace detail

// Adds up the readers' checks. Writers are named 1..W in the details, as the
// threads are numbered; readers likewise.
inline TCheckReport Combine(int32_t Writers, int64_t Links, const std::vector<const TReaderCheck*>& Readers) {
    TCheckReport R;
    constexpr size_t MaxDetails = 8;
    auto Detail = [&](std::string Line) {
        if (R.Details.size() < MaxDetails) R.Details.push_back(std::move(Line));
    };
    const uint64_t N = static_cast<uint64_t>(Links);
    uint64_t ExpectedSum, ExpectedSquares;
    detail::SumsUpTo(N, ExpectedSum, ExpectedSquares);

    for (int32_t W = 0; W < Writers; ++W) {
        int64_t Count = 0;
        uint64_t Sum = 0, Squares = 0;
        for (const TReaderCheck* C : Readers) {
            const TWriterTally& T = C->Tallies()[static_cast<size_t>(W)];
            Count += T.Count;
            Sum += T.Sum;
            Squares += T.SumOfSquares;
        }
        R.Received += Count;
        const std::string Who = "writer " + std::to_string(W + 1) + ": ";
        const int64_t Extra = Count - static_cast<int64_t>(N);
        // Missing (or extra) sum, as a signed difference mod 2^64.
        const auto SumGap = static_cast<int64_t>(ExpectedSum - Sum);
        const uint64_t SquaresGap = ExpectedSquares - Squares;
        if (Extra == 0 && SumGap == 0 && SquaresGap == 0) continue;
        if (Extra == -1 && detail::IsSingle(SumGap, SquaresGap, N)) {
            R.Lost += 1;
            Detail(Who + "value " + std::to_string(SumGap) + " lost");
        } else if (Extra == 1 && detail::IsSingle(-SumGap, 0 - SquaresGap, N)) {
            R.Duplicated += 1;
            Detail(Who + "value " + std::to_string(-SumGap) + " arrived twice");
        } else if (Extra < -1 && SumGap > 0) {
            R.Lost += -Extra;
            Detail(Who + std::to_string(-Extra) + " values lost");
        } else if (Extra > 1 && SumGap < 0) {
            R.Duplicated += Extra;
            Detail(Who + std::to_string(Extra) + " values arrived more than once");
        } else {
            // Losses and duplicates together, at least one of each: the count
            // tells only their difference (the fewest that give it).
            const int64_t Lost = Extra >= 0 ? 1 : 1 - Extra, Duplicated = Lost + Extra;
            R.Lost += Lost;
            R.Duplicated += Duplicated;
            std::string Line = Who + std::to_string(Count) + " of " + std::to_string(N) +
                               " values arrived; their sums show values lost and others duplicated";
            // One of each: the sums name both.
            if (Extra == 0 && SumGap != 0) {
                // Duplicate D and lost L: D - L = -SumGap, D^2 - L^2 = -SquaresGap.
                const auto Diff = -SumGap;
                const auto SqDiff = static_cast<int64_t>(0 - SquaresGap);
                if (SqDiff % Diff == 0) {
                    const int64_t Both = SqDiff / Diff;  // D + L
                    const int64_t D = (Both + Diff) / 2, L = (Both - Diff) / 2;
                    if ((Both + Diff) % 2 == 0 && D >= 1 && L >= 1 && static_cast<uint64_t>(D) <= N &&
                        static_cast<uint64_t>(L) <= N)
                        Line = Who + "value " + std::to_string(L) + " lost and value " + std::to_string(D) +
                               " arrived twice";
                }
            }
            Detail(Line);
        }
    }
    for (size_t Reader = 0; Reader < Readers.size(); ++Reader) {
        const TReaderCheck& C = *Readers[Reader];
        R.Invented += C.Invented();
        for (const TWriterTally& T : C.Tallies()) R.OutOfOrder += T.OutOfOrder;
        for (const TCheckNote& Note : C.Notes()) {
            const std::string Who = "reader " + std::to_string(Reader + 1) + ": ";
            if (Note.Invented)
                Detail(Who + "value " + std::to_string(Note.Value) + " that no writer sent");
            else
                Detail(Who + "writer " + std::to_string(Note.Writer + 1) + " value " + std::to_string(Note.Seq) +
                       " after " + std::to_string(Note.After));
        }
    }
    return R;
}

}  // namespace peers
