#pragma once
// --pingpong N: the round-trip time of one value between two threads over two
// queues of one type. The first thread inserts 1..N into the first queue and
// after each waits for it to come back through the second; the second thread
// sends back what it removes. The threads spin on a full or empty queue
// (yielding every so often, so that two threads on one CPU still go on), and
// are placed as --pin says (the first on the writers' side).

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cli/Options.h"
#include "cli/Placement.h"
#include "peers/Peers.h"
#include "platform/Affinity.h"
#include "platform/Clock.h"

namespace rbbench {

struct TPingPongResult {
    double NsPerRoundTrip = 0;
    int CpuOut = -1, CpuBack = -1;  // where the two threads ran
    int64_t Wrong = 0;              // values that came back other than sent
};

namespace pingpong {

// Spins until Try() succeeds, yielding every 1024 failed attempts.
template <class Try>
inline void Until(Try&& T) {
    for (uint32_t Fails = 0; !T();)
        if ((++Fails & 1023) == 0) platform::SwitchToThread();
}

// Pins the calling thread to Cpus' only entry, if any; its CPU after that.
int Place(const std::vector<int>& Cpus, std::string& Error);

}  // namespace pingpong

template <class Q>
TPingPongResult PingPong(int64_t N, int32_t Length, const TPlacement& P) {
    auto Out = peers::Make<Q>(Length, 1);
    auto Back = peers::Make<Q>(Length, 1);
    TPingPongResult R;
    std::atomic<int> Ready{0};
    std::atomic<bool> Go{false};
    std::string ErrorOut, ErrorBack;
    auto WaitForGo = [&] {
        Ready.fetch_add(1, std::memory_order_acq_rel);
        while (!Go.load(std::memory_order_acquire)) std::this_thread::yield();
    };
    std::chrono::steady_clock::duration Took{};
    std::thread Sender([&] {
        R.CpuOut = pingpong::Place(P.Writers, ErrorOut);
        WaitForGo();
        int64_t Wrong = 0;
        const auto Start = std::chrono::steady_clock::now();
        for (int64_t I = 1; I <= N; ++I) {
            const auto V = static_cast<int32_t>(I);
            pingpong::Until([&] { return Out->Insert(V) != 0; });
            int32_t Got = 0;
            pingpong::Until([&] { return Back->Remove(Got) != 0; });
            Wrong += Got != V;
        }
        Took = std::chrono::steady_clock::now() - Start;
        R.Wrong = Wrong;
    });
    std::thread Echo([&] {
        R.CpuBack = pingpong::Place(P.Readers, ErrorBack);
        WaitForGo();
        for (int64_t I = 1; I <= N; ++I) {
            int32_t V = 0;
            pingpong::Until([&] { return Out->Remove(V) != 0; });
            pingpong::Until([&] { return Back->Insert(V) != 0; });
        }
    });
    while (Ready.load(std::memory_order_acquire) < 2) std::this_thread::yield();
    Go.store(true, std::memory_order_release);
    Sender.join();
    Echo.join();
    if (!ErrorOut.empty() || !ErrorBack.empty()) throw std::runtime_error("--pin: " + ErrorOut + ErrorBack);
    R.NsPerRoundTrip = static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(Took).count()) /
                       static_cast<double>(N);
    return R;
}

struct TPingPongRecord {
    std::string Queue;
    int Round = 1;
    TPingPongResult Result;
};

// --pingpong: the queue of --queue, or with --compare every queue that can
// run the length with one writer, --repeat rounds (interleaved); a line per
// run, then a table of ns per round trip, median and min - max. Returns 1
// when a value came back other than it was sent.
int RunPingPongs(const TOptions& O, std::ostream& Out, std::vector<TPingPongRecord>& Records);

// {round_trips, length, runs [{queue, round, ns_per_round_trip, cpus}],
// summary [{queue, runs, ns_per_round_trip {median, min, max}}]}.
nlohmann::ordered_json PingPongJson(const TOptions& O, const std::vector<TPingPongRecord>& Records);

}  // namespace rbbench
