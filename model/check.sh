#!/usr/bin/env bash
# Runs the SPIN checks of the queue's models: ringbuffer.pml (the compact
# layout), split.pml (the split layout) and wait.pml (the waiting calls' sleep
# and wake). Exhaustive safety and
# liveness checks of the protocol, each of which must find no error, and the
# mutants, each of which must produce a counterexample. Exits non-zero on any
# violation, on any incomplete search and on any mutant that passes.
#
#   model/check.sh [--full] [--jobs N] [--only REGEX] [--model NAME] [--workdir DIR]
#
#   --full      also the larger configurations (about 15 more minutes, 6 GB)
#   --jobs N    checks run at once (default: the number of processors)
#   --only RE   run only the checks whose name matches RE
#   --model M   run only the checks of model M (ringbuffer, split or wait)
#   --workdir   where pan is built and run (default: a temporary directory)
set -euo pipefail

HERE=$(cd "$(dirname "$0")" && pwd)
FULL=0
JOBS=$(nproc 2>/dev/null || echo 2)
ONLY=""
MODEL_ONLY=""
WORK=""
while [ $# -gt 0 ]; do
  case "$1" in
    --full) FULL=1 ;;
    --jobs) JOBS=$2; shift ;;
    --only) ONLY=$2; shift ;;
    --model) MODEL_ONLY=${2%.pml}; shift ;;
    --workdir) WORK=$2; shift ;;
    *) echo "usage: $0 [--full] [--jobs N] [--only REGEX] [--model NAME] [--workdir DIR]" >&2; exit 2 ;;
  esac
  shift
done
for tool in spin gcc timeout; do
  command -v "$tool" >/dev/null || { echo "check.sh: $tool is missing (scripts/deps.sh installs spin)" >&2; exit 2; }
done
if [ -z "$WORK" ]; then
  WORK=$(mktemp -d "${TMPDIR:-/tmp}/rbmodel.XXXXXX")
  trap 'rm -rf "$WORK"' EXIT
fi
mkdir -p "$WORK"

# Per-check bound on time (seconds) and on pan's memory (MB).
LIMIT_S=${RB_MODEL_TIME_LIMIT:-900}
MEM_MB=${RB_MODEL_MEMORY_MB:-8000}

# name | kind | expect | model flags [| pan compile flags]; CHECKS are of
# ringbuffer.pml, SPLIT_CHECKS of split.pml
#   kind:   safety (assertions, end states) or live (non-progress cycles and
#           the watchdog's assertions, model built with -DLIVE)
#   expect: pass, or fail (a counterexample must be found)
#   pan compile flags: e.g. -DCOLLAPSE (lossless compression: still
#   exhaustive, slower, less memory); none of the checks below needs it.
CHECKS=(
  "live_w2r2_len2_v2     |live  |pass|-DNW=2 -DNR=2 -DLEN=2 -DNV=2 -DRETRIES=1"
  "live_w2r2_len1_v2     |live  |pass|-DNW=2 -DNR=2 -DLEN=1 -DNV=2 -DRETRIES=1"
  "safety_w2r2_len1_v3   |safety|pass|-DNW=2 -DNR=2 -DLEN=1 -DNV=3"
  "safety_w2r2_len2_v2   |safety|pass|-DNW=2 -DNR=2 -DLEN=2 -DNV=2"
  "safety_w2r2_len1_v2   |safety|pass|-DNW=2 -DNR=2 -DLEN=1 -DNV=2"
  # batches: InsertMany of 2 (K of 1 or 2, as the room allows), RemoveMany of up to 2
  "safety_batch_len2_v3  |safety|pass|-DNW=2 -DNR=2 -DLEN=2 -DNV=3 -DWBATCH=2 -DRBATCH=2"
  "safety_batch_len3_v2  |safety|pass|-DNW=2 -DNR=2 -DLEN=3 -DNV=2 -DWBATCH=2 -DRBATCH=2"
  "safety_split_len2_v2  |safety|pass|-DNW=2 -DNR=2 -DLEN=2 -DNV=2 -DWBATCH=2 -DRBATCH=2 -DWSPLIT -DRSPLIT"
  "live_batch_len3_v2    |live  |pass|-DNW=2 -DNR=2 -DLEN=3 -DNV=2 -DWBATCH=2 -DRBATCH=2 -DRETRIES=1"
  # mutants: one protocol step removed or weakened
  "mutant_no_check       |safety|fail|-DEND_TO_END_ONLY -DMUT_NO_CHECK"
  "mutant_no_stamp       |safety|fail|-DEND_TO_END_ONLY -DMUT_NO_STAMP"
  "mutant_unguarded_write|safety|fail|-DEND_TO_END_ONLY -DMUT_UNGUARDED_WRITE"
  "mutant_fenceless_stamp|safety|fail|-DEND_TO_END_ONLY -DMUT_FENCELESS_STAMP"
  "mutant_write_commit_pos_only|safety|fail|-DEND_TO_END_ONLY -DMUT_WRITE_COMMIT_POS_ONLY"
  "mutant_read_commit_pos_only |safety|fail|-DEND_TO_END_ONLY -DMUT_READ_COMMIT_POS_ONLY"
  "mutant_no_full_test   |safety|fail|-DEND_TO_END_ONLY -DMUT_NO_FULL_TEST"
  "mutant_no_release     |safety|fail|-DEND_TO_END_ONLY -DMUT_NO_RELEASE"
  "mutant_no_takeover    |live  |fail|-DNV=1 -DMUT_NO_TAKEOVER"
  # batch mutants (2 writers, 2 readers, batches of 2)
  "mutant_batch_plain_store_after_first |safety|fail|-DEND_TO_END_ONLY -DLEN=3 -DWBATCH=2 -DRBATCH=2 -DMUT_BATCH_PLAIN_STORE_AFTER_FIRST"
  "mutant_batch_write_as_loaded        |safety|fail|-DEND_TO_END_ONLY -DLEN=3 -DWBATCH=2 -DRBATCH=2 -DMUT_BATCH_WRITE_AS_LOADED"
  "mutant_batch_check_before_last_stamp|safety|fail|-DEND_TO_END_ONLY -DLEN=2 -DNV=3 -DWBATCH=2 -DRBATCH=2 -DMUT_BATCH_CHECK_BEFORE_LAST_STAMP"
  "mutant_batch_check_midway_last_first|safety|fail|-DEND_TO_END_ONLY -DLEN=3 -DWBATCH=2 -DRBATCH=2 -DMUT_BATCH_CHECK_MIDWAY -DMUT_BATCH_WRITE_LAST_FIRST"
  "mutant_batch_commit_per_slot        |safety|fail|-DEND_TO_END_ONLY -DLEN=3 -DWBATCH=2 -DRBATCH=2 -DMUT_BATCH_COMMIT_PER_SLOT"
  "mutant_batch_room_all_slots         |safety|fail|-DEND_TO_END_ONLY -DLEN=3 -DWBATCH=2 -DRBATCH=2 -DMUT_BATCH_ROOM_ALL_SLOTS"
  "mutant_rbatch_max_not_held          |safety|fail|-DEND_TO_END_ONLY -DLEN=3 -DWBATCH=2 -DRBATCH=2 -DMUT_RBATCH_MAX_NOT_HELD"
  # without an interference budget the others may take a side over for ever
  "unbounded_interference|live  |fail|-DNV=1 -DUNBOUNDED_INTERFERENCE"
)
if [ "$FULL" = 1 ]; then
  CHECKS+=(
    "safety_w2r2_len2_v3   |safety|pass|-DNW=2 -DNR=2 -DLEN=2 -DNV=3"
    "live_w2r2_len1_v2_b2  |live  |pass|-DNW=2 -DNR=2 -DLEN=1 -DNV=2 -DRETRIES=1 -DBUDGET=2"
    "live_w2r2_len1_v2_f2  |live  |pass|-DNW=2 -DNR=2 -DLEN=1 -DNV=2 -DRETRIES=1 -DMAXFROZEN=2"
    "live_batch_len2_v3    |live  |pass|-DNW=2 -DNR=2 -DLEN=2 -DNV=3 -DWBATCH=2 -DRBATCH=2 -DRETRIES=1"
  )
fi

# The split layout (split.pml): side words of position, lap, tag and reading,
# the look before taking the read side, Count.
SPLIT_CHECKS=(
  "split_safety_len1_v2      |safety|pass|-DNW=2 -DNR=2 -DLEN=1 -DNV=2"
  "split_safety_len2_v2      |safety|pass|-DNW=2 -DNR=2 -DLEN=2 -DNV=2"
  "split_batch_len2_v3       |safety|pass|-DNW=2 -DNR=2 -DLEN=2 -DNV=3 -DWBATCH=2 -DRBATCH=2"
  "split_batch_len3_v2       |safety|pass|-DNW=2 -DNR=2 -DLEN=3 -DNV=2 -DWBATCH=2 -DRBATCH=2"
  "split_mixed_len2_v2       |safety|pass|-DNW=2 -DNR=2 -DLEN=2 -DNV=2 -DWBATCH=2 -DRBATCH=2 -DWSPLIT -DRSPLIT"
  # Count at any two moments, over every order of the positions' moves (one
  # writer and one reader make them all; more only add take-overs)
  "split_count_w1r1_len2_v8  |safety|pass|-DNW=1 -DNR=1 -DLEN=2 -DNV=8 -DCOUNT"
  "split_live_len1_v2        |live  |pass|-DNW=2 -DNR=2 -DLEN=1 -DNV=2 -DRETRIES=1"
  "split_live_batch_len3_v2  |live  |pass|-DNW=2 -DNR=2 -DLEN=3 -DNV=2 -DWBATCH=2 -DRBATCH=2 -DRETRIES=1"
  # mutants: a reading written outside the commit, or used without its lap
  "split_mutant_seen_apart          |safety|fail|-DEND_TO_END_ONLY -DMUT_SEEN_APART"
  "split_mutant_seen_refresh_plain_w|safety|fail|-DEND_TO_END_ONLY -DNR=1 -DMUT_SEEN_REFRESH_PLAIN"
  "split_mutant_seen_refresh_plain_r|safety|fail|-DEND_TO_END_ONLY -DNW=1 -DMUT_SEEN_REFRESH_PLAIN"
  "split_mutant_thread_seen         |safety|fail|-DEND_TO_END_ONLY -DNR=1 -DMUT_THREAD_SEEN"
  "split_mutant_look_pos_only       |safety|fail|-DEND_TO_END_ONLY -DMUT_LOOK_POS_ONLY"
  "split_mutant_count_pos_only      |safety|fail|-DEND_TO_END_ONLY -DNW=1 -DNR=1 -DCOUNT -DMUT_COUNT_POS_ONLY"
)
if [ "$FULL" = 1 ]; then
  SPLIT_CHECKS+=(
    "split_safety_len1_v3      |safety|pass|-DNW=2 -DNR=2 -DLEN=1 -DNV=3"
    "split_count_len1_v2       |safety|pass|-DNW=2 -DNR=2 -DLEN=1 -DNV=2 -DCOUNT"
    "split_live_len2_v2        |live  |pass|-DNW=2 -DNR=2 -DLEN=2 -DNV=2 -DRETRIES=1"
  )
fi

# The waiting calls (wait.pml): sleepers that register, read the epoch, look
# again and sleep on the futex; wakers after their commits; WakeAll; the
# clearing of a passed deadline. A sleep has no slice here, so a lost wake-up
# is a sleeper asleep for ever while its value (room) is there.
WAIT_CHECKS=(
  # 2 readers in RemoveWait, 2 writers in Insert
  "wait_r2w2                |safety|pass|-DNR=2 -DNW=2 -DLEN=2"
  # both directions: RemoveWait and InsertWait, Length 1 and 2; one of each, 3 calls
  "wait_both_r2w2_len1      |safety|pass|-DNR=2 -DNW=2 -DLEN=1 -DWWAIT"
  "wait_both_r2w2_len2      |safety|pass|-DNR=2 -DNW=2 -DLEN=2 -DWWAIT"
  "wait_both_r1w1_n3        |safety|pass|-DNR=1 -DNW=1 -DRN=3 -DWN=3 -DLEN=1 -DWWAIT"
  # WakeAll at any moment, with fewer values than waits (or room than inserts)
  "wait_wakeall_r2w1        |safety|pass|-DNR=2 -DNW=1 -DLEN=2 -DWAKEALL"
  "wait_wakeall_both_r1w2   |safety|pass|-DNR=1 -DNW=2 -DLEN=1 -DWWAIT -DWAKEALL"
  # deadlines that pass at any moment, a sleeper that dies while counted
  "wait_expiry_r2w2         |safety|pass|-DNR=2 -DNW=2 -DLEN=2 -DEXPIRY"
  # the one miss that Wake.h allows (a sleeper late past its deadline) is real
  "wait_expiry_late_miss    |safety|fail|-DNR=2 -DNW=2 -DLEN=2 -DEXPIRY -DNO_MISS_ALLOWED"
  # the shutdown that RingBuffer.h advises (the caller's flag set before
  # WakeAll, tested before each wait) leaves a window: a wait that starts after
  # the WakeAll sleeps until its time-out
  "wait_stop_flag_window    |safety|fail|-DNR=1 -DNW=0 -DRN=2 -DWAKEALL -DSTOP_FLAG"
  # mutants: a step of the sleeper or the waker out of its place
  "wait_mutant_no_second_look    |safety|fail|-DMUT_NO_SECOND_LOOK"
  "wait_mutant_load_before_commit|safety|fail|-DMUT_LOAD_BEFORE_COMMIT"
  "wait_mutant_epoch_after_look  |safety|fail|-DMUT_EPOCH_AFTER_LOOK"
  "wait_mutant_wakeall_bump_first|safety|fail|-DNR=2 -DNW=1 -DWAKEALL -DMUT_WAKEALL_BUMP_FIRST"
  "wait_mutant_no_clear          |safety|fail|-DEXPIRY -DMUT_NO_CLEAR"
  "wait_mutant_clear_no_bump     |safety|fail|-DEXPIRY -DMUT_CLEAR_NO_BUMP"
  "wait_mutant_leave_any_era     |safety|fail|-DEXPIRY -DMUT_LEAVE_ANY_ERA"
  "wait_mutant_register_any_era  |safety|fail|-DEXPIRY -DMUT_REGISTER_ANY_ERA"
)
if [ "$FULL" = 1 ]; then
  WAIT_CHECKS+=(
    "wait_r2w2_n2             |safety|pass|-DNR=2 -DNW=2 -DRN=2 -DWN=2 -DLEN=4"
    "wait_r3w3                |safety|pass|-DNR=3 -DNW=3 -DLEN=3"
    "wait_wakeall_r3w1        |safety|pass|-DNR=3 -DNW=1 -DLEN=2 -DWAKEALL"
    "wait_expiry_both_r2w2    |safety|pass|-DNR=2 -DNW=2 -DLEN=1 -DWWAIT -DEXPIRY"
  )
fi

trim() { local s=$1; s=${s#"${s%%[![:space:]]*}"}; echo "${s%"${s##*[![:space:]]}"}"; }

# run_check MODEL NAME KIND EXPECT FLAGS PANFLAGS: builds and runs pan in $WORK/NAME, writes
# one summary line to $WORK/NAME/summary and returns 0 when the outcome is the
# expected one.
run_check() {
  local model=$1 name=$2 kind=$3 expect=$4 flags=$5 panflags=$6
  local dir="$WORK/$name"
  mkdir -p "$dir"
  cp "$HERE/$model" "$dir/"
  cd "$dir"
  local cflags="-O2 -DMEMLIM=$MEM_MB $panflags" runflags="-m4000000 -w24"
  local spinflags="$flags"
  if [ "$kind" = live ]; then
    spinflags="-DLIVE $flags"
    cflags="$cflags -DNP"
    runflags="$runflags -l"
  else
    cflags="$cflags -DSAFETY"
    # mutants: breadth-first, for the shortest counterexample
    [ "$expect" = fail ] && cflags="$cflags -DBFS"
  fi
  local status=ok
  # shellcheck disable=SC2086
  if ! spin -a $spinflags "$model" >spin.out 2>&1 || ! gcc $cflags -o pan pan.c >gcc.out 2>&1; then
    echo "$name: BUILD FAILED ($(tail -n 3 spin.out gcc.out | tr '\n' ' '))" >summary
    return 1
  fi
  local start end rc=0 TIMEFORMAT='%U %S'
  start=$(date +%s.%N)
  # shellcheck disable=SC2086
  { time { timeout "$LIMIT_S" ./pan $runflags >pan.out 2>&1 || rc=$?; }; } 2>cpu.out
  end=$(date +%s.%N)
  local secs cpu states trans mem errors
  secs=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", b - a }')
  cpu=$(awk 'NF == 2 { printf "%.1f", $1 + $2 }' cpu.out)
  states=$(awk '/states, stored/ { print $1 }' pan.out | head -n 1)
  trans=$(awk '/transitions \(= / { print $1 }' pan.out | head -n 1)
  mem=$(awk '/total actual memory usage/ { print $1 }' pan.out | head -n 1)
  errors=$(sed -n 's/.*errors: \([0-9][0-9]*\).*/\1/p' pan.out | head -n 1)
  local incomplete=""
  if [ "$rc" = 124 ]; then incomplete="time limit of ${LIMIT_S}s reached"; fi
  if grep -q 'max search depth too small' pan.out; then incomplete="search depth too small"; fi
  if grep -qE 'reached -DMEMLIM bound|out of memory' pan.out; then incomplete="memory limit of ${MEM_MB} MB reached"; fi
  [ -z "$errors" ] && [ -z "$incomplete" ] && incomplete="no result from pan (exit $rc)"

  local verdict detail=""
  if [ "$expect" = pass ]; then
    if [ -n "$incomplete" ]; then verdict="INCOMPLETE"; detail=$incomplete; status=fail
    elif [ "$errors" != 0 ]; then
      verdict="VIOLATION"; status=fail
      detail=$(grep -m1 -E '^pan:1:' pan.out || true)
    else verdict="ok"; fi
  else
    if [ -n "$errors" ] && [ "$errors" != 0 ] && [ -f "$model.trail" ]; then
      # the counterexample must replay; keep its last steps for the log
      # shellcheck disable=SC2086
      if spin -t $spinflags -p -g "$model" >trail.txt 2>&1; then
        verdict="counterexample"
        detail=$(grep -m1 -E '^pan:1:' pan.out || true)
        detail="$detail, $(grep -c '^ *[0-9]*:.*proc' trail.txt) steps"
      else
        verdict="TRAIL DOES NOT REPLAY"; status=fail
      fi
    else
      verdict="NO COUNTEREXAMPLE"; status=fail
      detail=${incomplete:-"the mutant passed"}
    fi
  fi
  printf '%-30s %-16s states %12s  transitions %12s  %8ss (cpu %ss)  %9s MB  %s\n' \
    "$name" "$verdict" "${states:-?}" "${trans:-?}" "$secs" "${cpu:-?}" "${mem:-?}" "$detail" >summary
  [ "$status" = ok ]
}

echo "SPIN model checks of $HERE ($(spin -V | head -n 1)); $JOBS at once, work in $WORK"
pids=() names=()
for entry in "${CHECKS[@]/#/ringbuffer.pml|}" "${SPLIT_CHECKS[@]/#/split.pml|}" "${WAIT_CHECKS[@]/#/wait.pml|}"; do
  IFS='|' read -r model name kind expect flags panflags <<<"$entry"
  name=$(trim "$name"); kind=$(trim "$kind"); expect=$(trim "$expect")
  if [ -n "$ONLY" ] && ! [[ $name =~ $ONLY ]]; then continue; fi
  if [ -n "$MODEL_ONLY" ] && [ "$model" != "$MODEL_ONLY.pml" ]; then continue; fi
  while [ "$(jobs -rp | wc -l)" -ge "$JOBS" ]; do wait -n || true; done
  ( run_check "$model" "$name" "$kind" "$expect" "$flags" "${panflags:-}" ) &
  pids+=($!) names+=("$name")
done

failed=0 passed=0
for i in "${!pids[@]}"; do
  if wait "${pids[$i]}"; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
  cat "$WORK/${names[$i]}/summary" 2>/dev/null || echo "${names[$i]}: no summary"
done
echo "model checks: $passed passed, $failed failed"
[ "$failed" = 0 ]
