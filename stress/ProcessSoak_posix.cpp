/*
 * Soaks a shared-memory queue with forked writer and reader processes, which it kills and stops at
 * random while it checks that values keep moving. A controller makes the queue, forks the
 * children, lets them go together, and then loops: it reaps, replaces, signals and watches for a
 * hang. Parent and children meet in anonymous shared maps made before the first fork, so counters
 * and arrival bits outlive a killed child. The end has a fixed order: writers stop, readers drain
 * the queue, the remaining children are ended and the queue is unlinked. Then what the writers
 * recorded as inserted is compared with the bits of what arrived.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <new>
#include <random>
#include <stdexcept>

#include "peers/ipc/IpcPeers.h"
#include "peers/ipc/SetUp.h"
#include "stress/ProcessSoakRun_posix.h"

namespace rbstress {

namespace procsoak {

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t MaxErrorsKept = 10;
// 2^32 / 64 is 67,108,864 words, so 512 MiB of address space.
constexpr uint64_t ArrivedWords = (uint64_t{1} << 32) / 64;  // a bit for every value there can be
constexpr size_t EventsKept = 3;  // the last events, as a hang names them
constexpr size_t StampBytes = size_t{MaxStreams} * StampRing * sizeof(StampEntry);
// How long an aimed event looks for a target of its kind before it takes any.
constexpr double AimSeconds = 0.003;

std::string SystemError(const char* What) { return std::string(What) + ": " + std::strerror(errno); }

// Memory shared with every child forked after it is made: anonymous, and
// reserved without backing, so that a page costs only once it is touched.
class SharedMap {
public:
    // Anonymous pages start as zeros, and the arrival and highest maps rely on it: their atomics
    // are used without being constructed. A length of 0 would make mmap fail, so callers ask for
    // at least one byte.
    explicit SharedMap(size_t Bytes) : FBytes(Bytes) {
        FAddress = ::mmap(nullptr, Bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (FAddress == MAP_FAILED)
            throw std::runtime_error(SystemError(("cannot map " + std::to_string(Bytes) + " bytes of bookkeeping").c_str()));
    }
    // Unmaps in this process alone. Children leave by _exit and do not come here.
    ~SharedMap() { ::munmap(FAddress, FBytes); }
    SharedMap(const SharedMap&) = delete;
    SharedMap& operator=(const SharedMap&) = delete;
    template <typename T>
    T* As() const {
        return static_cast<T*>(FAddress);
    }

private:
    void* FAddress;
    size_t FBytes;
};

// Starting lasts from the fork until the child's Ready is seen, Stopped from SIGSTOP to SIGCONT,
// and Killed from our SIGKILL until the child is reaped. Ended means there is no process.
enum class Life { Starting, Running, Stopped, Killed, Ended };

// A place in the run, not one process: successive incarnations fill the same Position and share
// its slot in the Area. Pid is 0 while nobody fills it.
struct Worker {
    bool Writer = false;
    int Position = 0;
    pid_t Pid = 0;
    Life State = Life::Ended;
    double ContAt = 0;  // a stopped one's SIGCONT
    // At its SIGSTOP: the values moved and the excuse number.
    uint64_t MovedAtStop = 0, ExcuseAtStop = 0;
};

// At is in seconds since T0. Stream is copied when the event happens, because the place may be on
// another stream by the time a hang is described.
struct Event {
    double At;
    const char* What;
    bool Writer;
    int Position;
    pid_t Pid;
    uint32_t Stream;
};

// Gives, for example, "1.250 s SIGKILL writer 2 (pid 4711, stream 9)". Text beyond 159 characters
// is cut off.
std::string Describe(const Event& E) {
    char Line[160];
    std::snprintf(Line, sizeof Line, "%.3f s %s %s %d (pid %d%s)", E.At, E.What, E.Writer ? "writer" : "reader",
                  E.Position, static_cast<int>(E.Pid),
                  E.Writer ? (", stream " + std::to_string(E.Stream)).c_str() : "");
    return Line;
}

std::string Role(const Worker& W) {
    return std::string(W.Writer ? "writer " : "reader ") + std::to_string(W.Position) + " (pid " +
           std::to_string(W.Pid) + ")";
}

// Status must come from a waitpid that reports ends alone, as those here do, so what is not a
// signal is an exit. A signal without an abbreviation is given by its number.
std::string HowItEnded(int Status) {
    if (WIFSIGNALED(Status)) {
        const char* Name = ::sigabbrev_np(WTERMSIG(Status));
        return std::string("ended by SIG") + (Name ? Name : std::to_string(WTERMSIG(Status)).c_str());
    }
    return "exited with code " + std::to_string(WEXITSTATUS(Status));
}

// Bits From..To (inclusive) of Map that are set, or (Set false) clear.
uint64_t CountBits(const std::atomic<uint64_t>* Map, uint64_t From, uint64_t To, bool Set) {
    uint64_t Count = 0;
    for (uint64_t Word = From / 64; From <= To && Word <= To / 64; ++Word) {
        uint64_t Bits = Map[Word].load(std::memory_order_relaxed);
        if (!Set) Bits = ~Bits;
        if (Word == From / 64) Bits &= ~uint64_t{0} << (From % 64);
        if (Word == To / 64 && To % 64 != 63) Bits &= (uint64_t{1} << (To % 64 + 1)) - 1;
        Count += static_cast<uint64_t>(std::popcount(Bits));
    }
    return Count;
}

bool BitOf(const std::atomic<uint64_t>* Map, uint64_t Bit) {
    return (Map[Bit / 64].load(std::memory_order_relaxed) >> (Bit % 64) & 1) != 0;
}

// Zero or less returns at once, which is what an overdue event asks for. Otherwise 1.5 becomes 1 s
// and 500,000,000 ns.
void SleepSeconds(double Seconds) {
    if (Seconds <= 0) return;
    timespec T{static_cast<time_t>(Seconds), static_cast<long>((Seconds - static_cast<double>(static_cast<time_t>(Seconds))) * 1e9)};
    ::nanosleep(&T, nullptr);  // a signal ends it early: the loop looks again
}

// One run: the children, the events, the watchdog, and the end.
class Controller {
public:
    // The maps are declared ahead of A, Arrived and Highest, and must stay so: members are
    // initialized in that order, and these three point into the maps. Driver and Config are kept
    // by reference and must outlive the controller.
    Controller(const QueueDriver& Driver, const ProcessSoakConfig& Config)
        : D(Driver),
          C(Config),
          AreaMap(sizeof(Area)),
          ArrivedMap(ArrivedWords * sizeof(uint64_t)),
          HighestMap(static_cast<size_t>(std::max(Config.Readers, 1)) * MaxStreams * sizeof(uint16_t)),
          StampMap(Config.Wait ? StampBytes : 1),
          A(*new (AreaMap.As<void>()) Area),
          Arrived(ArrivedMap.As<std::atomic<uint64_t>>()),
          Highest(HighestMap.As<std::atomic<uint16_t>>()),
          Random(Config.Seed) {
        // The pid in the default name keeps soaks run by different processes from sharing a
        // segment.
        Segment = C.Segment.empty() ? "rbsoak." + std::to_string(::getpid()) : C.Segment;
        R.Queue = D.Name;
        R.Note = D.Note;
    }
    // Also covers an exception out of Run, such as a failed fork: the children made so far are
    // killed and the queue is unlinked.
    ~Controller() { EndEverything(); }

    ProcessSoakResult Run();

private:
    void Spawn(Worker& W);
    [[noreturn]] void ChildMain(const Worker& W);
    void Reap(bool Starting);
    void Handle(Worker& W, int Status, bool Starting);
    void Crash(Worker& W, int Status);
    void InjectEvent(double Now);
    void BeginStop();
    void UpdateExcuse();
    void EndEverything() noexcept;
    void Reconcile(double Seconds, uint64_t Tsc1);
    void ReconcileAges();
    EventKind KindOf(const Worker& W, uint64_t Now);
    Worker* Aim(EventKind Kind, const std::vector<Worker*>& Candidates);
    void WakeAll() {
        if (C.Wait && D.WakeAll && Made) D.WakeAll(Segment);
    }
    WorkerSlot& SlotOf(const Worker& W) { return W.Writer ? A.Writers[W.Position] : A.Readers[W.Position]; }
    uint64_t Moved() const {
        uint64_t Sum = 0;
        for (int I = 0; I < C.Readers; ++I) Sum += A.Readers[I].Moved.load(std::memory_order_relaxed);
        return Sum;
    }
    // Keeps the first MaxErrorsKept texts and drops the rest. The counts in R go on regardless.
    void Note(const std::string& What) {
        if (R.Errors.size() < MaxErrorsKept) R.Errors.push_back(What);
    }
    double Elapsed() const { return std::chrono::duration<double>(Clock::now() - T0).count(); }

    const QueueDriver& D;
    const ProcessSoakConfig& C;
    SharedMap AreaMap, ArrivedMap, HighestMap, StampMap;
    Area& A;
    std::atomic<uint64_t>* Arrived;
    std::atomic<uint16_t>* Highest;
    std::mt19937_64 Random;
    std::string Segment;
    bool Made = false;          // the queue exists: it is removed at the end
    peers::ipc::TJanitor Janitor;  // removes the queue should the controller die
    std::vector<Worker> Workers;
    std::deque<Event> Events;
    std::vector<int32_t> InHandOfKilled;  // values killed readers held
    uint64_t KilledEmptyHanded = 0;       // killed readers seen holding nothing
    Clock::time_point T0 = Clock::now();
    // Taken in the controller, so that a child can compare its parent with it.
    const pid_t Self = ::getpid();
    uint64_t TscGo = 0;  // the counter at the start flag
    // Excused mirrors the last turn of A.Excuse. Each turn adds one there, and Run takes an even
    // number to mean that no excuse holds.
    bool Stopping = false, Excused = false;
    uint64_t Aimed = 0;  // events aimed so far (with --wait)
    ProcessSoakResult R;
};

// Runs in the child and must not return or unwind: ~Controller would kill the siblings and remove
// the queue under them. Hence the catch-all and the _exit at the end.
void Controller::ChildMain(const Worker& W) {
    // Ends with the controller, even when that is killed.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // A controller that died before prctl took effect sends no signal, but the child then has
    // another parent.
    if (::getppid() != Self) ::_exit(ExitOrphan);
    // The controller decides when a child ends: an interrupt from the
    // terminal reaches the whole process group, and the controller still
    // needs the children to empty the queue.
    ::signal(SIGINT, SIG_IGN);
    ::signal(SIGTERM, SIG_IGN);
    // The fork copied this descriptor. The child gives up its copy, while the controller's stays
    // open.
    if (Janitor.Fd() >= 0) ::close(Janitor.Fd());
    ChildPlan Plan;
    Plan.A = &A;
    Plan.Arrived = Arrived;
    // One row of MaxStreams entries per reader: reader 2 starts at 2 * MaxStreams. A writer has no
    // row and gets the start of the map.
    Plan.Highest = Highest + static_cast<size_t>(W.Writer ? 0 : W.Position) * MaxStreams;
    Plan.Stamps = C.Wait ? StampMap.As<StampEntry>() : nullptr;
    Plan.Segment = Segment;
    Plan.Position = W.Position;
    // Stays ExitFailed when the driver throws. The text then waits in the worker's slot, where
    // Crash finds it.
    int Code = ExitFailed;
    try {
        if (C.Wait)
            Code = W.Writer ? D.WaitWriter(Plan) : D.WaitReader(Plan);
        else
            Code = W.Writer ? D.Writer(Plan) : D.Reader(Plan);
    } catch (const std::exception& E) {
        NoteError(SlotOf(W), E.what());
    } catch (...) {
        NoteError(SlotOf(W), "unknown exception");
    }
    ::_exit(Code);
}

void Controller::Spawn(Worker& W) {
    // Cleared before the fork, or the flag of the previous incarnation would pass for the new
    // child's.
    SlotOf(W).Ready.store(0);
    std::fflush(nullptr);  // nothing buffered is written twice
    const pid_t Pid = ::fork();
    if (Pid < 0) throw std::runtime_error(SystemError("fork"));
    // ChildMain does not return, so the lines below run in the controller alone.
    if (Pid == 0) ChildMain(W);
    W.Pid = Pid;
    W.State = Life::Starting;
}

// A standstill is excused while no writer or no reader is Running, as the queue then has nobody to
// fill or empty it. With a single writer, its SIGSTOP takes Excuse from 0 to 1 and its SIGCONT
// from 1 to 2. Equal even numbers at two moments therefore mean that no excuse came between them.
// Call this after changing any State.
void Controller::UpdateExcuse() {
    bool Writing = false, Reading = false;
    for (const Worker& W : Workers)
        if (W.State == Life::Running) (W.Writer ? Writing : Reading) = true;
    const bool Now = !(Writing && Reading);
    if (Now != Excused) {
        Excused = Now;
        A.Excuse.fetch_add(1);
    }
}

// Acts once, however many causes ask for it. StopWriting is set ahead of WakeAll, so that a woken
// call finds the flag already there.
void Controller::BeginStop() {
    if (Stopping) return;
    Stopping = true;
    A.StopWriting.store(1);
    WakeAll();
    // A stopped child can neither see the flag nor exit, and the run would wait for it until the
    // watchdog. Killed ones are left to Reap.
    for (Worker& W : Workers)
        if (W.State == Life::Stopped) {
            A.Events.fetch_add(StopEvent);
            ::kill(W.Pid, SIGCONT);
            W.State = Life::Running;
        }
    UpdateExcuse();
}

// W.Pid must still hold the ended process's pid, as Role prints it. The slot's text may fill the
// whole array without a terminator, hence strnlen.
void Controller::Crash(Worker& W, int Status) {
    ++R.Crashes;
    WorkerSlot& Slot = SlotOf(W);
    std::string What = Role(W) + " " + HowItEnded(Status);
    if (Slot.ErrorSet.load() != 0) What += ": " + std::string(Slot.Error, strnlen(Slot.Error, ErrorChars));
    Note(What);
}

// Decides what a child's end means: our own kill, a clean exit while stopping, streams used up, a
// corrupt queue, or else a crash. Starting is true before the start flag, when even ExitDone
// counts as a crash.
void Controller::Handle(Worker& W, int Status, bool Starting) {
    const bool Exited = WIFEXITED(Status);
    // An exit code lies in 0..255, so -1 matches none of the codes below when a signal ended the
    // child.
    const int Code = Exited ? WEXITSTATUS(Status) : -1;
    if (W.State == Life::Killed) {
        if (!W.Writer) {
            // Taken and cleared in one step, so that the value is not charged again to the next
            // incarnation in this slot. Zero means that the reader held nothing.
            const uint64_t Held = A.Readers[W.Position].InHand.exchange(0);
            if (Held != 0)
                InHandOfKilled.push_back(static_cast<int32_t>(static_cast<uint32_t>(Held)));
            else
                ++KilledEmptyHanded;
        }
        // Our SIGKILL, or an end of its own just before it: a new incarnation
        // takes its place, except a writer's once the writers stop.
        W.Pid = 0;
        W.State = Life::Ended;
        // Readers are replaced even while stopping, because somebody has to empty the queue.
        if (!W.Writer || !Stopping) Spawn(W);
        return;
    }
    const pid_t Pid = W.Pid;
    W.Pid = 0;
    W.State = Life::Ended;
    if (Exited && Code == ExitDone && Stopping && !Starting) return;
    // The run ends early here, but this is not counted as a crash.
    if (Exited && Code == ExitStreamsUsedUp) {
        R.StreamsUsedUp = true;
        BeginStop();
        return;
    }
    // The queue said its memory is corrupt: no incarnation could go on.
    if (Exited && Code == ExitCorrupt) {
        if (!R.Corrupt) Note(Role(W) + " (pid " + std::to_string(Pid) + ") found the queue corrupt");
        R.Corrupt = true;
        BeginStop();
        return;
    }
    // Put back just for the text that Crash writes. It is cleared again at once, because a reaped
    // pid may be given to an unrelated process, which EndEverything would then kill.
    W.Pid = Pid;
    Crash(W, Status);
    W.Pid = 0;
    // A reader that ended on its own is replaced while the others stay few,
    // so that the queue is still emptied; a writer is not.
    if (!Starting && !W.Writer && R.Crashes < 8) Spawn(W);
    // One crash ends the run, after any replacement reader has been forked to help drain the
    // queue. During the start, Run sees the count and ends everything itself.
    BeginStop();
}

// Collects whatever has ended, without blocking. Signals do not queue one per child, so it asks
// until waitpid has nothing more to give.
void Controller::Reap(bool Starting) {
    for (;;) {
        int Status = 0;
        const pid_t Pid = ::waitpid(-1, &Status, WNOHANG);
        if (Pid <= 0) return;
        // The janitor is a child too, and waitpid(-1) may return it. Once it is reaped, its pid no
        // longer names it.
        if (Pid == Janitor.Pid()) {
            Janitor.Forget();
            continue;
        }
        for (Worker& W : Workers)
            if (W.Pid == Pid) {
                // Handle may fork a replacement into this same W. Workers does not grow after Run
                // fills it, so the reference holds.
                Handle(W, Status, Starting);
                break;
            }
    }
}

// Sends one SIGKILL or SIGSTOP, with its bookkeeping done first. A KillShare of 0 gives stops
// alone.
void Controller::InjectEvent(double Now) {
    const bool Kill = std::uniform_real_distribution<double>(0, 1)(Random) < C.KillShare;
    std::vector<Worker*> Candidates;
    // Just Running ones: a place that is still starting, stopped or waiting to be reaped gets no
    // second event.
    for (Worker& W : Workers)
        if (W.State == Life::Running &&
            (C.Who == KillWho::All || (C.Who == KillWho::Writers) == W.Writer))
            Candidates.push_back(&W);
    if (Candidates.empty()) {
        ++R.EventsSkipped;
        return;
    }
    Worker* Target = nullptr;
    if (C.Wait) {
        // In turn: asleep, waking, in a call, anyone.
        const uint64_t Turn = Aimed++ % (EventKinds);
        if (Turn < EventKinds - 1) {
            ++R.Wait.Aimed;
            Target = Aim(static_cast<EventKind>(Turn), Candidates);
            // A miss still leads to an event, on a random candidate, so the event rate does not
            // depend on the aim.
            if (Target == nullptr) ++R.Wait.Missed;
        }
    }
    if (Target == nullptr) Target = Candidates[std::uniform_int_distribution<size_t>(0, Candidates.size() - 1)(Random)];
    Worker& W = *Target;
    if (C.Wait) {
        // Looked up afresh, since the target may have moved on since it was aimed at, and an
        // unaimed one has no kind yet.
        const EventKind Kind = KindOf(W, lockfree::ReadTimeStampCounter() - A.Tsc0.load());
        (Kill ? R.Wait.Kills : R.Wait.Stops)[static_cast<int>(Kind)]++;
    }
    A.Events.fetch_add(Kill ? KillEvent : StopEvent);
    // The excuse turns before the signal goes: no stall is measured across it.
    W.State = Kill ? Life::Killed : Life::Stopped;
    W.ContAt = Now + C.StopMs / 1000;
    UpdateExcuse();
    // Taken before the signal and after the excuse has turned. Run compares both when the stop is
    // over.
    W.MovedAtStop = Moved();
    W.ExcuseAtStop = A.Excuse.load();
    ::kill(W.Pid, Kill ? SIGKILL : SIGSTOP);
    (Kill ? (W.Writer ? R.WriterKills : R.ReaderKills) : (W.Writer ? R.WriterStops : R.ReaderStops))++;
    Events.push_back({Now, Kill ? "SIGKILL" : "SIGSTOP", W.Writer, W.Position, W.Pid,
                      W.Writer ? A.Writers[W.Position].Stream.load() : 0});
    if (Events.size() > EventsKept) Events.pop_front();
}

// What W is doing, by its own record (WorkerSlot::Call) at Now (ticks since
// the start).
EventKind Controller::KindOf(const Worker& W, uint64_t Now) {
    auto Asleep = [&](const Worker& X) {
        const uint64_t Call = SlotOf(X).Call.load(std::memory_order_relaxed);
        return (Call & 1) != 0 && Now > (Call >> 1) && Now - (Call >> 1) >= A.SleptTicks;
    };
    const uint64_t Call = SlotOf(W).Call.load(std::memory_order_relaxed);
    if ((Call & 1) == 0) return EventKind::Outside;
    if (Asleep(W)) return EventKind::Sleeping;
    // A call too young to be asleep counts as Waking when a running worker on the other side
    // sleeps, since that is the one it could wake.
    for (const Worker& X : Workers)
        if (X.Writer != W.Writer && X.State == Life::Running && Asleep(X)) return EventKind::Waking;
    return EventKind::InCall;
}

// A candidate doing Kind, looked for over AimSeconds; nullptr if none was.
Worker* Controller::Aim(EventKind Kind, const std::vector<Worker*>& Candidates) {
    const auto Until = Clock::now() + std::chrono::duration<double>(AimSeconds);
    std::vector<Worker*> Found;
    do {
        const uint64_t Now = lockfree::ReadTimeStampCounter() - A.Tsc0.load();
        for (Worker* W : Candidates)
            if (KindOf(*W, Now) == Kind) Found.push_back(W);
        if (!Found.empty()) return Found[std::uniform_int_distribution<size_t>(0, Found.size() - 1)(Random)];
        sched_yield();
    } while (Clock::now() < Until);
    return nullptr;
}

// Every child ended by pid (a stopped one too: SIGKILL ends it), the queue
// removed, the janitor told and reaped. Safe to call more than once.
void Controller::EndEverything() noexcept {
    // All the kills go out before the first wait, so the children end side by side.
    for (Worker& W : Workers)
        if (W.Pid > 0) ::kill(W.Pid, SIGKILL);
    for (Worker& W : Workers)
        if (W.Pid > 0) {
            int Status;
            // A signal to the controller may interrupt the wait. Without the retry the child would
            // stay unreaped.
            while (::waitpid(W.Pid, &Status, 0) < 0 && errno == EINTR) {
            }
            W.Pid = 0;
            W.State = Life::Ended;
        }
    // Comes after the waits, when no worker can be using the queue. Made is false if the creation
    // failed, and nothing is unlinked here then.
    if (Made) D.Unlink(Segment);
    Made = false;
    Janitor.Finish();
}

// Goes from creation to verdict. A failed setup, a child lost at the start and a hang are reported
// in the result, whereas a failed fork throws.
ProcessSoakResult Controller::Run() {
    // The janitor first: from the moment the queue exists, it goes however
    // the controller ends.
    Janitor.Start(D.Unlink, {Segment});
    try {
        R.Capacity = peers::ipc::MakeArmed(Janitor, 0, [&] { return D.Create(Segment, C.Length); });
    } catch (const std::exception& E) {
        R.SetupError = E.what();
        return R;
    }
    Made = true;

    // The other fields keep their defaults, so a place is Ended with Pid 0 until Spawn.
    for (int I = 0; I < C.Writers; ++I) Workers.push_back({true, I});
    for (int I = 0; I < C.Readers; ++I) Workers.push_back({false, I});
    // The zero of the ticks that KindOf and Reconcile work with. It and the settings below are
    // stored before the first fork, so the children find them in place.
    A.Tsc0.store(lockfree::ReadTimeStampCounter());
    const double TicksPerNs = lockfree::MeasureCounter().TicksPerNs;
    R.Waited = C.Wait;
    if (C.Wait) {
        A.WaitNs = static_cast<uint64_t>(C.WaitMs * 1e6);
        A.BurstGapNs = static_cast<uint64_t>(C.BurstGapMs * 1e6);
        A.Burst = static_cast<uint32_t>(std::max(C.Burst, 1));
        A.TicksPerNs = TicksPerNs > 0 ? TicksPerNs : 1;
        A.SleptTicks = static_cast<uint64_t>(SleepingAfterUs * 1e3 * A.TicksPerNs);
    }
    // Half a stop counts as a long stall. With StopMs 100 and 3 ticks per ns that is 50,000,000
    // ns, or 150,000,001 ticks. If the counter's rate is unknown, the limit is out of reach.
    A.LongStallTicks.store(TicksPerNs > 0 ? static_cast<uint64_t>(C.StopMs / 2 * 1e6 * TicksPerNs) + 1 : UINT64_MAX);
    for (Worker& W : Workers) Spawn(W);

    // Every child opens the queue before any starts.
    const auto StartBy = Clock::now() + std::chrono::duration<double>(C.WatchdogSeconds);
    for (;;) {
        Reap(true);
        if (R.Crashes > 0) {
            EndEverything();
            return R;
        }
        bool All = true;
        for (Worker& W : Workers) All = All && SlotOf(W).Ready.load(std::memory_order_acquire) != 0;
        if (All) break;
        if (Clock::now() > StartBy) {
            Note("the children had not opened the queue after " + std::to_string(C.WatchdogSeconds) + " s");
            R.Hung = true;
            R.HungDetail = "at the start";
            EndEverything();
            return R;
        }
        SleepSeconds(0.001);
    }
    // Set here and not left to the loop below, which would count each child as a new incarnation
    // in A.Events.
    for (Worker& W : Workers) W.State = Life::Running;
    UpdateExcuse();
    // Time starts again here, so that forking and opening the queue count neither towards Seconds
    // nor towards the watchdog.
    T0 = Clock::now();
    TscGo = lockfree::ReadTimeStampCounter();
    // Must come before Go: the first stall is then measured from the start, not from zero.
    A.LastRemoval.store(Stamp(TscGo - A.Tsc0.load(), A.Excuse.load()));
    A.Go.store(1, std::memory_order_release);

    // Uniform from 0 to twice the mean gap. A KillRate of 4 gives 0 to 0.5 s, 0.25 s on average,
    // so about four events a second.
    std::uniform_real_distribution<double> Gap(0, C.KillRate > 0 ? 2 / C.KillRate : 0);
    double NextEvent = C.KillRate > 0 ? Gap(Random) : 0;
    double NextProgress = C.ProgressSeconds;
    uint64_t LastMoved = 0;
    double LastMoveAt = 0;
    // The events as they stood when values last moved. Later ones cannot have caused the hang and
    // are just counted.
    std::vector<Event> BeforeLastMove;
    uint64_t EventsSinceMove = 0;
    for (;;) {
        Reap(false);
        const double Now = Elapsed();
        for (Worker& W : Workers) {
            if (W.State == Life::Starting && SlotOf(W).Ready.load(std::memory_order_acquire) != 0) {
                A.Events.fetch_add(KillEvent);  // a new incarnation: the set of processes changed
                W.State = Life::Running;
            }
            if (W.State == Life::Stopped && Now >= W.ContAt) {
                // Nothing moved for the whole stop while a writer and a
                // reader ran, but the values the readers had removed before it.
                const uint64_t Excuse = A.Excuse.load();
                if (Moved() - W.MovedAtStop <= static_cast<uint64_t>(C.Readers) && Excuse == W.ExcuseAtStop &&
                    Excuse % 2 == 0)
                    ++R.StopsThatHalted;
                A.Events.fetch_add(StopEvent);
                ::kill(W.Pid, SIGCONT);
                W.State = Life::Running;
            }
        }
        UpdateExcuse();
        if (!Stopping && C.KillRate > 0 && Now >= NextEvent) {
            InjectEvent(Now);
            ++EventsSinceMove;
            // Adds to the planned time, not to Now, so a late pass is made up for and the rate
            // holds.
            NextEvent += Gap(Random);
        }
        const uint64_t MovedNow = Moved();
        if (MovedNow != LastMoved) {
            LastMoved = MovedNow;
            LastMoveAt = Now;
            // What a hang from here on would name.
            BeforeLastMove.assign(Events.end() - std::min<ptrdiff_t>(3, std::ssize(Events)), Events.end());
            EventsSinceMove = 0;
        }
        // Also applies while stopping: a drain in which nothing moves for WatchdogSeconds is a
        // hang too.
        if (Now - LastMoveAt >= C.WatchdogSeconds) {
            R.Hung = true;
            R.HungAtSeconds = LastMoveAt;
            std::string Detail;
            for (const Event& E : BeforeLastMove) Detail += (Detail.empty() ? "" : "; ") + Describe(E);
            R.HungDetail = (Detail.empty() ? std::string("no event before it") : "the last events before it: " + Detail) +
                           "; " + std::to_string(EventsSinceMove) + " events after it";
            // Leaves the children as they are. EndEverything kills them after the loop, and the
            // values are still reconciled.
            break;
        }
        // Seconds and Values each mean no limit when 0. Once Stopping is set this block is
        // skipped, so OnStopping is called at most once.
        if (!Stopping) {
            if ((C.Seconds > 0 && Now >= C.Seconds) || (C.Values > 0 && MovedNow >= C.Values))
                BeginStop();
            else if (C.StopRequested && C.StopRequested()) {
                R.Stopped = true;
                BeginStop();
                if (C.OnStopping) C.OnStopping();
            }
        }
        // Waits until no writer has a pid, which includes killed ones not yet reaped. Handle
        // replaces no writer while stopping, so no insert can follow this flag.
        if (Stopping && A.WritersDone.load() == 0) {
            bool Writing = false;
            for (const Worker& W : Workers) Writing = Writing || (W.Writer && W.Pid > 0);
            if (!Writing) A.WritersDone.store(1, std::memory_order_release);
        }
        // A waiting call that began before the flags it looks at between
        // calls had turned ends at once, not at its time-out.
        if (Stopping) WakeAll();
        bool Alive = false;
        for (const Worker& W : Workers) Alive = Alive || W.Pid > 0;
        if (!Alive) break;
        if (C.OnProgress && Now >= NextProgress) {
            // Ticks per second come from the run itself, as ticks over elapsed time. A stall of
            // 6,000,000 ticks at 3e9 a second shows as 2 ms.
            const double Tps = Now > 0 ? static_cast<double>(lockfree::ReadTimeStampCounter() - TscGo) / Now : 0;
            C.OnProgress({Now, MovedNow, R.WriterKills + R.ReaderKills, R.WriterStops + R.ReaderStops,
                          Tps > 0 ? static_cast<double>(A.LongestStall.load()) * 1000 / Tps : 0});
            NextProgress += C.ProgressSeconds;
        }
        // At most 1 ms between passes, and less when an event is due sooner.
        double Sleep = 0.001;
        if (!Stopping && C.KillRate > 0) Sleep = std::min(Sleep, NextEvent - Now);
        SleepSeconds(Sleep);
    }
    // Both clocks are read before the children are ended, so that the clean-up does not stretch
    // the run or skew the tick rate.
    const double Seconds = Elapsed();
    const uint64_t Tsc1 = lockfree::ReadTimeStampCounter();
    EndEverything();
    Reconcile(Seconds, Tsc1);
    return R;
}

// Needs all children gone, as it reads their counters and bits as final. Tsc1 and Seconds must
// belong to the same moment.
void Controller::Reconcile(double Seconds, uint64_t Tsc1) {
    R.Seconds = Seconds;
    R.ValuesMoved = Moved();
    const double Tps = Seconds > 0 ? static_cast<double>(Tsc1 - TscGo) / Seconds : 0;
    if (Tps > 0) {
        // The readers' stamps count from before the children started.
        const double Lead = static_cast<double>(TscGo - A.Tsc0.load());
        R.LongestStallMs = static_cast<double>(A.LongestStall.load()) * 1000 / Tps;
        // Take 3e9 ticks a second, a Lead of 3e8 and a stall stamped 6.3e9: it happened 2 s into
        // the run.
        R.LongestStallAtSeconds = std::max(0.0, (static_cast<double>(A.LongestStallAt.load()) - Lead) / Tps);
    }
    R.LongStalls = A.LongStalls.load();
    if (C.Wait) ReconcileAges();
    for (int I = 0; I < C.Readers; ++I) {
        R.Duplicates += A.Readers[I].Duplicates.load();
        R.OutOfOrder += A.Readers[I].OutOfOrder.load();
        R.Invented += A.Readers[I].Invented.load();
    }
    // Clamped, because the counter may have run past the last slot.
    R.Streams = std::min<uint64_t>(A.NextStream.load(), MaxStreams);
    for (uint32_t Id = 0; Id < R.Streams; ++Id) {
        const StreamSlot& S = A.Streams[Id];
        const uint32_t Last = S.LastReturned.load();
        const bool Open = S.State.load() != StreamClosed;
        // A value's bit index is its stream number above SeqBits bits of sequence number. Sequence
        // numbers start at 1, so the bit at Base is not looked at.
        const uint64_t Base = uint64_t{Id} << SeqBits;
        R.ValuesSent += Last;
        const uint64_t Missing = Last > 0 ? CountBits(Arrived, Base + 1, Base + Last, false) : 0;
        if (Missing > 0)
            Note("stream " + std::to_string(Id) + " (writer " + std::to_string(S.Writer.load()) + "): " +
                 std::to_string(Missing) + " of its values 1.." + std::to_string(Last) + " never arrived");
        R.Missing += Missing;
        // The highest number any reader saw bounds the search below, which spares a scan of the
        // stream's whole range.
        uint32_t Top = 0;
        for (int I = 0; I < C.Readers; ++I)
            Top = std::max<uint32_t>(Top, Highest[static_cast<size_t>(I) * MaxStreams + Id].load());
        // A writer can be killed after its insert took effect but before it recorded the return.
        // With Last 41 and an open stream, value 42 may thus have arrived rightly; in a closed
        // stream it counts as a fault. The MaxSeq test keeps the bit inside this stream.
        if (Last < MaxSeq && BitOf(Arrived, Base + Last + 1)) {
            if (Open) {
                ++R.InFlightArrived;
            } else {
                ++R.AfterLast;
                Note("stream " + std::to_string(Id) + ": value " + std::to_string(Last + 1) +
                     " arrived, after its writer's last insert " + std::to_string(Last));
            }
        }
        // Starts at Last + 2, as Last + 1 was judged above. Here an open stream is no excuse.
        if (Top > Last + 1) {
            const uint64_t After = CountBits(Arrived, Base + Last + 2, Base + Top, true);
            if (After > 0)
                Note("stream " + std::to_string(Id) + ": " + std::to_string(After) + " values arrived past " +
                     std::to_string(Last + 1) + ", after its writer's last insert " + std::to_string(Last));
            R.AfterLast += After;
        }
    }
    // Counts a held value only if its insert was recorded and its bit is clear. One marked before
    // the kill was not lost.
    for (const int32_t V : InHandOfKilled) {
        const uint32_t Id = StreamOf(V), Seq = SeqOf(V);
        if (Id < R.Streams && Seq != 0 && Seq <= A.Streams[Id].LastReturned.load() &&
            !BitOf(Arrived, uint64_t{Id} << SeqBits | Seq))
            ++R.MissingInHand;
    }
    // A killed reader seen holding a value excuses that value; one seen
    // holding nothing may have been killed between its removal and its
    // record, and excuses one value of any stream.
    R.Excused = R.MissingInHand + std::min(R.Missing - R.MissingInHand, KilledEmptyHanded);
    // With 5 missing, 2 of them in hand and 1 reader killed empty-handed, 3 are excused and 2 are
    // lost.
    R.Lost = R.Missing - R.Excused;
    // Takes the writers' slots first, then the readers'. Requiring a value fault leaves out slots
    // whose text is just a failure, which Crash has noted.
    for (int I = 0; I < C.Writers + C.Readers; ++I) {
        const WorkerSlot& Slot = I < C.Writers ? A.Writers[I] : A.Readers[I - C.Writers];
        if (Slot.ErrorSet.load() != 0 && (Slot.Duplicates.load() + Slot.OutOfOrder.load() + Slot.Invented.load()) > 0)
            Note(std::string(Slot.Error, strnlen(Slot.Error, ErrorChars)));
    }
}

// Turns the age histograms into a count, a maximum and two percentiles per class. Index 1 of the
// buckets feeds SleptAges, while Ages merges both indexes.
void Controller::ReconcileAges() {
    auto Figures = [](const std::atomic<uint64_t>* Buckets, uint64_t MaxNs) {
        AgeFigures F;
        for (int B = 0; B < AgeBuckets; ++B) F.Count += Buckets[B].load();
        // Walks up to the bucket that holds the wanted rank: of 1000 ages, 0.99 asks for the
        // 990th. The answer is that bucket's top, cut to the largest age seen so that no
        // percentile exceeds the maximum. With no ages it is 0.
        auto Rank = [&](double Share) {
            const uint64_t Want = static_cast<uint64_t>(std::ceil(Share * static_cast<double>(F.Count)));
            uint64_t Seen = 0;
            for (int B = 0; B < AgeBuckets; ++B)
                if ((Seen += Buckets[B].load()) >= Want && Seen > 0)
                    return static_cast<double>(std::min(AgeBucketTop(B), MaxNs)) / 1e6;
            return 0.0;
        };
        F.MaxMs = static_cast<double>(MaxNs) / 1e6;
        F.P99Ms = Rank(0.99);
        F.P999Ms = Rank(0.999);
        return F;
    };
    for (int Class = 0; Class < AgeClasses; ++Class) {
        std::atomic<uint64_t> All[AgeBuckets];
        for (int B = 0; B < AgeBuckets; ++B)
            All[B].store(A.Ages.Buckets[0][Class][B].load() + A.Ages.Buckets[1][Class][B].load());
        R.Wait.Ages[Class] =
            Figures(All, std::max(A.Ages.MaxNs[0][Class].load(), A.Ages.MaxNs[1][Class].load()));
        R.Wait.SleptAges[Class] = Figures(A.Ages.Buckets[1][Class], A.Ages.MaxNs[1][Class].load());
    }
}

}  // namespace

// Positions index the Area's worker slots, so the counts are checked before a controller exists.
ProcessSoakResult RunProcessSoak(const QueueDriver& Driver, const ProcessSoakConfig& Config) {
    if (Config.Writers < 1 || Config.Readers < 1 || Config.Writers > MaxWorkers || Config.Readers > MaxWorkers)
        throw std::invalid_argument("RunProcessSoak: 1 to " + std::to_string(MaxWorkers) + " writers and readers");
    if (Config.Wait && (Driver.WaitWriter == nullptr || Driver.WaitReader == nullptr))
        throw std::invalid_argument(std::string("RunProcessSoak: the queue ") + Driver.Name + " has no waiting calls");
    Controller Run(Driver, Config);
    return Run.Run();
}

}  // namespace procsoak

std::vector<std::string> ProcessQueueNames() { return peers::ipc::Names(); }

bool ProcessQueueWaits(const std::string& Name) {
    bool Waits = false;
    peers::ipc::WithName(Name, [&](auto Tag) { Waits = procsoak::HasWaitingCalls<typename decltype(Tag)::type>; });
    return Waits;
}

ProcessSoakResult RunProcessSoakOf(const std::string& Name, const ProcessSoakConfig& Config) {
    ProcessSoakResult Result;
    bool Found = false;
    peers::ipc::ForEach([&](auto Tag) {
        using Q = typename decltype(Tag)::type;
        // ForEach goes on after a match, so later types have to return here.
        if (Found || Name != Q::Name) return;
        Found = true;
        // The driver is a temporary that lives until this statement ends, which covers the
        // controller's reference to it.
        Result = procsoak::RunProcessSoak(procsoak::MakeDriver<Q>(), Config);
    });
    if (!Found) throw std::invalid_argument("no queue named " + Name);
    return Result;
}

}  // namespace rbstress
