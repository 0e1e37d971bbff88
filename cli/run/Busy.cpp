/*
 * Runs threads that spin on integer arithmetic over their own locals from construction until the
 * destructor raises the stop flag and joins them.
 */
#include "cli/run/Busy.h"

namespace rbbench {

TBusyThreads::TBusyThreads(int Threads) {
    FThreads.reserve(static_cast<size_t>(Threads));
    for (int K = 0; K < Threads; ++K)
        FThreads.emplace_back([this, K] {
            uint64_t X = static_cast<uint64_t>(K) + 1, Rounds = 0;
            while (!FStop.load(std::memory_order_relaxed)) {
                // The flag is read once per 100'000 steps, so a stop waits for the current block
                // to end.
                for (int I = 0; I < 100'000; ++I) X = X * 6364136223846793005u + 1442695040888963407u;
                ++Rounds;
            }
            // X published so that the work is not optimised away.
            FRounds.fetch_add(Rounds + (X == 0 ? 1 : 0), std::memory_order_relaxed);
        });
}

TBusyThreads::~TBusyThreads() {
    FStop.store(true, std::memory_order_relaxed);
    for (auto& T : FThreads) T.join();
}

}  // namespace rbbench
