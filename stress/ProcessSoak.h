#pragma once
// The soak across processes: W writer and R reader processes move values
// through one queue in shared memory while the controller (the calling
// process) kills and stops random ones of them, replaces every killed one by
// a new incarnation, and checks what arrived:
//  * exactly once: every value a writer's insert returned for arrives, once;
//    a killed writer's one value in flight may or may not arrive; nothing it
//    would have sent after that arrives; a killed reader may take the one
//    value it had removed and not yet logged with it (so each reader kill
//    excuses one missing value);
//  * per-writer order: each reader receives each writer's values in the
//    order they were sent;
//  * no hang: a watchdog ends the run when no value moves for a while;
//  * the longest stall: the longest gap between two removals while at least
//    one writer and one reader ran (neither stopped nor killed and not yet
//    replaced), which is what the queue makes the running processes wait.
// With Wait, writers and readers use the waiting calls instead (ours only):
// the same checks, events aimed at processes asleep, waking or in a call,
// and the values' ages instead of the longest stall (WaitResult).
//
// Values: a writer stream's number in the high 16 bits, its sequence number
// 1..65535 in the low 16. A writer incarnation takes a new stream number
// when it starts and whenever its stream is used up, so a run has at most
// 65,536 streams (at most 2^32 values); then it ends as if its time were up.
// The bookkeeping lies in memory shared with the children, made before they
// are forked: one arrival bit per possible value (512 MiB reserved, touched
// only as values arrive: one bit per value sent), the last sequence number
// whose insert returned per stream, and per reader the highest number seen
// per stream. Readers check order and duplicates as values arrive; the
// controller reconciles each stream at the end.
//
// Linux only (fork, signals, shared memory): ProcessSoak_posix.cpp. This
// header is plain C++ so that the option parser can fill the config on every
// platform (and refuse --processes where it cannot run).

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace rbstress {

enum class KillWho { All, Writers, Readers };

struct ProcessSoakProgress {
    double Seconds;
    uint64_t ValuesMoved;
    uint64_t Kills, Stops;
    double LongestStallMs;
};

struct ProcessSoakConfig {
    int Writers = 2;
    int Readers = 1;
    int32_t Length = 16;
    // The run stops sending after Seconds or once Values have moved,
    // whichever comes first; 0: no such bound.
    double Seconds = 0;
    uint64_t Values = 0;
    // Kill and stop events per second over the whole run (0: none); each is
    // a SIGKILL with probability KillShare, otherwise a SIGSTOP followed by a
    // SIGCONT StopMs later. Gaps between events are uniform in [0, 2 / Rate].
    double KillRate = 0;
    double KillShare = 0.5;
    double StopMs = 20;
    KillWho Who = KillWho::All;
    // No value moved for this long: the run is reported as hung and ended.
    double WatchdogSeconds = 10;
    uint64_t Seed = 1;
    double ProgressSeconds = 1;
    // The segment's name; empty: "rbsoak.<pid>".
    std::string Segment;
    // The waiting calls (a queue that has them): writers send Burst values by
    // InsertWait, then sleep BurstGapMs, so that the queue runs empty and
    // readers, which take by RemoveWait, sleep often; every waiting call
    // gives up after WaitMs and is made again. Events are aimed in turn at a
    // process asleep in a waiting call, one in a call while a process of the
    // other side sleeps (it may be waking it), one in a call otherwise, and
    // any one (WaitResult says what each event hit).
    bool Wait = false;
    double WaitMs = 1000;
    int Burst = 8;
    double BurstGapMs = 2;
    std::function<void(const ProcessSoakProgress&)> OnProgress;
    // Polled by the controller: true stops the writers early, as Seconds does.
    std::function<bool()> StopRequested;
    // Called once when StopRequested has stopped the writers.
    std::function<void()> OnStopping;
};

// Where an event found its target, as the target's own record of its calls
// said just before the signal went.
enum class EventKind {
    Sleeping,  // in a waiting call for SleepingAfterUs or longer: asleep (or preempted in it)
    Waking,    // in a call, shorter, while a process of the other side slept: it may be
               // between its commit and its wake
    InCall,    // in a call otherwise: it may hold its side
    Outside,   // between calls (logging, or a writer's pause between bursts)
};
inline constexpr int EventKinds = 4;
inline constexpr double SleepingAfterUs = 200;
inline const char* EventKindName(EventKind K) {
    switch (K) {
        case EventKind::Sleeping: return "asleep";
        case EventKind::Waking: return "waking";
        case EventKind::InCall: return "in a call";
        case EventKind::Outside: return "outside";
    }
    return "?";
}

// How long values waited: from just before the writer's insert call that sent
// a value to just after the reader's remove call that took it (so both calls'
// own time is in it), in three classes by what happened meanwhile anywhere in
// the run: nothing (every process that ran when it was sent ran until it was
// taken), kills only (a process killed or a new incarnation started, none
// stopped or continued), stops (a SIGSTOP or SIGCONT).
struct AgeFigures {
    uint64_t Count = 0;
    double MaxMs = 0, P99Ms = 0, P999Ms = 0;
};
inline constexpr int AgeClasses = 3;
inline const char* AgeClassName(int Class) {
    return Class == 0 ? "nothing happened" : Class == 1 ? "kills only" : "stops";
}

struct WaitResult {
    uint64_t Kills[EventKinds] = {}, Stops[EventKinds] = {};
    uint64_t Aimed = 0, Missed = 0;  // events aimed at a kind, and those that found none and hit anyone
    AgeFigures Ages[AgeClasses];     // every value taken
    AgeFigures SleptAges[AgeClasses];  // values taken by a remove call that lasted SleepingAfterUs or longer
};

struct ProcessSoakResult {
    std::string Queue, Note;
    std::string SetupError;  // the queue could not be made: nothing ran
    int32_t Capacity = 0;     // what the queue's Create got

    double Seconds = 0;
    uint64_t ValuesSent = 0;   // inserts that returned, over every stream
    uint64_t ValuesMoved = 0;  // removals logged by the readers
    uint64_t Streams = 0;      // writer stream numbers taken
    uint64_t WriterKills = 0, ReaderKills = 0, WriterStops = 0, ReaderStops = 0;
    uint64_t EventsSkipped = 0;  // events that found no running target

    bool Hung = false;
    bool Corrupt = false;        // a child's call found the queue's memory corrupt (ours: Corrupt)
    double HungAtSeconds = 0;    // when the last value moved
    std::string HungDetail;      // what was stopped or killed last
    bool Stopped = false;        // StopRequested ended it
    bool StreamsUsedUp = false;  // it ended because the stream numbers ran out

    // Exactly once. Missing: values whose insert returned and that never
    // arrived. A reader kill excuses one of them: the value the reader was
    // seen holding (between its removal and its log), or, when it was seen
    // holding none, any one. Lost is the rest.
    uint64_t Missing = 0, Excused = 0, Lost = 0;
    uint64_t MissingInHand = 0;    // of Missing: values a killed reader was seen holding
    uint64_t InFlightArrived = 0;  // killed writers' values in flight that arrived (allowed)
    uint64_t Duplicates = 0, OutOfOrder = 0;
    uint64_t AfterLast = 0;  // values past a writer's last returned insert (and its one in flight)
    uint64_t Invented = 0;   // values no writer could have sent
    uint64_t Crashes = 0;    // children that ended in a way the controller did not cause

    // The longest gap between two removals while at least one writer and one
    // reader ran, and when it ended (seconds into the run).
    double LongestStallMs = 0;
    double LongestStallAtSeconds = 0;
    // Such gaps of half a stop (--stop-ms / 2) or longer: a queue that makes
    // everyone wait for a stopped process has about one per stop that
    // caught it inside a call.
    uint64_t LongStalls = 0;
    // Stops during which no value moved (beyond one per reader, removed
    // before the stop) although at least one writer
    // and one reader ran the whole time: the stopped process held up the
    // others (a lock held, a cell claimed). Scheduling alone seldom spans a
    // whole stop.
    uint64_t StopsThatHalted = 0;

    std::vector<std::string> Errors;  // the first few, described

    bool Waited = false;  // ran with ProcessSoakConfig::Wait
    WaitResult Wait;

    bool Ok() const {
        return SetupError.empty() && !Hung && !Corrupt && Lost == 0 && Duplicates == 0 && OutOfOrder == 0 && AfterLast == 0 &&
               Invented == 0 && Crashes == 0;
    }
    double MillionsPerSecond() const { return Seconds > 0 ? ValuesMoved / Seconds / 1e6 : 0; }
};

}  // namespace rbstress
