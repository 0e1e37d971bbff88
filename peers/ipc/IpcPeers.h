#pragma once
// Queues between processes, as people build them, behind one call shape, for
// a runner that picks one by name (--queue NAME), ours first. Linux only.
//
//   peers::ipc::ForEach([&](auto Tag) { using Q = typename decltype(Tag)::type; ... });
//   bool Known = peers::ipc::WithName("posixmq", [&](auto Tag) { ... });
//
// Every queue type Q here has:
//   static constexpr const char* Name;   // the --queue name
//   static constexpr const char* Note;   // one line: what it is, its limits
//   static Q Create(const std::string& Segment, int32_t Length);  // makes it; throws std::runtime_error
//                                                                  // naming Segment and the reason
//   static Q Open(const std::string& Segment);   // attaches (in another process, or after fork); throws likewise
//   static void Unlink(const std::string& Segment) noexcept;  // removes every system object Create made;
//                                                             // no error if absent
//   bool TryPush(int32_t V) noexcept;   // false when full (or Corrupt for ours)
//   bool TryPop(int32_t& V) noexcept;   // false when empty
//   int32_t Capacity() const noexcept;  // what Create actually got (posixmq may be capped)
//   move-only; the destructor detaches, never unlinks.
// A false also covers a queue that cannot be used any more (ours: a corrupt
// segment; robustmutex: a mutex left unrecoverable; posixmq: a failed system
// call). Ours also has
//   bool Corrupt() const noexcept;      // a call found the segment corrupt
//   int32_t InsertMany(const int32_t* Values, int32_t N) noexcept;  // its own batch calls, in
//   int32_t RemoveMany(int32_t* Values, int32_t Max) noexcept;      // TkoRingBuffer's shape
// which FoundCorrupt asks of any queue (false for those without it), so that
// a runner can tell corrupt from full or empty. A moved-from handle may only
// be destroyed or assigned to.
//
// Segment names follow TkoSharedRingBuffer's rule (1 to 200 letters, digits,
// '.', '_' and '-', not starting with '.'); Create and Open refuse any other,
// Unlink ignores it. Each queue keeps its system objects under its own name,
// so the same Segment can serve every queue at once:
//   ours         /dev/shm/<Segment>
//   posixmq      the message queue /posixmq.<Segment>
//   boostipc     /dev/shm/boostipc.<Segment>
//   robustmutex  /dev/shm/robustmutex.<Segment>
//   vyukovshm    /dev/shm/vyukovshm.<Segment>
// Create makes them owner-only (0600) and fails when the name exists.
//
// What each does when a process using it is killed (SIGKILL) or stopped
// (SIGSTOP, a debugger) in the middle of a call:
//   ours         survives both: a stopped or dead side is taken over after
//                one timed wait; a killed writer loses at most the value of
//                its unfinished call, a killed reader at most the one it had
//                taken but not returned.
//   posixmq      survives both: the kernel does each send and receive whole,
//                so no process holds anything between calls; the price is a
//                system call per value, and the length cap (msg_max).
//   boostipc     hangs: boost::interprocess::message_queue takes a plain
//                process-shared mutex; a stopped holder blocks every other
//                caller until it runs again, and a dead one leaves the mutex
//                locked for good.
//   robustmutex  survives kills, not freezes: the next locker gets EOWNERDEAD,
//                makes the mutex consistent and goes on (the ring is
//                consistent at every instruction); a stopped holder blocks
//                every other caller, as any lock does.
//   vyukovshm    a writer stopped between claiming a cell and publishing it
//                makes readers see "empty" at that cell until it resumes;
//                killed there, it wedges them for good. A stopped or killed
//                reader between claim and release does the same to writers a
//                lap later.
//
// Batches over any queue here, in TkoRingBuffer's shape:
//   int32_t In = peers::ipc::InsertMany(Queue, Values, N);     // the first In went in (0: full)
//   int32_t Got = peers::ipc::RemoveMany(Queue, Values, Max);  // up to Max, oldest first (0: empty)
// Ours calls its own batch calls (peers::HasOwnBulk); every other queue here
// has no batch call (a message queue's send and receive take one message, the
// robust-mutex ring and the Vyukov-style ring have single calls only) and
// gets a loop over TryPush until all N went in or one fails, TryPop until Max
// came out or one fails. peers::BulkName<Q>() says which ("own", "loop").
//
// The registry is a list of types, so a harness written as a template over the
// queue calls each queue directly, with no virtual call per operation.

#include <chrono>
#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "peers/Bulk.h"
#include "peers/Waiting.h"
#include "peers/ipc/BoostIpc.h"
#include "peers/ipc/OurShared.h"
#include "peers/ipc/PosixMq.h"
#include "peers/ipc/RobustMutexRing.h"
#include "peers/ipc/VyukovShm.h"

namespace peers::ipc {

template <typename... Queues>
struct QueueList {};

using All = QueueList<OurShared, PosixMq, BoostIpc, RobustMutexRing, VyukovShm>;

// Calls Fn(std::type_identity<Q>{}) for every queue Q of a list, in order.
template <typename Fn, typename... Queues>
void ForEachIn(QueueList<Queues...>, Fn&& F) {
    (F(std::type_identity<Queues>{}), ...);
}

template <typename Fn>
void ForEach(Fn&& F) {
    ForEachIn(All{}, F);
}

// Calls Fn(std::type_identity<Q>{}) for the queue named Name; false when no
// queue has that name.
template <typename Fn>
bool WithName(std::string_view Name, Fn&& F) {
    bool Found = false;
    ForEach([&](auto Tag) {
        using Q = typename decltype(Tag)::type;
        if (!Found && Name == Q::Name) {
            Found = true;
            F(Tag);
        }
    });
    return Found;
}

// Whether Q has waiting calls (bool PushWait(int32_t, std::chrono::nanoseconds),
// bool PopWait(int32_t&, std::chrono::nanoseconds): false when the time-out
// passed or WakeAll ended the wait) and void WakeAll(), which wakes the
// readers blocked in PopWait: ours (TkoSharedRingBuffer's waiting calls),
// posixmq (mq_timedsend, mq_timedreceive), boostipc (timed_send,
// timed_receive), robustmutex (its condition variables). vyukovshm has none.
// Queues whose WakeAll sends peers::WakeValue drop it in PopWait only: a
// caller that also calls TryPop drops it there (TryPopValue).
template <typename Q>
concept CanWait = requires(Q& Queue, int32_t& Out, int32_t In, std::chrono::nanoseconds T) {
    { Queue.PushWait(In, T) } -> std::convertible_to<bool>;
    { Queue.PopWait(Out, T) } -> std::convertible_to<bool>;
    Queue.WakeAll();
};

// TryPop, dropping WakeValues: false when nothing else is left.
template <typename Q>
bool TryPopValue(Q& Queue, int32_t& V) noexcept {
    int32_t Got = 0;
    while (Queue.TryPop(Got))
        if (Got != peers::WakeValue) {
            V = Got;
            return true;
        }
    return false;
}

// Whether Queue's calls found its memory corrupt (queues that cannot tell:
// never).
template <typename Q>
bool FoundCorrupt(const Q& Queue) noexcept {
    if constexpr (requires { Queue.Corrupt(); })
        return Queue.Corrupt();
    else
        return false;
}

namespace detail {
// Calls Step(0), Step(1), ... while they succeed, at most N times: how many did.
template <typename Fn>
int32_t WhileEach(int32_t N, Fn&& Step) noexcept {
    int32_t K = 0;
    while (K < N && Step(K)) ++K;
    return K;
}
}  // namespace detail

template <typename Q>
int32_t InsertMany(Q& Queue, const int32_t* Values, int32_t N) noexcept {
    if constexpr (peers::HasOwnBulk<Q>) return Queue.InsertMany(Values, N);
    else return detail::WhileEach(N, [&](int32_t K) { return Queue.TryPush(Values[K]); });
}

template <typename Q>
int32_t RemoveMany(Q& Queue, int32_t* Values, int32_t Max) noexcept {
    if constexpr (peers::HasOwnBulk<Q>) return Queue.RemoveMany(Values, Max);
    else return detail::WhileEach(Max, [&](int32_t K) { return Queue.TryPop(Values[K]); });
}

// The queue called Name's batch calls: "own" or "loop" (nullptr: no such
// queue).
inline const char* BulkNamed(std::string_view Name) {
    const char* Bulk = nullptr;
    WithName(Name, [&](auto Tag) { Bulk = peers::BulkName<typename decltype(Tag)::type>(); });
    return Bulk;
}

inline std::vector<std::string> Names() {
    std::vector<std::string> Result;
    ForEach([&](auto Tag) { Result.emplace_back(decltype(Tag)::type::Name); });
    return Result;
}

}  // namespace peers::ipc
