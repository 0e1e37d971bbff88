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
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cli/Options.h"
#include "cli/measure/placement/Placement.h"
#include "peers/Peers.h"
#include "platform/Affinity.h"
#include "platform/Clock.h"

namespace rbbench {

struct TPingPongResult {
    double NsPerRoundTrip = 0;
    int CpuOut = -1, CpuBack = -1;  // where the two threads ran
    int64_t Wrong = 0;              // values that came back other than sent
    bool Stopped = false;           // Stop said so before the N-th round trip: no figure
};

namespace pingpong {

// Spins until Try() succeeds, yielding every 1024 failed attempts; gives up
// (false) when Quit() says so at one of those.
template <class Try, class QuitTest>
inline bool Until(Try&& T, QuitTest&& Quit) {
    for (uint32_t Fails = 0; !T();)
        if ((++Fails & 1023) == 0) {
            if (Quit()) return false;
            platform::SwitchToThread();
        }
    return true;
}

// Round trips between two polls of the stop request.
inline constexpr int64_t StopPollRoundTrips = 1024;

// Pins the calling thread to Cpus' only entry, if any; its CPU after that.
int Place(const std::vector<int>& Cpus, std::string& Error);

}  // namespace pingpong

// One run: N round trips over two queues of type Q. Stop is polled every
// StopPollRoundTrips round trips; once it says so, both threads end and the
// result is marked Stopped.
template <class Q>
TPingPongResult PingPong(int64_t N, int32_t Length, const TPlacement& P,
                         const std::function<bool()>& Stop = nullptr) {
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
    // Set by the first thread when Stop said so; the other leaves its wait.
    std::atomic<bool> Quit{false};
    const auto Quitting = [&Quit] { return Quit.load(std::memory_order_relaxed); };
    std::thread Sender([&] {
        R.CpuOut = pingpong::Place(P.Writers, ErrorOut);
        WaitForGo();
        int64_t Wrong = 0;
        const auto Start = std::chrono::steady_clock::now();
        for (int64_t I = 1; I <= N; ++I) {
            if (I % pingpong::StopPollRoundTrips == 0 && Stop && Stop()) {
                Quit.store(true, std::memory_order_relaxed);
                break;
            }
            const auto V = static_cast<int32_t>(I);
            pingpong::Until([&] { return Out->Insert(V) != 0; }, Quitting);
            int32_t Got = 0;
            pingpong::Until([&] { return Back->Remove(Got) != 0; }, Quitting);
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
            if (!pingpong::Until([&] { return Out->Remove(V) != 0; }, Quitting)) break;
            if (!pingpong::Until([&] { return Back->Insert(V) != 0; }, Quitting)) break;
        }
    });
    while (Ready.load(std::memory_order_acquire) < 2) std::this_thread::yield();
    Go.store(true, std::memory_order_release);
    Sender.join();
    Echo.join();
    if (!ErrorOut.empty() || !ErrorBack.empty()) throw std::runtime_error("--pin: " + ErrorOut + ErrorBack);
    R.Stopped = Quit.load(std::memory_order_relaxed);
    R.NsPerRoundTrip = static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(Took).count()) /
                       static_cast<double>(N);
    return R;
}

struct TPingPongRecord {
    std::string Queue;
    int Round = 1;
    TPingPongResult Result;
};

// What ends the ping-pong runs early. GoOn: asked before each run (false:
// no further run); Stop: polled during a run (true: that run stops and is
// left out); Cut: told why runs of the plan did not run ("signal").
struct TPingPongControl {
    std::function<bool()> GoOn;
    std::function<bool()> Stop;
    std::function<void(const std::string&)> Cut;
};

// --pingpong: the queue of --queue, or with --compare every queue that can
// run the length with one writer, --repeat rounds (interleaved); a line per
// run, then a table of ns per round trip, median and min - max. Returns 1
// when a value came back other than it was sent.
int RunPingPongs(const TOptions& O, std::ostream& Out, std::vector<TPingPongRecord>& Records,
                 const TPingPongControl& Control = {});

// The warning before ping-pong runs on a process that may use one CPU.
std::string OneCpuWarning(int Cpu);

// {round_trips, length, runs [{queue, round, ns_per_round_trip, cpus}],
// summary [{queue, runs, ns_per_round_trip {median, min, max}}]}.
nlohmann::ordered_json PingPongJson(const TOptions& O, const std::vector<TPingPongRecord>& Records);

}  // namespace rbbench
