#!/usr/bin/env python3
"""Checks the log of one test run of the window with 1 writer and 2 readers at
the other defaults (ring buffer length 1000, 1,000,000 links per writer), as
the window wrote it: every line exactly, the thread lines by their shape
(their rates and wait counts vary), in an order the run allows.

    check_window_log.py LOG_FILE

Exit code 0 when the log is right; otherwise the reason and the log."""
import re
import sys

FIGURE = r"[0-9][0-9,]*(?:\.[0-9]+)?(?:E[0-9]+)?"
WRITER = re.compile(rf"Writer number 1 sent 1,000,000 msg; Bandwith {FIGURE} msg/s; Buffer full count: [0-9,]+;")
READER = re.compile(rf"Reader number ([12]) red ([0-9,]+) msg; Bandwith {FIGURE} msg/s; Buffer empty count: [0-9,]+;")
COMMON = re.compile(rf"Common bandwith: {FIGURE} msg/s;")
HEAD = ["", "Starting test number: 1", "Creating ring buffer 1,000 links depth...", "Creating 1 writer...",
        "Creating 2 readers...", "Starting test with 1,000,000 links per writer..."]


def check(lines):
    if lines[:6] != HEAD:
        return f"the set-up lines are {lines[:6]!r}"
    rest = lines[6:]
    if len(rest) != 7:
        return f"{len(rest)} lines after the set-up, not 7"
    # The writer's line, then "All writers sent": anywhere among the readers' lines,
    # also after "Test stoped!" (a writer's result may come last).
    writers = [i for i, line in enumerate(rest) if WRITER.fullmatch(line)]
    if len(writers) != 1 or writers[0] + 1 >= len(rest) or rest[writers[0] + 1] != "All writers sent 1,000,000 msg;":
        return "no writer line followed by \"All writers sent 1,000,000 msg;\""
    readers = rest[:writers[0]] + rest[writers[0] + 2:]
    matches = [READER.fullmatch(line) for line in readers[:2]]
    if not all(matches):
        return f"the readers' lines are {readers[:2]!r}"
    if sorted(m.group(1) for m in matches) != ["1", "2"]:
        return "not one line from each reader"
    if sum(int(m.group(2).replace(",", "")) for m in matches) != 1000000:
        return "the readers' counts do not add up to 1,000,000"
    if readers[2] != "All readers red 1,000,000 msg;" or not COMMON.fullmatch(readers[3]) or readers[4] != "Test stoped!":
        return f"the summary after the last reader is {readers[2:]!r}"
    return None


if __name__ == "__main__":
    with open(sys.argv[1], encoding="utf-8") as f:
        text = f.read()
    lines = text.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    fault = check(lines)
    if fault:
        print(f"window log: {fault}", file=sys.stderr)
        print("".join(f"  | {line}\n" for line in lines), file=sys.stderr, end="")
        sys.exit(1)
    print(f"window log: {len(lines)} lines as expected")
