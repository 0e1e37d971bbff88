/*
 * Promela model of the waiting calls' sleep and wake (RingBuffer/Wake.h,
 * RingBuffer/WaitProtocol.h, RingBuffer/Wait.cpp): the wait loop of WaitFor,
 * the sleepers' word, the epoch that sleepers sleep on, the waker after each
 * commit, WakeAll and the clearing of a passed deadline.
 *
 * Granularity: each atomic block is one shared access of the code (a load,
 * a read-modify-write, the futex's compare-and-queue, the futex's wake) plus
 * locals and ghosts. The code's compare-and-swap loops on Sleepers (Register,
 * Leave) are one step each: a failed swap writes nothing, so only the one that
 * succeeds is a step others can see. Any process may run between two blocks.
 * The order is the one total order of the seq_cst operations (Wake.h: every
 * access here is seq_cst in the code, or a locked instruction that orders as
 * one), so interleaving is exact for these steps.
 *
 * What stands for the queue: gw and gr count the values committed in and out
 * (unbounded counts; the positions are these modulo LEN + 1). Try (Insert,
 * Remove) is one step: a commit (one read-modify-write in the code) or a 0
 * on a full or empty queue; the steps inside it are checked by ringbuffer.pml
 * and split.pml. The look (CompactLooksEmpty, CompactLooksFull) is two loads
 * of the positions, the other side's first, compared as the code compares
 * them.
 *
 * The futex: futex_wait(epoch, e) compares and queues in one step (asleep
 * set only if the epoch still holds e); futex_wake unqueues every sleeper of
 * the direction queued at that moment. No spurious wake-ups: they only help.
 * A sleep has no slice: a sleeper that misses its wake sleeps for ever, and
 * the watchdog (when nothing can move) asserts that every process still
 * asleep is one whose wait may rightly go on: nothing there for it, no
 * WakeAll since its wait began (and, with EXPIRY, its count had been cleared
 * before it read the epoch: the one miss that Wake.h allows).
 *
 * Parameters: NR readers, each RN calls of RemoveWait (direction 0, woken by
 * the write side's commits); NW writers, each WN calls of Insert, or of
 * InsertWait with WWAIT (direction 1, woken by the read side's commits);
 * LEN = Length. WAKEALL: one WakeAll at any moment. EXPIRY: a deadline may
 * pass at any moment while someone is counted, and one sleeper may die (stop
 * for ever) while counted; NO_MISS_ALLOWED drops the watchdog's allowance
 * for the one miss. STOP_FLAG (with WAKEALL): the readers test a stop flag
 * before each wait, which the WakeAll's caller sets first.
 * MUT_* select a mutant.
 */

#ifndef NR
#define NR 2
#endif
#ifndef NW
#define NW 2
#endif
#ifndef RN
#define RN 1
#endif
#ifndef WN
#define WN 1
#endif
#ifndef LEN
#define LEN 2
#endif
#ifndef MAXDEAD
#define MAXDEAD 1
#endif
#define NP (NR + NW)
#define RD 0                      /* readers: wait for a value */
#define WR 1                      /* writers: wait for room */
#define DIR(i) ((i) >= NR)        /* the direction process i sleeps in */
#define NS (LEN + 1)
#define MAXP 6                    /* size of the per-process arrays */
#if NP > MAXP
#error "at most 6 readers and writers"
#endif

/* where a process is (ghost) */
#define RUN   0
#define SLEEP 1                   /* queued on the futex */
#define DONE  2
#define DEAD  3

/* ---- the queue: values committed in and out ---- */
byte gw, gr;

/* ---- the wake words, per direction ---- */
byte cnt[2];                      /* Sleepers: Count */
byte era[2];                      /* Sleepers: Era (no wrap within a check) */
bit passed[2];                    /* Sleepers: Deadline passed (set by the clock,
                                     cleared by a registration that raises it) */
byte ep[2];                       /* Epoch */
byte gen;                         /* Generation */
bit asleep[MAXP];                   /* queued on the futex */

/* ---- each sleeper's own state (TSleeper: FCounted, FEra), global for
 * the invariants ---- */
bit counted[MAXP];
byte myera[MAXP];

/* ---- ghosts ---- */
byte where[MAXP];
byte startgen[MAXP];                /* the Generation its wait read */
bit stale[MAXP];                    /* its era was cleared before it read the epoch */
bit loadedpassed[2];              /* a waker loaded Sleepers with the deadline
                                     passed, and nobody registered since */
byte ndead;
#ifdef STOP_FLAG
bit stop;                         /* the caller's own stop flag */
#endif

/* the sleepers' count equals the sleepers counted in the era that stands */
inline CheckCount(d) {
    k = 0; n = 0;
    do
    :: k < NP -> if :: DIR(k) == d && counted[k] && myera[k] == era[d] -> n++ :: else fi; k++
    :: else -> break
    od;
    assert(cnt[d] == n);
    k = 0; n = 0
}

/* futex_wake: every sleeper of direction d queued now (unrolled: a loop
 * inside a d_step of an inline used twice does not compile) */
#define UNQUEUE(i, d) if :: i < NP && DIR(i) == d -> asleep[i] = 0 :: else fi
inline FutexWake(d) {
    d_step {
        UNQUEUE(0, d); UNQUEUE(1, d); UNQUEUE(2, d);
        UNQUEUE(3, d); UNQUEUE(4, d); UNQUEUE(5, d)
    }
}

/* Bump: Epoch + 1 (seq_cst), then the wake */
inline Bump(d) {
    ep[d]++;
    FutexWake(d)
}

/* AfterCommit and WakeSleepers (the waker), after a commit of direction d's
 * waker side. sc/se/sp: the word as loaded. */
inline AfterCommit(d) {
    atomic {
        sc = cnt[d]; se = era[d]; sp = passed[d];
        if :: sc != 0 && sp -> loadedpassed[d] = 1 :: else fi
    };
    do
    :: sc == 0 -> break
#ifndef MUT_NO_CLEAR
    :: sc != 0 && !sp -> sc = 0; se = 0; Bump(d); break
    :: sc != 0 && sp ->
        atomic {
            if
            :: cnt[d] == sc && era[d] == se && passed[d] == sp ->
                /* (0, Era + 1, 0) */
                cnt[d] = 0; era[d]++; passed[d] = 0; sp = 0; sc = 255
#ifdef EXPIRY
                ; CheckCount(d)
#endif
            :: else ->
                sc = cnt[d]; se = era[d]; sp = passed[d];
                if :: sc != 0 && sp -> loadedpassed[d] = 1 :: else fi
            fi
        };
        if
        :: sc == 255 -> sc = 0; se = 0;
#ifndef MUT_CLEAR_NO_BUMP
            Bump(d);
#endif
            break
        :: else
        fi
#else
    :: sc != 0 -> sc = 0; se = 0; sp = 0; Bump(d); break
#endif
    od;
    sc = 0; se = 0; sp = 0
}

/* Try: Remove (d = RD) or Insert (d = WR) with its wake of the other
 * direction after a commit; r = 1 for a commit, 0 for empty / full */
inline Try(d, r) {
#ifdef MUT_LOAD_BEFORE_COMMIT
    atomic { sc = cnt[1 - d]; se = era[1 - d]; sp = passed[1 - d] };
#endif
    atomic {
        if
        :: d == RD && gr != gw -> gr++; r = 1
        :: d == WR && gw - gr < LEN -> gw++; r = 1
        :: else -> r = 0
        fi
    };
#ifdef MUT_LOAD_BEFORE_COMMIT
    if
    :: r && sc != 0 -> sc = 0; se = 0; sp = 0; Bump(1 - d)
    :: else -> sc = 0; se = 0; sp = 0
    fi
#else
    if
#ifndef WWAIT
    :: r && d == WR -> AfterCommit(RD)
#else
    :: r -> AfterCommit(1 - d)
#endif
    :: else
    fi
#endif
}

/* CanGoOn: the look without a side. Empty: WritePos, then ReadPos, equal.
 * Full: ReadPos, then WritePos, the slot after it is ReadPos. */
inline Look(d, go) {
    if
    :: d == RD ->
        pw = gw % NS;
        go = (gr % NS != pw)
    :: else ->
        pw = gr % NS;
        go = ((gw + 1) % NS != pw)
    fi;
    pw = 0
}

/* Step 1: counted (once) in the era that stands; the deadline raised */
inline Register(d) {
    atomic {
        if
        :: counted[me] && myera[me] == era[d] -> skip
#ifdef MUT_REGISTER_ANY_ERA
        :: counted[me] && myera[me] != era[d] -> skip
#endif
        :: else -> cnt[d]++
        fi;
        myera[me] = era[d]; counted[me] = 1;
        passed[d] = 0; loadedpassed[d] = 0
#ifdef EXPIRY
        ; CheckCount(d)
#endif
    }
}

/* Takes the count back, if its era still stands */
inline Leave(d) {
    atomic {
        if
        :: counted[me] ->
            counted[me] = 0;
            if
#ifdef MUT_LEAVE_ANY_ERA
            :: cnt[d] != 0 -> cnt[d]--
#else
            :: era[d] == myera[me] && cnt[d] != 0 -> cnt[d]--
#endif
            :: else
            fi;
            myera[me] = 0
        :: else
        fi
#ifdef EXPIRY
        ; CheckCount(d)
#endif
    }
}

/* A sleeper counted may stop here for ever (EXPIRY) */
#ifdef EXPIRY
#define MAYDIE \
    if \
    :: ndead < MAXDEAD -> atomic { ndead++; where[me] = DEAD; asleep[me] = 0 }; goto dead \
    :: skip \
    fi
#else
#define MAYDIE skip
#endif

/* One waiting call of direction d (WaitFor): r its result */
inline WaitCall(d, r) {
    Try(d, r);
    if
    :: r -> goto returned
    :: else
    fi;
    /* the Generation at the start (acquire) */
    atomic { mygen = gen; startgen[me] = gen };
    /* the spin: looks only, tries when the look says so */
    do
    :: gen != mygen -> r = 0; goto returned
    :: else ->
        Look(d, go);
        if
        :: go -> go = 0; Try(d, r);
            if :: r -> goto returned :: else fi
        :: else
        fi;
        if :: skip :: break fi
    od;
sleeping:
    Register(d);                                          /* 1 */
    MAYDIE;
#ifndef MUT_EPOCH_AFTER_LOOK
    atomic { e = ep[d]; stale[me] = (myera[me] != era[d]) }   /* 2 */
#endif
    if
    :: gen != mygen -> r = 0; goto left
    :: else
    fi;
#ifndef MUT_NO_SECOND_LOOK
    Look(d, go);                                          /* 3 */
    if
    :: go -> go = 0; Try(d, r);
        if :: r -> goto left :: else -> goto sleeping fi
    :: else
    fi;
#endif
#ifdef MUT_EPOCH_AFTER_LOOK
    atomic { e = ep[d]; stale[me] = (myera[me] != era[d]) };
#endif
    /* 4: futex_wait(Epoch, e): compare and queue in one step */
    atomic {
        if
        :: ep[d] == e -> asleep[me] = 1; where[me] = SLEEP
        :: else
        fi;
        e = 0
    };
    /* asleep: a valid end state only for the watchdog's reasons */
end_asleep:
    atomic { asleep[me] == 0 -> where[me] = RUN };
    MAYDIE;
    if
    :: gen != mygen -> r = 0; goto left
    :: else
    fi;
#ifdef MUT_NO_SECOND_LOOK
    /* without the look of 3, the only look is after a sleep */
    Look(d, go);
    if
    :: go -> go = 0; Try(d, r);
        if :: r -> goto left :: else fi
    :: else
    fi;
#endif
    goto sleeping;
left:
    Leave(d);
returned:
    stale[me] = 0; startgen[me] = 0; mygen = 0; go = 0
}

proctype Reader(byte me) {
    byte k, n, sc, se, pw, e, mygen, calls;
    bit sp, go, r;
    do
#ifdef STOP_FLAG
    :: stop -> break
    :: !stop && calls < RN -> WaitCall(RD, r); r = 0; calls++
#else
    :: calls < RN -> WaitCall(RD, r); r = 0; calls++
#endif
    :: else -> break
    od;
    where[me] = DONE;
dead:
    skip
}

proctype Writer(byte me) {
    byte k, n, sc, se, pw, e, mygen, calls;
    bit sp, go, r;
    do
    :: calls < WN ->
#ifdef WWAIT
        WaitCall(WR, r);
#else
        Try(WR, r);
        assert(r);
#endif
        r = 0; calls++
    :: else -> break
    od;
    where[me] = DONE;
dead:
    skip
}

#ifdef WAKEALL
/* WakeAll: a new generation, then both directions woken. STOP_FLAG: the
 * shutdown that RingBuffer.h advises, the caller's own flag set first and
 * tested by the readers before each wait */
proctype WakeAller() {
#ifdef STOP_FLAG
    stop = 1;
#endif
#ifdef MUT_WAKEALL_BUMP_FIRST
    Bump(RD);
    Bump(WR);
    gen++
#else
    gen++;
    Bump(RD);
    Bump(WR)
#endif
}
#endif

#ifdef EXPIRY
/* The clock: a deadline passes while someone is counted and nobody renews it */
proctype Clock() {
end:
    do
    :: atomic { cnt[RD] != 0 && !passed[RD] -> passed[RD] = 1 }
    :: atomic { cnt[WR] != 0 && !passed[WR] -> passed[WR] = 1 }
    od
}
#endif

/* When nothing can move: everyone done or dead, or asleep with reason */
#define HASWORK(i) (DIR(i) == RD -> gr != gw : gw - gr < LEN)
#if defined(EXPIRY) && !defined(NO_MISS_ALLOWED)
#define MISSOK(i) stale[i]
#else
#define MISSOK(i) 0
#endif
#define SETTLED(i) \
    (where[i] == DONE || where[i] == DEAD || \
     (where[i] == SLEEP && ((!HASWORK(i) && startgen[i] == gen) || MISSOK(i))))

proctype Watchdog() {
    byte i;
end:
    timeout ->
    d_step {
        i = 0;
        do
        :: i < NP -> assert(SETTLED(i)); i++
        :: else -> break
        od;
#ifdef STOP_FLAG
        /* after the shutdown, nobody is left asleep */
        assert(!stop || (where[0] != SLEEP && where[1] != SLEEP && where[2] != SLEEP &&
                         where[3] != SLEEP && where[4] != SLEEP && where[5] != SLEEP));
#endif
#ifdef EXPIRY
        /* a waker that found the deadline passed left nobody counted,
         * unless someone registered since */
        assert(!loadedpassed[RD] || cnt[RD] == 0);
        assert(!loadedpassed[WR] || cnt[WR] == 0);
#endif
        i = 0
    }
}

init {
    byte i;
    atomic {
        i = 0;
        do
        :: i < NR -> run Reader(i); i++
        :: i >= NR && i < NP -> run Writer(i); i++
        :: else -> break
        od;
#ifdef WAKEALL
        run WakeAller();
#endif
#ifdef EXPIRY
        run Clock();
#endif
        run Watchdog();
        i = 0
    }
}
