#!/usr/bin/env bash
# The window of the Windows build under Wine, in an X server of its own
# (Xvfb): its test suite (window_win32_test.exe); then rbtest.exe itself:
# writers 1 and readers 2 set with xdotool's mouse and keys, a click on "Start
# Test", and the lines of the run checked, which the program writes to a file
# beside its list (its test switch --log-to).
#
#   scripts/test_window_wine.sh BUILD_DIR WINE [PICTURE.png]
#
# With PICTURE, the window is also saved as a PNG after the run (for README).
# Runs in the Wine prefix of the caller (WINEPREFIX), or in a new one. It ends
# the prefix's Wine server at its start and at its end: call it after the
# other Wine steps. Every wait is bounded; the X server, the program and the
# Wine server are ended on exit.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$(realpath "$1") wine=$2 picture=${3:-}

export WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
work=$(mktemp -d "${TMPDIR:-/tmp}/rb-window.XXXXXX")
xvfb_pid='' program_pid=''
end_wine() { timeout 30 wineserver -k >/dev/null 2>&1 || true; timeout 30 wineserver -w >/dev/null 2>&1 || true; }
finish() {
  [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null || true
  end_wine   # its desktop draws on this X server: it goes first
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap finish EXIT

# The X server, on the first free display; it writes the number it took.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(cat "$work/display")"
# A Wine server started without a display (the suites') gave its desktop no
# graphics driver, and every later window of that server would fail: it is
# ended, so that the next program starts one whose desktop uses this X server.
end_wine

# Wine draws the window's frame and caption itself (there is no window
# manager): the picture shows them, and the client area lies at a fixed
# offset in the X window.
timeout 60 "$wine" reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /d N /f >/dev/null

# The window's own suite first (layout, value rules, log, error boxes).
timeout 300 "$wine" "$dir/tests/window_win32_test.exe"

(cd "$work" && exec "$wine" "$dir/rbtest.exe" --log-to log.txt) >"$work/rbtest.out" 2>&1 &
program_pid=$!
window=$(timeout 120 xdotool search --sync --onlyvisible --name '^Ring Buffer Queue Test$' | head -n 1)
eval "$(xdotool getwindowgeometry --shell "$window")"   # X, Y, WIDTH, HEIGHT of the frame
border=$(( (WIDTH - 613) / 2 ))
left=$(( X + border )) top=$(( Y + HEIGHT - 348 - border ))   # the client area's corner on the screen
echo "window $WIDTH x $HEIGHT at $X,$Y, client area at $left,$top: shown after $SECONDS s"

at() { xdotool mousemove --sync "$((left + $1))" "$((top + $2))"; }
set_edit() {  # set_edit X Y TEXT: a click into a spin edit, its text replaced
  at "$1" "$2"; xdotool click 1; sleep 0.3
  xdotool key End shift+Home; xdotool type --delay 50 "$3"
}
set_edit 30 67 1      # seWritersCount (8, 56, 89 x 22)
set_edit 30 115 2     # seReadersCount (8, 104, 89 x 22)
at 52 20; xdotool click 1   # btnStartTest (8, 8, 89 x 25)
echo "Start Test clicked after $SECONDS s"

# The run: its last lines are "Test stoped!" and, when the writer's result
# comes after it, "All writers sent". (The file has Windows' line ends.)
logged() { grep -qxE "$1"$'\r?' "$work/log.txt" 2>/dev/null; }
for _ in $(seq 600); do
  if logged 'Test stoped!' && logged 'All writers sent .*'; then break; fi
  kill -0 "$program_pid" 2>/dev/null || { echo "rbtest.exe ended early" >&2; cat "$work/rbtest.out" >&2; exit 1; }
  sleep 0.2
done
sleep 0.5   # nothing more may follow
echo "run logged after $SECONDS s"
python3 scripts/check_window_log.py "$work/log.txt"

if [ -n "$picture" ]; then
  xwd -silent -id "$window" > "$work/window.xwd"
  python3 scripts/xwd_to_png.py "$work/window.xwd" "$picture"
  echo "wrote $picture"
fi

# Closing the window ends the program with exit code 0.
at 300 200; xdotool key alt+F4
code=0; timeout 30 tail --pid="$program_pid" -f /dev/null || code=$?
[ "$code" = 0 ] || { echo "rbtest.exe did not end after Alt+F4" >&2; exit 1; }
wait "$program_pid" || { code=$?; echo "rbtest.exe ended with exit code $code" >&2; exit 1; }
program_pid=''
echo "rbtest.exe: the window ran a test of 1 writer and 2 readers and closed with exit code 0"
