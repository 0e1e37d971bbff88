// Producers and consumers through one TkoRingBuffer: each producer inserts its
// own numbered values, retrying while the queue is full; the consumers remove
// until every producer is done and the queue is empty. At the end every value
// must have arrived exactly once, and each consumer must have seen each
// producer's values in the order they were inserted.
//
//   producer_consumer [producers consumers values-per-producer queue-length]
//
// Exit code 0 when all that holds, 1 when it does not, 2 on bad arguments.
#include <RingBuffer/RingBuffer.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <thread>
#include <vector>

namespace {

// A value carries its producer in the high 8 bits and its number (1, 2, ...)
// in the low 24.
constexpr int SequenceBits = 24;
constexpr int32_t Encode(int Producer, int32_t Number) { return (Producer << SequenceBits) | Number; }
constexpr int ProducerOf(int32_t Value) { return static_cast<uint32_t>(Value) >> SequenceBits; }
constexpr int32_t NumberOf(int32_t Value) { return Value & ((1 << SequenceBits) - 1); }

int Argument(int Argc, char** Argv, int Index, int Default, int Max) {
    if (Argc <= Index) return Default;
    char* End = nullptr;
    const long N = std::strtol(Argv[Index], &End, 10);
    if (*End != '\0' || N < 1 || N > Max) {
        std::fprintf(stderr, "producer_consumer: argument %d must be 1 to %d\n", Index, Max);
        std::exit(2);
    }
    return static_cast<int>(N);
}

}  // namespace

int main(int Argc, char** Argv) {
    const int Producers = Argument(Argc, Argv, 1, 2, 127);
    const int Consumers = Argument(Argc, Argv, 2, 2, 64);
    const int32_t PerProducer = Argument(Argc, Argv, 3, 100'000, (1 << SequenceBits) - 1);
    const int32_t Length = Argument(Argc, Argv, 4, 64, ringbuffer::MaxLength);

    ringbuffer::TkoRingBuffer Queue;
    try {
        Queue.Initialize(Length);  // raises on a bad length or when memory runs out
    } catch (const std::exception& E) {
        std::fprintf(stderr, "producer_consumer: %s\n", E.what());
        return 1;
    }

    std::atomic<int> ProducersLeft{Producers};
    std::vector<std::thread> Threads;
    for (int P = 1; P <= Producers; ++P)
        Threads.emplace_back([&, P] {
            for (int32_t N = 1; N <= PerProducer; ++N)
                while (Queue.Insert(Encode(P, N)) == 0) std::this_thread::yield();  // 0: full
            ProducersLeft.fetch_sub(1, std::memory_order_release);
        });

    // Per consumer: how many values of each producer it received, and whether
    // they came in order.
    std::vector<std::vector<int64_t>> Received(Consumers, std::vector<int64_t>(Producers + 1, 0));
    std::vector<int> OutOfOrder(Consumers, 0);
    for (int C = 0; C < Consumers; ++C)
        Threads.emplace_back([&, C] {
            std::vector<int32_t> Last(Producers + 1, 0);
            for (;;) {
                // Read before trying, so that an empty queue after the last
                // producer is done means nothing more can come.
                const bool Done = ProducersLeft.load(std::memory_order_acquire) == 0;
                int32_t Value = 0;
                if (Queue.Remove(Value) == 0) {  // 0: empty
                    if (Done) break;
                    std::this_thread::yield();
                    continue;
                }
                const int P = ProducerOf(Value);
                if (P < 1 || P > Producers || NumberOf(Value) <= Last[P]) {
                    ++OutOfOrder[C];
                    continue;
                }
                Last[P] = NumberOf(Value);
                ++Received[C][P];
            }
        });
    for (auto& T : Threads) T.join();

    // In order per consumer and no value invented, so the counts add up to
    // the values sent exactly when none was lost or duplicated.
    bool Good = Queue.Count() == 0;
    for (int P = 1; P <= Producers; ++P) {
        int64_t Total = 0;
        for (int C = 0; C < Consumers; ++C) Total += Received[C][P];
        Good = Good && Total == PerProducer;
    }
    for (int C = 0; C < Consumers; ++C) Good = Good && OutOfOrder[C] == 0;

    std::printf("%d producers, %d consumers, queue of %d: %lld values %s\n", Producers, Consumers, Length,
                static_cast<long long>(Producers) * PerProducer,
                Good ? "arrived exactly once and in order" : "did NOT arrive exactly once and in order");
    return Good ? 0 : 1;
}
