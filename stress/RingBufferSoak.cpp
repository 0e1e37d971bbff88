/*
 * Soaks the ring buffer with threads of one process, optionally while an injector freezes them.
 * Writers insert values that carry their own number and a sequence number, and readers check each
 * one as it arrives: known, not seen before, in order. The main thread releases all threads
 * together, then polls for time limits, stop requests and progress until the readers have drained
 * the queue. Only after joining them does it add up the readers' findings and search the arrival
 * maps for values lost or never sent.
 */
#include "stress/RingBufferSoak.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "RingBuffer/RingBuffer.h"

namespace rbstress {

namespace {

using Clock = std::chrono::steady_clock;
using lockfree::ReadTimeStampCounter;

constexpr size_t MaxErrorsKept = 10;
// With MinFreezes, a writer goes on to at most this many times its share.
constexpr uint64_t OvertimeFactor = 16;

// Bits needed for the numbers 0..Writers-1: 1 writer needs 0, 2 need 1, and 5 need 3.
int WriterBits(int Writers) { return Writers <= 1 ? 0 : std::bit_width(static_cast<unsigned>(Writers - 1)); }

// Value = writer in the high WriterBits bits, sequence number in the rest.
struct Tagging {
    // Three writers take 2 bits, which leaves SeqBits 30 and a mask of 0x3FFFFFFF. One writer
    // leaves all 32, which the methods treat apart because shifting a 32-bit number by 32 is
    // undefined.
    int SeqBits;
    uint32_t SeqMask;
    explicit Tagging(int Writers)
        : SeqBits(32 - WriterBits(Writers)),
          SeqMask(SeqBits == 32 ? 0xFFFFFFFFu : (uint32_t{1} << SeqBits) - 1) {}
    // Writer 2 with sequence number 5 and SeqBits 30 becomes 0x80000005, a negative int32_t. Seq
    // must not exceed SeqMask, or it would run into the writer's bits.
    int32_t Encode(int Writer, uint64_t Seq) const {
        const uint32_t High = SeqBits == 32 ? 0 : static_cast<uint32_t>(Writer) << SeqBits;
        return static_cast<int32_t>(High | static_cast<uint32_t>(Seq));
    }
    // Goes through unsigned so that zeros are shifted in. The result can be a number no writer
    // has, such as 3 with three writers.
    int WriterOf(int32_t V) const { return SeqBits == 32 ? 0 : static_cast<int>(static_cast<uint32_t>(V) >> SeqBits); }
    uint64_t SeqOf(int32_t V) const { return static_cast<uint32_t>(V) & SeqMask; }
};

// One bit per value of a writer: set when the value arrives.
class ArrivalMap {
public:
    // Rounds up so that index Bits itself still fits: 63 gives one word, 64 gives two. The
    // trailing () starts the words at zero.
    explicit ArrivalMap(uint64_t Bits) : FWords((Bits + 64) / 64), FBits(new std::atomic<uint64_t>[FWords]()) {}
    // Marks Index; returns false when it was marked already.
    bool Mark(uint64_t Index) {
        const uint64_t Bit = uint64_t{1} << (Index % 64);
        // One atomic step, so of two readers that bring the same value exactly one gets true.
        return (FBits[Index / 64].fetch_or(Bit, std::memory_order_relaxed) & Bit) == 0;
    }
    // The indexes From..To (inclusive) whose mark is Marked, in order: how
    // many, and the first Keep of them in First. A word at a time.
    uint64_t Find(uint64_t From, uint64_t To, bool Marked, size_t Keep, std::vector<uint64_t>& First) const {
        uint64_t Count = 0;
        for (uint64_t Word = From / 64; From <= To && Word <= To / 64; ++Word) {
            uint64_t Bits = FBits[Word].load(std::memory_order_relaxed);
            if (!Marked) Bits = ~Bits;
            if (Word == From / 64) Bits &= ~uint64_t{0} << (From % 64);
            if (Word == To / 64 && To % 64 != 63) Bits &= (uint64_t{1} << (To % 64 + 1)) - 1;
            Count += static_cast<uint64_t>(std::popcount(Bits));
            // Clears the lowest set bit each time round. Keep limits the list alone, as the count
            // was taken above.
            for (; Bits != 0 && First.size() < Keep; Bits &= Bits - 1)
                First.push_back(Word * 64 + static_cast<uint64_t>(std::countr_zero(Bits)));
        }
        return Count;
    }

private:
    uint64_t FWords;
    std::unique_ptr<std::atomic<uint64_t>[]> FBits;
};

// The alignment keeps two readers' counters off one cache line. Moved is atomic because the main
// thread reads it during the run; the other fields are plain and are read after the join.
struct alignas(64) ReaderState {
    std::atomic<uint64_t> Moved{0};
    uint64_t LongestStall = 0;
    uint64_t OutOfOrder = 0, Duplicates = 0, Invented = 0;
    std::vector<uint64_t> Highest;  // per writer, the highest sequence number received
    std::vector<std::string> Errors;
};

struct alignas(64) WriterState {
    uint64_t Sent = 0;
};

void RaiseMax(std::atomic<uint64_t>& Max, uint64_t Value) {
    uint64_t Seen = Max.load(std::memory_order_relaxed);
    // A failed exchange loads the current maximum into Seen, so the loop ends once this value is
    // stored or no longer the larger.
    while (Value > Seen && !Max.compare_exchange_weak(Seen, Value, std::memory_order_relaxed)) {
    }
}

}  // namespace

// 4,294,967,295 for one writer and 1,073,741,823 for three.
uint64_t MaxValuesPerWriter(int Writers) { return Tagging(Writers).SeqMask; }

SoakResult RunSoak(const SoakConfig& C) {
    if (C.Writers < 1 || C.Readers < 1 || C.Length < 1)
        throw std::invalid_argument("RunSoak: need at least one writer, one reader and Length >= 1");
    const Tagging Tags(C.Writers);
    std::vector<uint64_t> Share(C.Writers), Cap(C.Writers);
    for (int W = 0; W < C.Writers; ++W) {
        // The first writers take the remainder: 10 values for 3 writers are 4, 3 and 3.
        Share[W] = C.Values / C.Writers + (static_cast<uint64_t>(W) < C.Values % C.Writers ? 1 : 0);
        Cap[W] = C.MinFreezes > 0 ? std::min<uint64_t>(Share[W] * OvertimeFactor, Tags.SeqMask) : Share[W];
        // Thrown before any thread exists, since leaving with unjoined threads would end the
        // program.
        if (Share[W] > Tags.SeqMask) {
            std::ostringstream Os;
            Os << "RunSoak: " << Share[W] << " values per writer do not fit the " << Tags.SeqBits
               << " bits left by " << C.Writers << " writers (at most " << Tags.SeqMask << ")";
            throw std::invalid_argument(Os.str());
        }
    }

    ringbuffer::TkoRingBuffer Q;
    Q.Initialize(C.Length);
    FreezeInjector Injector(C.Freezes);
    FreezeInjector* const Freezer = C.Freeze ? &Injector : nullptr;

    std::vector<std::unique_ptr<ArrivalMap>> Arrived;
    // One more than Cap, because sequence numbers run from 1 to Cap.
    for (int W = 0; W < C.Writers; ++W) Arrived.push_back(std::make_unique<ArrivalMap>(Cap[W] + 1));
    std::vector<ReaderState> Readers(C.Readers);
    std::vector<WriterState> Writers(C.Writers);
    std::atomic<int> Started{0}, WritersDone{0}, ReadersDone{0};
    std::atomic<bool> Go{false}, Stop{false};
    std::atomic<uint64_t> LastRemoval{0}, LongestStall{0};

    std::vector<std::thread> Threads;
    for (int W = 0; W < C.Writers; ++W)
        Threads.emplace_back([&, W] {
            FreezeInjector::Registration Registered(Freezer);
            Started.fetch_add(1);
            while (!Go.load()) std::this_thread::yield();
            uint64_t Seq = 1;
            for (; Seq <= Cap[W]; ++Seq) {
                // Past its share a writer goes on just while freezes are still short of
                // MinFreezes. A share of 100 ends at 1600 at the latest.
                if (Seq > Share[W] && (Freezer == nullptr || Freezer->FreezesInjected() >= C.MinFreezes)) break;
                if (Stop.load(std::memory_order_relaxed)) break;
                while (Q.Insert(Tags.Encode(W, Seq)) == 0) std::this_thread::yield();
            }
            // However the loop ends, Seq is the first number not sent. It is stored ahead of
            // WritersDone and read after the join.
            Writers[W].Sent = Seq - 1;
            WritersDone.fetch_add(1);
        });
    for (int R = 0; R < C.Readers; ++R)
        Threads.emplace_back([&, R] {
            FreezeInjector::Registration Registered(Freezer);
            ReaderState& Me = Readers[R];
            // Order is judged per reader and writer, because arrivals at different readers cannot
            // be ordered against each other.
            std::vector<uint64_t> Last(C.Writers, 0);
            Me.Highest.assign(C.Writers, 0);
            auto Report = [&Me](const std::string& What) {
                if (Me.Errors.size() < MaxErrorsKept) Me.Errors.push_back(What);
            };
            Started.fetch_add(1);
            while (!Go.load()) std::this_thread::yield();
            for (;;) {
                int32_t V;
                if (Q.Remove(V) > 0) {
                    const uint64_t Now = ReadTimeStampCounter();
                    // The time since the last removal by any reader. Another reader with a later
                    // stamp may have got in first: 1000 after 1040 wraps, reads as -40 when
                    // signed, and is ignored below.
                    const uint64_t Stall = Now - LastRemoval.exchange(Now, std::memory_order_relaxed);
                    if (static_cast<int64_t>(Stall) > 0 && Stall > Me.LongestStall) {
                        Me.LongestStall = Stall;
                        // Reached only when this reader beats its own record, which keeps most
                        // removals away from the shared maximum.
                        RaiseMax(LongestStall, Stall);
                    }
                    Me.Moved.fetch_add(1, std::memory_order_relaxed);
                    const int W = Tags.WriterOf(V);
                    const uint64_t Seq = Tags.SeqOf(V);
                    // Must come before Arrived and Last are indexed with W.
                    if (W >= C.Writers || Seq == 0 || Seq > Cap[W]) {
                        ++Me.Invented;
                        Report("reader " + std::to_string(R) + ": invented value " + std::to_string(V));
                        continue;
                    }
                    if (!Arrived[W]->Mark(Seq)) {
                        ++Me.Duplicates;
                        Report("writer " + std::to_string(W) + " value " + std::to_string(Seq) + " arrived twice");
                    }
                    // A value that reaches the same reader twice counts here as well as under
                    // Duplicates.
                    if (Seq <= Last[W]) {
                        ++Me.OutOfOrder;
                        Report("reader " + std::to_string(R) + ": writer " + std::to_string(W) + " value " +
                               std::to_string(Seq) + " after " + std::to_string(Last[W]));
                    }
                    Last[W] = Seq;
                    Me.Highest[W] = std::max(Me.Highest[W], Seq);
                    continue;
                }
                // The order matters. With Count read first, a writer could insert and finish
                // between the two tests, and the value would be left behind.
                if (WritersDone.load() == C.Writers && Q.Count() == 0) break;
                std::this_thread::yield();
            }
            ReadersDone.fetch_add(1);
        });

    while (Started.load() < C.Writers + C.Readers) std::this_thread::yield();
    // The threads registered before they raised Started, so the injector begins with all of them
    // known.
    if (Freezer) Injector.Start();
    const auto T0 = Clock::now();
    const uint64_t Tsc0 = ReadTimeStampCounter();
    LastRemoval.store(Tsc0);
    Go.store(true);

    auto Moved = [&] {
        uint64_t Sum = 0;
        for (const auto& R : Readers) Sum += R.Moved.load(std::memory_order_relaxed);
        return Sum;
    };
    auto Elapsed = [&] { return std::chrono::duration<double>(Clock::now() - T0).count(); };
    double NextProgress = C.ProgressSeconds;
    bool Stopped = false;
    while (ReadersDone.load() < C.Readers) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const double Now = Elapsed();
        // Sets Stop but not Stopped, which is how CutShort tells the time limit from a request.
        if (C.MaxSeconds > 0 && Now > C.MaxSeconds && !Stop.load()) Stop.store(true);
        // Once all writers are done there is nothing left to stop, and a request no longer marks
        // the run as stopped.
        if (!Stopped && WritersDone.load() < C.Writers && C.StopRequested && C.StopRequested()) {
            Stopped = true;
            Stop.store(true);
            if (C.OnStopping) C.OnStopping();
        }
        if (C.OnProgress && Now >= NextProgress) {
            C.OnProgress({Moved(), Injector.FreezesInjected(), LongestStall.load(), Now});
            NextProgress += C.ProgressSeconds;
        }
    }
    for (auto& T : Threads) T.join();
    const uint64_t Tsc1 = ReadTimeStampCounter();
    Injector.Stop();

    SoakResult Out;
    Out.Seconds = Elapsed();
    Out.Stopped = Stopped;
    Out.CutShort = Stop.load() && !Stopped;
    Out.ValuesMoved = Moved();
    Out.Freezes = Injector.FreezesInjected();
    Out.FrozenMicros = Injector.FrozenMicrosSent();
    Out.TscTicksPerSecond = Out.Seconds > 0 ? static_cast<double>(Tsc1 - Tsc0) / Out.Seconds : 0;
    Out.LongestStallTicks = LongestStall.load();
    Out.SpinTimeout = ringbuffer::SpinTimeout.load();
    if (Out.TscTicksPerSecond > 0) {
        Out.LongestStallMs = static_cast<double>(Out.LongestStallTicks) * 1000 / Out.TscTicksPerSecond;
        Out.TwiceSpinTimeoutMs = 2.0 * Out.SpinTimeout * 1000 / Out.TscTicksPerSecond;
    }
    for (const auto& R : Readers) {
        Out.Duplicates += R.Duplicates;
        Out.OutOfOrder += R.OutOfOrder;
        Out.Invented += R.Invented;
        for (const auto& E : R.Errors)
            if (Out.Errors.size() < MaxErrorsKept) Out.Errors.push_back(E);
    }
    for (int W = 0; W < C.Writers; ++W) {
        Out.ValuesSent += Writers[W].Sent;
        std::vector<uint64_t> First;
        // The room left in Errors: with 4 texts kept it is 6. The min keeps the unsigned
        // difference from wrapping.
        const size_t Keep = MaxErrorsKept - std::min(MaxErrorsKept, Out.Errors.size());
        Out.Lost += Arrived[W]->Find(1, Writers[W].Sent, false, Keep, First);
        for (const uint64_t Seq : First)
            Out.Errors.push_back("writer " + std::to_string(W) + " value " + std::to_string(Seq) + " lost");
        First.clear();
        // Beyond the values sent, only up to the highest one received.
        uint64_t Highest = 0;
        for (const auto& R : Readers) Highest = std::max(Highest, R.Highest[W]);
        const size_t KeepMore = MaxErrorsKept - std::min(MaxErrorsKept, Out.Errors.size());
        // These numbers lay within Cap, so the readers let them pass; only Sent shows that they
        // were not written. If Highest is not above Sent, the range is empty and adds 0.
        Out.Invented += Arrived[W]->Find(Writers[W].Sent + 1, std::min(Cap[W], Highest), true, KeepMore, First);
        for (const uint64_t Seq : First)
            Out.Errors.push_back("writer " + std::to_string(W) + " value " + std::to_string(Seq) +
                                 " arrived but was never sent");
    }
    return Out;
}

}  // namespace rbstress
