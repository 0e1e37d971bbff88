/*
 * Promela model of the ring's Insert, Remove, InsertMany and RemoveMany
 * (RingBuffer/RingProtocol.h), step for step.
 *
 * Granularity: every atomic block below holds exactly one access to shared
 * memory as the code performs it (one load, one store or one compare-and-swap
 * of a word or of an 8-byte pair) plus work on the process's own locals and on
 * ghost variables (the checks' bookkeeping, read freely). Between any two
 * blocks any other process may run, so a process may stall between any two
 * steps. All shared writes of the code are locked instructions (x86) or
 * seq_cst read-modify-writes, so interleaving semantics is exact for them; the
 * one store-before-load order the protocol needs (the stamp before the check
 * of WriteTag) is given by the stamp's locked instruction. MUT_FENCELESS_STAMP
 * shows what happens without it.
 *
 * The mapping to the code:
 *   (ReadPos, ReadTag)   -> rpos, rtag       (WritePos, WriteTag) -> wpos, wtag
 *   slot (Value, Tag)    -> sval[i], stag[i] positions are slot indexes 0..LEN
 *   OwnerTag             -> 2 * p + 3: odd, never 0, unique per process
 *   CompareAndSwapHigh   -> a compare-and-swap of the tag alone: the code's
 *                           loop of 8-byte CASes keeps the position half and
 *                           only retries while the tag still equals Comparand.
 *   TakeSide's result    -> the position at the moment of the successful CAS.
 *   Stamp (CAS loop)     -> stag[s] = me, value kept.
 * Time is not modelled: a wait on a held side may run out at any moment
 * (covers every SpinTimeout, 0 included).
 *
 * Parameters (spin -DNAME=...): NW writers, NR readers, LEN = Length,
 * NV values per writer. LIVE selects the liveness configuration (see README).
 * MUT_* select a mutant: one protocol step removed or weakened.
 *
 * Batches: WBATCH=N makes every writer call InsertMany with its next N values
 * (fewer for its last call), RBATCH=M every reader RemoveMany with Max M.
 * WMIX (RMIX) makes each call choose anew between Insert and InsertMany
 * (Remove and RemoveMany); WSPLIT (RSPLIT) makes the first writer (reader)
 * call Insert (Remove) and the others InsertMany (RemoveMany).
 */

#ifndef NW
#define NW 2
#endif
#ifndef NR
#define NR 2
#endif
#ifndef LEN
#define LEN 1
#endif
#ifndef NV
#define NV 2
#endif
#define NPROC (NW + NR)
#if defined(WMIX)
#define MANYW many
#elif defined(WSPLIT)
#define MANYW (p != 0)
#endif
#if defined(RMIX)
#define MANYR many
#elif defined(RSPLIT)
#define MANYR (p != NW)
#endif
#define MIN(a, b)      ((a) < (b) -> (a) : (b))
#define NSLOTS (LEN + 1)
#define MAXP 6                       /* size of the per-process ghost arrays */

#define NEXT(x)        ((x) == LEN -> 0 : (x) + 1)
/* ring count from position a to position b (the code's RingCount on indexes) */
#define RCOUNT(a, b)   ((b) >= (a) -> (b) - (a) : NSLOTS + (b) - (a))
#define VAL(w, q)      ((w) * 16 + (q))        /* writer in the high bits */
#define OWNER(t)       (((t) - 3) / 2)

/* ---- shared state of the queue (calloc'd: all zero) ---- */
byte rpos, rtag, wpos, wtag;
byte sval[NSLOTS];
byte stag[NSLOTS];

/* ---- ghost state ---- */
byte held;                 /* values committed by writers and not yet removed */
byte gq[NSLOTS];           /* those values, oldest first: the queue as a
                              sequence, appended to at each writer's commit and
                              taken from at each reader's (gq[0..held-1]) */
byte open;                 /* the last value appended by a batch whose other
                              values are still to come (0: none) */
byte nextseq[NW];          /* next sequence number due from each writer */
byte wdone;                /* writers that have inserted all their values */
bit  inop[MAXP];           /* process is inside Insert / Remove */

#ifdef LIVE
/* Liveness configuration.
 * frozen[p]: p stalled forever (set by Freezer at an arbitrary moment).
 * budget   : interference budget, how many timed-out waits may still end on an
 *            owner that is not frozen. Once it is spent, the others stop taking
 *            a live thread's side over; a frozen owner's side (and one's own,
 *            after a failed slot write) is always taken once the wait runs out.
 * retries : how many more times, over all processes, a full (empty) queue
 *            sends a writer (reader) round for another call; after that it
 *            gives up. So the others eventually stop competing for a free
 *            side too. */
#ifndef BUDGET
#define BUDGET 1
#endif
#ifndef MAXFROZEN
#define MAXFROZEN 1
#endif
#ifndef RETRIES
#define RETRIES 2
#endif
bit  frozen[MAXP];
byte nfrozen;
byte budget = BUDGET;
byte retries = RETRIES;
/* after a 0 result: go round again while the retry pool lasts */
#define RETRY_OR(stop)   if :: retries > 0 -> retries-- :: else -> goto stop fi
#define GUARD            (!frozen[p])
#define HOPELESS(t)      (frozen[OWNER(t)] || (t) == me)
#if defined(MUT_NO_TAKEOVER)
#define MAY_TIME_OUT(t)  false
#define TIMED_OUT(t)     skip
#elif !defined(UNBOUNDED_INTERFERENCE)
#define MAY_TIME_OUT(t)  (budget > 0 || HOPELESS(t))
#define TIMED_OUT(t)     if :: !HOPELESS(t) -> budget-- :: else fi
#else  /* every wait may end on any owner, without limit */
#define MAY_TIME_OUT(t)  true
#define TIMED_OUT(t)     skip
#endif
#else
#define GUARD            true
#define MAY_TIME_OUT(t)  true
#define TIMED_OUT(t)     skip
#define RETRY_OR(stop)   skip
#endif

/* Protocol invariants that the argument for takeovers rests on; mutant runs
 * switch them off so that their counterexamples end at a lost, duplicated,
 * reordered or excess value instead. */
#ifdef END_TO_END_ONLY
#define INVARIANT(c) skip
#else
#define INVARIANT(c) assert(c)
#endif

/* The return of an operation: it no longer holds its side. */
#define RETURN(TAG)  assert(TAG != me); inop[p] = 0

/* A writer's commit adds V at the queue's end: never more than Length held,
 * and nothing between the values of one batch. */
#define APPEND(V) \
    assert(held < LEN); \
    assert(open == 0 || V == open + 1); \
    gq[held] = V; held++

/* The end of a call: a mixed writer or reader chooses anew for the next. */
#ifdef WMIX
#define ENDW         ; many = 0
#else
#define ENDW
#endif
#ifdef RMIX
#define ENDR         ; many = 0
#else
#define ENDR
#endif

/* InsertMany: N of this call, and when WriteTag is checked (after the
 * stamp of the K-th slot). WCLEAR: the batch locals back to 0. */
#ifdef MUT_BATCH_COMMIT_PER_SLOT
#define CALL_N       (MIN(WBATCH, NV + 1 - q0) - (q - q0))
#else
#define CALL_N       MIN(WBATCH, NV + 1 - q)
#endif
#if defined(MUT_BATCH_CHECK_BEFORE_LAST_STAMP)
#define BATCH_CHECK_EARLY
#define CHECK_DUE    (!checked && i == k - 1)
#elif defined(MUT_BATCH_CHECK_MIDWAY)
#define BATCH_CHECK_EARLY
#define CHECK_DUE    (!checked && i == 1)
#else
#define CHECK_DUE    (i == k)
#endif
/* the I-th write of a batch: the slot and the value (in slot order) */
#ifdef MUT_BATCH_WRITE_LAST_FIRST
#define WS           ((s + k - 1 - i) % NSLOTS)
#define WV           VAL(p, q + k - 1 - i)
#else
#define WS           c
#define WV           VAL(p, q + i)
#endif
#ifndef WBATCH
#define WCLEAR       skip
#elif defined(BATCH_CHECK_EARLY)
#define WCLEAR       k = 0; i = 0; c = 0; v = 0; s = 0; checked = 0
#elif defined(MUT_BATCH_WRITE_AS_LOADED)
#define WCLEAR       k = 0; i = 0; c = 0; v = 0; s = 0; t = 0
#else
#define WCLEAR       k = 0; i = 0; c = 0; v = 0; s = 0
#endif
/* RemoveMany: its locals back to 0 */
#ifdef RBATCH
#define RCLEAR \
    i = 0; do :: i < RBATCH -> rv[i] = 0; i++ :: else -> break od; \
    i = 0; k = 0; c = 0
#endif

/* A reader's commit delivers V: a real value, due next from its writer
 * (exactly once, in its writer's order), and the oldest value held. */
#define DELIVER(V) \
    w = V / 16; \
    assert(w < NW && (V % 16) >= 1); \
    assert(V % 16 == nextseq[w]); \
    nextseq[w]++; \
    assert(held > 0 && V == gq[0]); \
    w = 1; do :: w < held -> gq[w - 1] = gq[w]; w++ :: else -> break od; \
    held--; gq[held] = 0; w = 0

/* TakeSide, steps 1-6. OUT := the position as the successful CAS left it.
 * The call site carries the label take_again, where every failed step goes. */
inline take_side(TAG, POS, OUT) {
    /* steps 1-2: deadline (time is not modelled); expected := tag | 1 */
    atomic { GUARD; inop[p] = 1; exp = TAG | 1 };
    /* steps 3-4: the wait. It ends when the tag read is even, or with the
     * timed wait run out. A turn of the wait that reads an odd tag and does
     * not end changes nothing but the local copy, so such turns are left out:
     * this step is executable once the tag is even or the wait may end, and
     * reads the tag at that moment (any later moment: scheduling is free). */
    atomic {
        GUARD && ((TAG & 1) == 0 || MAY_TIME_OUT(TAG)) ->
        seen = TAG;
        if :: (seen & 1) -> TIMED_OUT(seen) :: else fi };
    atomic {
        GUARD;
        if
        /* step 5 (locals only): the side changed hands during the wait */
        :: (seen & 1) && seen != exp -> seen = 0; exp = 0; goto take_again
        :: else ->
            if
            /* step 6: CAS of the tag, seen -> me, position kept */
            :: TAG == seen -> TAG = me; OUT = POS; seen = 0; exp = 0
            :: else -> seen = 0; exp = 0; goto take_again
            fi
        fi }
}

proctype Writer(byte p) {
    byte me = 2 * p + 3;
    byte q = 1;                 /* sequence number of the value being inserted */
    byte s, n, v, seen, exp;
#ifdef WBATCH
    byte k, i, c;               /* InsertMany: K, I and P of the code */
#ifdef WMIX
    bit many;                   /* this call is an InsertMany */
#endif
#ifdef BATCH_CHECK_EARLY
    bit checked;
#endif
#ifdef MUT_BATCH_WRITE_AS_LOADED
    byte t;
#endif
#ifdef MUT_BATCH_COMMIT_PER_SLOT
    byte q0;                    /* the call's first value */
#endif
#endif
    do
    :: q > NV -> break
    :: q <= NV ->
#ifdef WMIX
        if :: many = 0 :: many = 1 fi;
#endif
#ifdef MUT_BATCH_COMMIT_PER_SLOT
        q0 = q;
#endif
        /* ---- Insert(VAL(p, q)) ---- */
take_again:
        take_side(wtag, wpos, s);
#if defined(WMIX) || defined(WSPLIT)
        atomic { GUARD; if :: MANYW -> goto insert_many :: else fi };
#elif defined(WBATCH)
        goto insert_many;
#endif
        /* step 4: the stamp (a locked instruction: a full fence) */
#if !defined(MUT_NO_STAMP) && !defined(MUT_FENCELESS_STAMP)
        atomic { GUARD; stag[s] = me };
#endif
        /* steps 5-7: full test against ReadPos read now */
#ifndef MUT_NO_FULL_TEST
        atomic { GUARD; n = NEXT(s); if :: n == rpos -> goto on_full :: else fi };
#else
        n = NEXT(s);
#endif
        /* step 8: still ours? */
#ifndef MUT_NO_CHECK
        atomic { GUARD; if :: wtag != me -> s = 0; n = 0; goto take_again :: else fi };
#endif
#ifdef MUT_FENCELESS_STAMP
        /* the stamp as a plain store without a fence: on x86 it may become
           visible after the check's load (at the latest at the next locked
           instruction, the slot write) */
        atomic { GUARD; stag[s] = me };
#endif
        /* step 9: write the value, only while the slot bears our stamp */
#if defined(MUT_NO_STAMP) || defined(MUT_UNGUARDED_WRITE)
        atomic { GUARD; sval[s] = VAL(p, q) };
#else
        atomic { GUARD; v = sval[s] };
        atomic {
            GUARD;
            if
            :: sval[s] == v && stag[s] == me ->
                INVARIANT(s == wpos);   /* never over a committed value */
                sval[s] = VAL(p, q); v = 0
            :: else -> v = 0; s = 0; n = 0; goto take_again
            fi };
#endif
        /* step 10: commit, publish and free the side in one step */
        atomic {
            GUARD;
            if
#ifdef MUT_WRITE_COMMIT_POS_ONLY
            :: wpos == s ->
#else
            :: wpos == s && wtag == me ->
#endif
                wpos = n; wtag = 0;
                INVARIANT(sval[s] == VAL(p, q));   /* publishes our value */
                APPEND(VAL(p, q));                 /* never more than Length */
                assert(RCOUNT(rpos, wpos) == held);/* Count = values held */
                q++; s = 0; n = 0;
                RETURN(wtag) ENDW
            :: else -> s = 0; n = 0; goto take_again
            fi };
        goto next_call;
#ifdef WBATCH
insert_many:
        /* ---- InsertMany(the values VAL(p, q) on, CALL_N of them) ---- */
        /* (5)-(6): the room against ReadPos read now; K := min(N, room) */
        atomic {
            GUARD;
#ifdef MUT_BATCH_ROOM_ALL_SLOTS
            k = MIN(CALL_N, NSLOTS - RCOUNT(rpos, s));
#else
            k = MIN(CALL_N, LEN - RCOUNT(rpos, s));
#endif
            if :: k == 0 -> goto on_full :: else -> c = s fi };
        /* (4): stamp each slot of the batch, then (8): still ours? */
        do
        :: atomic {
            GUARD && i < k && !CHECK_DUE ->
            stag[c] = me; c = NEXT(c); i++;
#ifdef BATCH_CHECK_EARLY
            if :: i == k && checked -> checked = 0; c = s; i = 0; break :: else fi
#endif
           }
        :: atomic {
            GUARD && CHECK_DUE ->
            if
            :: wtag != me -> WCLEAR; goto take_again
            :: else ->
#ifdef BATCH_CHECK_EARLY
                checked = 1;
                if :: i == k -> checked = 0; c = s; i = 0; break :: else fi
#else
                c = s; i = 0; break
#endif
            fi }
        od;
        /* (9): each value, only while its slot bears our stamp; then (10):
         * the commit publishes the batch and frees the side in one step */
        do
#if defined(MUT_BATCH_PLAIN_STORE_AFTER_FIRST)
        :: atomic { GUARD && 0 < i && i < k -> sval[c] = VAL(p, q + i); c = NEXT(c); i++ }
        :: atomic { GUARD && i == 0 && i < k -> v = sval[c]; if :: stag[c] != me -> WCLEAR; goto take_again :: else fi };
#elif defined(MUT_BATCH_WRITE_AS_LOADED)
        :: atomic { GUARD && i < k -> v = sval[c]; t = stag[c] };
#else
        :: atomic { GUARD && i < k -> v = sval[WS]; if :: stag[WS] != me -> WCLEAR; goto take_again :: else fi };
#endif
           atomic {
            GUARD;
            if
#ifdef MUT_BATCH_WRITE_AS_LOADED
            :: sval[c] == v && stag[c] == t -> stag[c] = me;
#else
            :: sval[WS] == v && stag[WS] == me ->
#endif
                INVARIANT(RCOUNT(rpos, WS) >= RCOUNT(rpos, wpos)); /* never over a held value */
                sval[WS] = WV; v = 0; c = NEXT(c); i++
            :: else -> WCLEAR; goto take_again
            fi }
#ifndef MUT_BATCH_COMMIT_PER_SLOT
        :: atomic {
            GUARD && i == k ->
            if
            :: wpos == s && wtag == me ->
                wpos = c; wtag = 0;
                /* publishes our K values, in order, after the values held */
                i = 0; c = s;
                do
                :: i < k -> INVARIANT(sval[c] == VAL(p, q + i)); APPEND(VAL(p, q + i)); c = NEXT(c); i++
                :: else -> break
                od;
                assert(RCOUNT(rpos, wpos) == held);
                q = q + k; WCLEAR;
                RETURN(wtag) ENDW;
                break
            :: else -> WCLEAR; goto take_again
            fi }
#else
        /* one commit per slot: WritePos moves on by one, the side is kept
         * until the last; one that fails after others leaves the rest of the
         * batch for a new take of the side */
        :: atomic {
            GUARD && i == k ->
            if
            :: wpos == s && wtag == me ->
                wpos = NEXT(s);
                APPEND(VAL(p, q));
                assert(RCOUNT(rpos, wpos) == held);
                q++; s = NEXT(s); k--; i--;
                if
                :: k == 0 -> wtag = 0; open = 0; WCLEAR; RETURN(wtag) ENDW; break
                :: else -> open = VAL(p, q - 1)
                fi
            :: else -> WCLEAR; goto take_again
            fi }
#endif
        od;
        goto next_call;
#endif
on_full:   /* step 7: full, release the side unless it was taken over */
        atomic {
            GUARD;
#ifdef MUT_NO_RELEASE
            s = 0; n = 0; WCLEAR; RETURN(wtag) ENDW
#else
            if
            :: wtag == me -> wtag = 0; s = 0; n = 0; WCLEAR; RETURN(wtag) ENDW; RETRY_OR(gave_up)
            :: else -> s = 0; n = 0; WCLEAR; goto take_again
            fi
#endif
        };
next_call:
        skip
    od;
    atomic { GUARD; wdone++ };
gave_up:
    skip
}

proctype Reader(byte p) {
    byte me = 2 * p + 3;
    byte r, v, seen, exp, w;
#ifdef RBATCH
    byte k, i, c;               /* RemoveMany: K, I and P of the code */
    byte rv[RBATCH];            /* the values read */
#ifdef RMIX
    bit many;                   /* this call is a RemoveMany */
#endif
#endif
    do
    :: true ->
#ifdef RMIX
        if :: many = 0 :: many = 1 fi;
#endif
        /* ---- Remove(v) ---- */
take_again:
        take_side(rtag, rpos, r);
#if defined(RMIX) || defined(RSPLIT)
        atomic { GUARD; if :: MANYR -> goto remove_many :: else fi };
#elif defined(RBATCH)
        goto remove_many;
#endif
        /* step 3-4: D := WritePos - R; empty: release the side */
        atomic { GUARD; if :: wpos == r -> goto on_empty :: else fi };
        /* step 5: read the value */
        atomic { GUARD; v = sval[r] };
        /* step 7: commit, consume and free the side in one step */
        atomic {
            GUARD;
            if
#ifdef MUT_READ_COMMIT_POS_ONLY
            :: rpos == r ->
#else
            :: rpos == r && rtag == me ->
#endif
                rpos = NEXT(r); rtag = 0;
                DELIVER(v);
                assert(RCOUNT(rpos, wpos) == held);
                r = 0; v = 0;
                RETURN(rtag) ENDR
            :: else -> r = 0; v = 0; goto take_again
            fi };
        goto next_call;
#ifdef RBATCH
remove_many:
        /* ---- RemoveMany(up to RBATCH values) ---- */
        /* Held := WritePos - Pos, WritePos read now; empty: release the side;
         * K := min(Max, Held) */
        atomic {
            GUARD;
            k = RCOUNT(r, wpos);
            if
            :: k == 0 -> goto on_empty
#ifdef MUT_RBATCH_MAX_NOT_HELD
            :: else -> k = RBATCH; c = r
#else
            :: else -> k = MIN(RBATCH, k); c = r
#endif
            fi };
        /* (5): read the oldest K values; then (7): the commit consumes them
         * all and frees the side in one step */
        do
        :: atomic { GUARD && i < k -> rv[i] = sval[c]; c = NEXT(c); i++ }
        :: atomic {
            GUARD && i == k ->
            if
            :: rpos == r && rtag == me ->
                rpos = c; rtag = 0;
                i = 0;
                do
                :: i < k -> DELIVER(rv[i]); rv[i] = 0; i++
                :: else -> break
                od;
                assert(RCOUNT(rpos, wpos) == held);
                r = 0; RCLEAR;
                RETURN(rtag) ENDR;
                break
            :: else -> r = 0; RCLEAR; goto take_again
            fi }
        od;
        goto next_call;
#endif
on_empty:
        atomic {
            GUARD;
#ifdef MUT_NO_RELEASE
            r = 0; RETURN(rtag) ENDR
#else
            if
            :: rtag == me -> rtag = 0; r = 0; RETURN(rtag) ENDR
            :: else -> r = 0; goto take_again
            fi
#endif
        };
        /* the test threads' end: all writers done and Count 0 */
        atomic { GUARD; if :: wdone == NW && rpos == wpos -> break :: else -> RETRY_OR(gave_up) fi };
next_call:
        skip
    od;
gave_up:
    skip
}

#ifdef LIVE
/* Freezes up to MAXFROZEN processes forever, each at any moment while it
 * holds a side. A process frozen while it holds no side changes nothing that
 * another process waits for: for the others it is as if it had ended. */
#define TAGOF(i)  (2 * (i) + 3)
#define FREEZE(i) :: atomic { i < NPROC && nfrozen < MAXFROZEN && !frozen[i] && \
                              (wtag == TAGOF(i) || rtag == TAGOF(i)) -> frozen[i] = 1; nfrozen++ }
proctype Freezer() {
end_freezer:
    do
    FREEZE(0)
    FREEZE(1)
    FREEZE(2)
    FREEZE(3)
    FREEZE(4)
    FREEZE(5)
    od
}

/* When nothing can move any more, every operation that has not completed
 * belongs to a frozen process: no process waits forever on a side. */
proctype Watchdog() {
    timeout ->
    assert(!inop[0] || frozen[0]); assert(!inop[1] || frozen[1]);
    assert(!inop[2] || frozen[2]); assert(!inop[3] || frozen[3]);
    assert(!inop[4] || frozen[4]); assert(!inop[5] || frozen[5])
}

#endif

init {
    byte i;
    i = 0;
    do
    :: i < NW -> nextseq[i] = 1; i++
    :: else -> break
    od;
    atomic {
        i = 0;
        do
        :: i < NW -> run Writer(i); i++
        :: else -> break
        od;
        do
        :: i < NPROC -> run Reader(i); i++
        :: else -> break
        od;
#ifdef LIVE
        run Freezer(); run Watchdog();
#endif
        i = 0
    };
#ifndef LIVE
    /* all operations ended: every value delivered, none left */
    (_nr_pr == 1);
    assert(held == 0);
    do
    :: i < NW -> assert(nextseq[i] == NV + 1); i++
    :: else -> break
    od
#endif
}
