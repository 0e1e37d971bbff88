/*
 * Promela model of the split layout's Insert, Remove, InsertMany, RemoveMany
 * and Count (RingBuffer/SplitProtocol.h), step for step. The compact layout's
 * model is ringbuffer.pml; this one keeps its granularity, its checks and its
 * liveness set-up, and adds what the split layout changes.
 *
 * Granularity: every atomic block holds exactly one access to shared memory
 * as the code performs it (one load of a side word's half, one 16-byte
 * compare-and-swap of a side word, one access to a slot) plus work on the
 * process's own locals and on ghost variables. Any process may run between
 * any two blocks.
 *
 * The mapping to the code:
 *   write side word (Pos, Lap | Tag, Seen) -> wpos, wlap, wtag, wseen
 *   read side word                         -> rpos, rlap, rtag, rseen
 *   slot (Value, Tag)    -> sval[i], stag[i]; positions are slot indexes 0..LEN
 *   OwnerTag             -> 2 * p + 3: odd, never 0, unique per process
 *   TakeSide             -> the tag swapped alone, the word as it stood then
 *                           copied into the holder's locals (Held):
 *                           s/r = Pos, l = Lap, hs = Seen
 *   CommitSplit, ReleaseSplit -> one step that requires the whole word to be
 *                           as taken (Pos, Lap, Tag, Seen) and writes the new
 *                           word whole: Pos, Lap, tag 0, Seen
 *   Lap                  -> counted modulo LAPS (4), see README
 * Time is not modelled: a wait on a held side may run out at any moment.
 *
 * Ghost state: gw and gr count the values committed by each side since the
 * start (the positions with their laps, unbounded); gws and grs are the same
 * counts for the sides' Seen (the reading as a count, not a slot), and gsn the
 * count of a holder's reading in hand. They let the checks state the lap
 * argument of SplitRingBuffer.h directly: gws <= gr <= gw <= gws + LEN and
 * gr <= grs <= gw at every moment.
 *
 * Parameters (spin -DNAME=...): NW writers, NR readers, LEN = Length, NV values
 * per writer, WBATCH/RBATCH/WSPLIT/RSPLIT/WMIX/RMIX as in ringbuffer.pml,
 * COUNT adds a process that calls Count once at any moment. LIVE selects the
 * liveness configuration. MUT_* select a mutant.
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
#ifndef LAPS
#define LAPS 4
#endif
#define NPROC (NW + NR)
#define NSLOTS (LEN + 1)
#define MAXP 6

/* Laps modulo LAPS give the code's results while few enough values pass
 * between the two readings of a look or of a Count (see README); all of them
 * pass at most NW * NV. The checks also compare the lap-based results with
 * the ghost counts. */
#ifdef COUNT
#if NW * NV >= (LAPS / 2 + 1) * NSLOTS
#error "laps modulo LAPS are too few for Count with NW * NV values at this LEN"
#endif
#elif NW * NV >= LAPS * NSLOTS
#error "laps modulo LAPS are too few for the look with NW * NV values at this LEN"
#endif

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
#define NEXT(x)        ((x) == LEN -> 0 : (x) + 1)
/* RingCount on slot indexes: values from position a to position b */
#define RCOUNT(a, b)   ((b) >= (a) -> (b) - (a) : NSLOTS + (b) - (a))
/* the lap after a move from position FROM to TO (TO below FROM: went round) */
#define LAPAFTER(l, from, to) (((l) + ((to) < (from) -> 1 : 0)) % LAPS)
/* SplitDistance: laps apart (signed, as the code's 32-bit difference cast to
 * int32) times NSLOTS plus slots apart */
#define LAPD(a, b)     (((a) + LAPS - (b)) % LAPS)
#define SLAPD(a, b)    (LAPD(a, b) >= LAPS / 2 -> LAPD(a, b) - LAPS : LAPD(a, b))
#define DIST(fp, fl, tp, tl) (SLAPD(tl, fl) * NSLOTS + (tp) - (fp))
#define CLAMP(d)       ((d) < 0 -> 0 : ((d) > LEN -> LEN : (d)))
#define VAL(w, q)      ((w) * 16 + (q))
#define OWNER(t)       (((t) - 3) / 2)

/* ---- shared state of the queue (all zero: both sides free at slot 0,
 *      each reading the other there, laps 0) ---- */
byte wpos, wlap, wtag, wseen;
byte rpos, rlap, rtag, rseen;
byte sval[NSLOTS];
byte stag[NSLOTS];

/* ---- ghost state ---- */
byte held;                 /* values committed by writers and not yet removed */
byte gq[NSLOTS];           /* those values, oldest first */
byte nextseq[NW];          /* next sequence number due from each writer */
byte wdone;                /* writers that have inserted all their values */
bit  inop[MAXP];           /* process is inside a call */
byte gw, gr;               /* values committed by the write / read side so far */
byte gws, grs;             /* the sides' Seen as such counts */

#ifdef LIVE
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
#define RETRY_OR(stop)   if :: retries > 0 -> retries-- :: else -> goto stop fi
#define GUARD            (!frozen[p])
#define HOPELESS(t)      (frozen[OWNER(t)] || (t) == me)
#if !defined(UNBOUNDED_INTERFERENCE)
#define MAY_TIME_OUT(t)  (budget > 0 || HOPELESS(t))
#define TIMED_OUT(t)     if :: !HOPELESS(t) -> budget-- :: else fi
#else
#define MAY_TIME_OUT(t)  true
#define TIMED_OUT(t)     skip
#endif
#else
#define GUARD            true
#define MAY_TIME_OUT(t)  true
#define TIMED_OUT(t)     skip
#define RETRY_OR(stop)   skip
#endif

#ifdef END_TO_END_ONLY
#define INVARIANT(c) skip
#else
#define INVARIANT(c) assert(c)
#endif

#define RETURN(TAG)  assert(TAG != me); inop[p] = 0

/* The heart of the layout's argument (SplitRingBuffer.h), on the counts:
 * the writers' Seen is at most ReadPos and WritePos at most LEN past it, so
 * the room from it is right; the readers' Seen lies between ReadPos and
 * WritePos. Each Lap is its count's laps. */
#define SEEN_BOUNDS \
    INVARIANT(gws <= gr && gw <= gws + LEN && wseen == gws % NSLOTS); \
    INVARIANT(gr <= grs && grs <= gw && rseen == grs % NSLOTS); \
    INVARIANT(wlap == (gw / NSLOTS) % LAPS && rlap == (gr / NSLOTS) % LAPS)

/* A writer's commit adds V at the queue's end: never more than Length held. */
#define APPEND(V) \
    assert(held < LEN); \
    gq[held] = V; held++

/* The queue as both sides' words tell it equals the values held. */
#define COUNT_EXACT \
    assert(RCOUNT(rpos, wpos) == held && DIST(rpos, rlap, wpos, wlap) == held)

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

#ifdef WBATCH
#define CALL_N       MIN(WBATCH, NV + 1 - q)
#define WCLEAR       k = 0; i = 0; c = 0; v = 0
#else
#define WCLEAR       skip
#endif
#ifdef RBATCH
#define RCLEAR \
    i = 0; do :: i < RBATCH -> rv[i] = 0; i++ :: else -> break od; \
    i = 0; k = 0; c = 0
#endif
/* the holder's locals back to 0 (Held and its reading) */
#ifdef MUT_SEEN_REFRESH_PLAIN
#define WHCLEAR      s = 0; n = 0; l = 0; hs = 0; sn = 0; gsn = 0; fresh = 0
#define RHCLEAR      r = 0; l = 0; hs = 0; sn = 0; gsn = 0; fresh = 0
#else
#define WHCLEAR      s = 0; n = 0; l = 0; hs = 0; sn = 0; gsn = 0
#define RHCLEAR      r = 0; l = 0; hs = 0; sn = 0; gsn = 0
#endif

/* A Seen stored by the commit or the release, in the same step. The mutant
 * MUT_SEEN_APART stores it by a separate plain store after that step. */
#ifdef MUT_SEEN_APART
#define WSTORE_SEEN  skip
#define RSTORE_SEEN  skip
#define WSEEN_LATE   atomic { GUARD; wseen = sn; gws = gsn; WHCLEAR }
#define RSEEN_LATE   atomic { GUARD; rseen = sn; grs = gsn; RHCLEAR }
#define WHCLEAR_C    skip
#define RHCLEAR_C    skip
#else
#define WSTORE_SEEN  wseen = sn; gws = gsn
#define RSTORE_SEEN  rseen = sn; grs = gsn
#define WSEEN_LATE   skip
#define RSEEN_LATE   skip
#define WHCLEAR_C    WHCLEAR
#define RHCLEAR_C    RHCLEAR
#endif

/* The mutant MUT_SEEN_REFRESH_PLAIN stores a fresh reading into the side at
 * once, by a plain store of Seen in a step of its own (Held updated to
 * match), before the commit or the release stores it again. */
#ifdef MUT_SEEN_REFRESH_PLAIN
#define FRESH        fresh = 1
#define REFRESH_PLAIN(SEEN, GSEEN) \
    atomic { GUARD; if :: fresh -> SEEN = sn; GSEEN = gsn; hs = sn; fresh = 0 :: else fi }
#else
#define FRESH        skip
#endif

/* The word exactly as the holder took it. */
#define WHELD        (wpos == s && wlap == l && wtag == me && wseen == hs)
#define RHELD        (rpos == r && rlap == l && rtag == me && rseen == hs)

/* A reader's commit delivers V: a real value, due next from its writer, and
 * the oldest value held. */
#define DELIVER(V) \
    w = V / 16; \
    assert(w < NW && (V % 16) >= 1); \
    assert(V % 16 == nextseq[w]); \
    nextseq[w]++; \
    assert(held > 0 && V == gq[0]); \
    w = 1; do :: w < held -> gq[w - 1] = gq[w]; w++ :: else -> break od; \
    held--; gq[held] = 0; w = 0

/* TakeSide: the wait, then the swap of the tag alone; the word as the swap
 * left it goes to the holder's locals. The call site carries take_again. */
inline take_side(TAG, POS, LAP, SEEN, GSEEN, OUTPOS) {
    atomic { GUARD; inop[p] = 1; exp = TAG | 1 };
    atomic {
        GUARD && ((TAG & 1) == 0 || MAY_TIME_OUT(TAG)) ->
        seen = TAG;
        if :: (seen & 1) -> TIMED_OUT(seen) :: else fi };
    atomic {
        GUARD;
        if
        :: (seen & 1) && seen != exp -> seen = 0; exp = 0; goto take_again
        :: else ->
            if
            :: TAG == seen ->
                TAG = me; OUTPOS = POS; l = LAP; hs = SEEN; sn = SEEN; gsn = GSEEN;
                seen = 0; exp = 0
            :: else -> seen = 0; exp = 0; goto take_again
            fi
        fi }
}

proctype Writer(byte p) {
    byte me = 2 * p + 3;
    byte q = 1;                 /* sequence number of the value being inserted */
    byte s, n, l, hs, sn, v, seen, exp;
    byte gsn;                   /* ghost: sn as a count */
#ifdef WBATCH
    byte k, i, c;
#ifdef WMIX
    bit many;
#endif
#endif
#ifdef MUT_THREAD_SEEN
    byte mys, mygs;             /* this writer's own last reading */
#endif
#ifdef MUT_SEEN_REFRESH_PLAIN
    bit fresh;                  /* this take read ReadPos anew */
#endif
    do
    :: q > NV -> break
    :: q <= NV ->
#ifdef WMIX
        if :: many = 0 :: many = 1 fi;
#endif
take_again:
        take_side(wtag, wpos, wlap, wseen, gws, s);
#ifdef MUT_THREAD_SEEN
        /* the room from this writer's own reading, not the side's */
        atomic { GUARD; sn = mys; gsn = mygs };
#endif
#if defined(WMIX) || defined(WSPLIT)
        atomic { GUARD; if :: MANYW -> goto insert_many :: else fi };
#elif defined(WBATCH)
        goto insert_many;
#endif
        /* room: full by the side's reading? then ReadPos read now */
        atomic {
            GUARD;
            n = NEXT(s);
            if
            :: n == sn ->
                sn = rpos; gsn = gr; FRESH;
#ifdef MUT_THREAD_SEEN
                mys = sn; mygs = gsn;
#endif
                if :: n == sn -> goto on_full :: else fi
            :: else
            fi };
#ifdef MUT_SEEN_REFRESH_PLAIN
        /* the fresh reading stored into the side at once, by a plain store,
           Held updated to match */
        REFRESH_PLAIN(wseen, gws);
#endif
        /* stamp (returns the slot's value as stamped) */
        atomic { GUARD; v = sval[s]; stag[s] = me };
        /* check: still ours? */
        atomic { GUARD; if :: wtag != me -> v = 0; WHCLEAR; goto take_again :: else fi };
        /* write: only while the slot bears our stamp over the value stamped */
        atomic {
            GUARD;
            if
            :: sval[s] == v && stag[s] == me ->
                INVARIANT(s == wpos);
                sval[s] = VAL(p, q); v = 0
            :: else -> v = 0; WHCLEAR; goto take_again
            fi };
        /* commit: Pos on (Lap with it), side freed, Seen stored: one step */
        atomic {
            GUARD;
            if
            :: WHELD ->
                wpos = n; wlap = LAPAFTER(l, s, n); wtag = 0; WSTORE_SEEN; gw++;
                INVARIANT(sval[s] == VAL(p, q));
                APPEND(VAL(p, q));
                COUNT_EXACT;
                /* the result: 1..LEN, at least the values held now */
                assert(RCOUNT(sn, n) >= 1 && RCOUNT(sn, n) >= held);
                SEEN_BOUNDS;
                q++; WHCLEAR_C;
                RETURN(wtag) ENDW
            :: else -> WHCLEAR; goto take_again
            fi };
        WSEEN_LATE;
        goto next_call;
#ifdef WBATCH
insert_many:
        /* room: by the side's reading; fewer than N free: ReadPos read now;
         * K := min(N, room) */
        atomic {
            GUARD;
            if
            :: LEN - RCOUNT(sn, s) < CALL_N ->
                sn = rpos; gsn = gr; FRESH;
#ifdef MUT_THREAD_SEEN
                mys = sn; mygs = gsn;
#endif
            :: else
            fi;
            k = MIN(CALL_N, LEN - RCOUNT(sn, s));
            if :: k == 0 -> goto on_full :: else -> c = s fi };
#ifdef MUT_SEEN_REFRESH_PLAIN
        REFRESH_PLAIN(wseen, gws);
#endif
        /* stamp each slot of the batch, then the check */
        do
        :: atomic { GUARD && i < k -> stag[c] = me; c = NEXT(c); i++ }
        :: atomic {
            GUARD && i == k ->
            if
            :: wtag != me -> WCLEAR; WHCLEAR; goto take_again
            :: else -> c = s; i = 0; break
            fi }
        od;
        /* each value only while its slot bears our stamp; then the commit */
        do
        :: atomic { GUARD && i < k -> v = sval[c]; if :: stag[c] != me -> WCLEAR; WHCLEAR; goto take_again :: else fi };
           atomic {
            GUARD;
            if
            :: sval[c] == v && stag[c] == me ->
                INVARIANT(RCOUNT(rpos, c) >= RCOUNT(rpos, wpos));
                sval[c] = VAL(p, q + i); v = 0; c = NEXT(c); i++
            :: else -> WCLEAR; WHCLEAR; goto take_again
            fi }
        :: atomic {
            GUARD && i == k ->
            if
            :: WHELD ->
                wpos = c; wlap = LAPAFTER(l, s, c); wtag = 0; WSTORE_SEEN; gw = gw + k;
                i = 0; c = s;
                do
                :: i < k -> INVARIANT(sval[c] == VAL(p, q + i)); APPEND(VAL(p, q + i)); c = NEXT(c); i++
                :: else -> break
                od;
                COUNT_EXACT;
                SEEN_BOUNDS;
                q = q + k; WCLEAR; WHCLEAR_C;
                RETURN(wtag) ENDW;
                break
            :: else -> WCLEAR; WHCLEAR; goto take_again
            fi }
        od;
        WSEEN_LATE;
        goto next_call;
#endif
on_full:   /* release: side freed, Pos kept, the fresh reading stored */
        atomic {
            GUARD;
            if
            :: WHELD ->
                wtag = 0; WSTORE_SEEN; WCLEAR;
                SEEN_BOUNDS;
                WHCLEAR_C; RETURN(wtag) ENDW; RETRY_OR(gave_up)
            :: else -> WCLEAR; WHCLEAR; goto take_again
            fi };
        WSEEN_LATE;
next_call:
        skip
    od;
    atomic { GUARD; wdone++ };
gave_up:
    skip
}

proctype Reader(byte p) {
    byte me = 2 * p + 3;
    byte r, l, hs, sn, v, seen, exp, w;
    byte gsn;
    byte lp, ll;                /* the look: the read side's (Pos, Lap) */
#ifdef MUT_SEEN_REFRESH_PLAIN
    bit fresh;                  /* this take read WritePos anew */
#endif
#ifdef RBATCH
    byte k, i, c;
    byte rv[RBATCH];
#ifdef RMIX
    bit many;
#endif
#endif
    do
    :: true ->
#ifdef RMIX
        if :: many = 0 :: many = 1 fi;
#endif
        /* ---- the look, without taking the read side ---- */
        /* the read side's (Pos, Lap) */
        atomic { GUARD; inop[p] = 1; lp = rpos; ll = rlap };
        /* its Seen: not empty by the side's own reading? then take the side */
        atomic { GUARD; if :: rseen != lp -> lp = 0; ll = 0; goto take_again :: else fi };
        /* the write side's (Pos, Lap): equal to the read side's, read
         * before it, means empty now */
        atomic {
            GUARD;
            if
#ifdef MUT_LOOK_POS_ONLY
            :: wpos == lp ->
#else
            :: wpos == lp && wlap == ll ->
#endif
                assert(held == 0);      /* a 0 result means empty */
                lp = 0; ll = 0;
                RETURN(rtag) ENDR;
                goto came_back_empty
            :: else -> lp = 0; ll = 0
            fi };
take_again:
        take_side(rtag, rpos, rlap, rseen, grs, r);
#if defined(RMIX) || defined(RSPLIT)
        atomic { GUARD; if :: MANYR -> goto remove_many :: else fi };
#elif defined(RBATCH)
        goto remove_many;
#endif
        /* room: empty by the side's reading? then WritePos read now */
        atomic {
            GUARD;
            if
            :: r == sn ->
                sn = wpos; gsn = gw; FRESH;
                if :: r == sn -> goto on_empty :: else fi
            :: else
            fi };
#ifdef MUT_SEEN_REFRESH_PLAIN
        REFRESH_PLAIN(rseen, grs);
#endif
        /* read */
        atomic { GUARD; v = sval[r] };
        /* commit: Pos on (Lap with it), side freed, Seen stored: one step */
        atomic {
            GUARD;
            if
            :: RHELD ->
                /* the result: 1..LEN, at most the values held before */
                assert(RCOUNT(r, sn) >= 1 && RCOUNT(r, sn) <= held);
                rpos = NEXT(r); rlap = LAPAFTER(l, r, rpos); rtag = 0; RSTORE_SEEN; gr++;
                DELIVER(v);
                COUNT_EXACT;
                SEEN_BOUNDS;
                v = 0; RHCLEAR_C;
                RETURN(rtag) ENDR
            :: else -> v = 0; RHCLEAR; goto take_again
            fi };
        RSEEN_LATE;
        goto next_call;
#ifdef RBATCH
remove_many:
        /* room: by the side's reading; fewer than Max: WritePos read now */
        atomic {
            GUARD;
            if
            :: RCOUNT(r, sn) < RBATCH -> sn = wpos; gsn = gw; FRESH
            :: else
            fi;
            k = RCOUNT(r, sn);
            if :: k == 0 -> goto on_empty :: else -> k = MIN(RBATCH, k); c = r fi };
#ifdef MUT_SEEN_REFRESH_PLAIN
        REFRESH_PLAIN(rseen, grs);
#endif
        do
        :: atomic { GUARD && i < k -> rv[i] = sval[c]; c = NEXT(c); i++ }
        :: atomic {
            GUARD && i == k ->
            if
            :: RHELD ->
                rpos = c; rlap = LAPAFTER(l, r, c); rtag = 0; RSTORE_SEEN; gr = gr + k;
                i = 0;
                do
                :: i < k -> DELIVER(rv[i]); rv[i] = 0; i++
                :: else -> break
                od;
                COUNT_EXACT;
                SEEN_BOUNDS;
                RCLEAR; RHCLEAR_C;
                RETURN(rtag) ENDR;
                break
            :: else -> RCLEAR; RHCLEAR; goto take_again
            fi }
        od;
        RSEEN_LATE;
        goto next_call;
#endif
on_empty:   /* release: side freed, Pos kept, the fresh reading stored */
        atomic {
            GUARD;
            if
            :: RHELD ->
                rtag = 0; RSTORE_SEEN;
                SEEN_BOUNDS;
                RHCLEAR_C; RETURN(rtag) ENDR
            :: else -> RHCLEAR; goto take_again
            fi };
        RSEEN_LATE;
came_back_empty:
        /* the test threads' end: all writers done and nothing held */
        atomic { GUARD; if :: wdone == NW && held == 0 -> break :: else -> RETRY_OR(gave_up) fi };
next_call:
        skip
    od;
gave_up:
    skip
}

#ifdef COUNT
/* Count once, at any moment: the write side's (Pos, Lap), then the read
 * side's. The result is at most the values held at the first reading (the
 * readers only move on), exact when neither side moved between the two, and
 * what the laps give equals what the unbounded counts give. */
proctype Counter() {
    byte cw, cl, gcw, gcr, h1;
    short d;
    atomic { cw = wpos; cl = wlap; gcw = gw; gcr = gr; h1 = held };
    atomic {
#ifdef MUT_COUNT_POS_ONLY
        d = RCOUNT(rpos, cw);
#else
        d = DIST(rpos, rlap, cw, cl);
#endif
        d = CLAMP(d);
        assert(d <= h1);
        assert(gw != gcw || gr != gcr || d == held);
        INVARIANT(d == CLAMP(gcw - gr));
        cw = 0; cl = 0; gcw = 0; gcr = 0; h1 = 0; d = 0 }
}
#endif

#ifdef LIVE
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
#ifdef COUNT
        run Counter();
#endif
#ifdef LIVE
        run Freezer(); run Watchdog();
#endif
        i = 0
    };
#ifndef LIVE
    (_nr_pr == 1);
    assert(held == 0);
    do
    :: i < NW -> assert(nextseq[i] == NV + 1); i++
    :: else -> break
    od
#endif
}
