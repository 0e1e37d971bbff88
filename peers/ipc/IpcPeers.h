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
// The registry is a list of types, so a harness written as a template over the
// queue calls each queue directly, with no virtual call per operation.

#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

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

// Whether Queue's calls found its memory corrupt (queues that cannot tell:
// never).
template <typename Q>
bool FoundCorrupt(const Q& Queue) noexcept {
    if constexpr (requires { Queue.Corrupt(); })
        return Queue.Corrupt();
    else
        return false;
}

inline std::vector<std::string> Names() {
    std::vector<std::string> Result;
    ForEach([&](auto Tag) { Result.emplace_back(decltype(Tag)::type::Name); });
    return Result;
}

}  // namespace peers::ipc
