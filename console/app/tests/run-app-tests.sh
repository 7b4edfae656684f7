#!/bin/sh
# End-to-end runs of the ZKV program: each case starts the program on a script of
# its own (under Xvfb when there is no display, with a private HOME) and checks its
# standard output and exit code. Usage: run-app-tests.sh <ZKV> [<dismiss-helper>]
set -u
zkv=$1
dismiss=${2:-}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
export HOME="$work/home"
export XDG_CONFIG_HOME="$HOME/.config"
export XDG_DATA_HOME="$HOME/.local/share"
export XDG_CACHE_HOME="$HOME/.cache"
export XDG_RUNTIME_DIR="$HOME/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
export NO_AT_BRIDGE=1
export GSETTINGS_BACKEND=memory
export LSAN_OPTIONS="suppressions=$here/../../gui/tests/gui-leaks.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
unset ZKV_SCRIPT_PATH

# One X server for every case.
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi

passed=0
failed=0
cd "$work"

# run <name> <expected exit code> <expected stdout file> <args...>
run() {
  name=$1 code=$2 expect=$3
  shift 3
  timeout 60 "$zkv" "$@" >"$work/out" 2>"$work/err"
  rc=$?
  if [ "$rc" -ne "$code" ]; then
    echo "FAIL $name: exit code $rc, expected $code"; cat "$work/err"; failed=$((failed + 1)); return
  fi
  if ! cmp -s "$work/out" "$expect"; then
    echo "FAIL $name: output differs"; diff "$expect" "$work/out"; failed=$((failed + 1)); return
  fi
  echo "ok   $name"; passed=$((passed + 1))
}

cat >hello.qx <<'QX'
printf("session line %d\n", 7);
gprintf("global line\n");
exitcode = 0;
QX
printf 'session line 7\nglobal line\n' >hello.out
run "session and global lines once each, exit code 0" 0 hello.out -stdout hello.qx

# The settings store lies in the XDG layout and keeps the window's geometry.
if grep -q '^\[MainFrame\]' "$XDG_CONFIG_HOME/ZKV/ZKV.conf" 2>/dev/null; then
  echo "ok   settings written to \$XDG_CONFIG_HOME/ZKV/ZKV.conf"; passed=$((passed + 1))
else
  echo "FAIL no settings in \$XDG_CONFIG_HOME/ZKV/ZKV.conf"; ls -R "$HOME"; failed=$((failed + 1))
fi

# The prompt history is read at start and written back at close, each entry with
# a zero byte and a line feed, from the per-user data folder.
mkdir -p "$XDG_DATA_HOME/ZKV"
printf 'first\0\nsecond\n\nsecond\n' >"$XDG_DATA_HOME/ZKV/history.qx"
printf 'first\0\nsecond\0\n' >history.expected
timeout 60 "$zkv" -stdout hello.qx >/dev/null 2>&1
if cmp -s "$XDG_DATA_HOME/ZKV/history.qx" history.expected; then
  echo "ok   prompt history read and written back"; passed=$((passed + 1))
else
  echo "FAIL prompt history"; od -c "$XDG_DATA_HOME/ZKV/history.qx"; failed=$((failed + 1))
fi

cat >quit5.qx <<'QX'
printf("before quit\n");
quit(5);
printf("never\n");
QX
printf 'before quit\n' >quit5.out
run "quit(5) ends the program with 5" 5 quit5.out -stdout quit5.qx

cat >exitcode3.qx <<'QX'
exitcode = 3;
QX
: >empty.out
run "auto-exit quits with the script's exitcode" 3 empty.out -stdout exitcode3.qx

cat >noexit.qx <<'QX'
printf("no exit code\n");
QX
printf 'no exit code\n' >noexit.out
run "auto-exit without an exitcode set ends with 1" 1 noexit.out -stdout noexit.qx

cat >start.qx <<'QX'
printf("start-up script ran\n");
QX
printf 'Startup script overridden by command line:  start.qx\nstart-up script ran\nsession line 7\nglobal line\n' >start.out
run "command-line start-up script overrides, runs first" 0 start.out -stdout -startupscript start.qx hello.qx

# /v without its value: no box, exit -1.
run "missing option value exits -1 without a window" 255 empty.out /v

# /? prints the usage text and start-up goes on.
timeout 60 "$zkv" '/?' -stdout hello.qx >"$work/out" 2>"$work/err"
rc=$?
if [ "$rc" -eq 0 ] && grep -qx 'ZKVCON \[/p <string>\] \[/v <num>\] \[/b <num>\] \[/s <num>\] \[/x\] \[/?\] \[<file>\]' "$work/out" &&
   grep -qx 'NOTE: This help section is not yet complete!!' "$work/out" && [ "$(grep -c '^session line 7$' "$work/out")" -eq 1 ]; then
  echo "ok   /? prints the usage text, then runs the script"; passed=$((passed + 1))
else
  echo "FAIL /? usage: exit $rc"; cat "$work/out"; failed=$((failed + 1))
fi

# A lab file is read at start: a good one runs the script as before; one that
# breaks its rules writes one line to standard error and exits -1 without a window.
printf '{"zkv_lab": 1, "clock": "2026-05-04 10:15:00", "adapters": [{"kind": "scsi", "drives": [{"type": "scsi", "blocks": 8}]}]}\n' >good-lab.json
ZKV_LAB=good-lab.json run "a valid lab file lets the script run" 0 hello.out -stdout hello.qx
printf '{"zkv_lab": 1, "adapters": [{"kind": "scsi", "drives": [{"type": "scsi"}]}]}\n' >bad-lab.json
lab_refusal='Invalid lab file "bad-lab.json" at /adapters/0/drives/0/blocks: missing.  Exiting ZKV.'
ZKV_LAB=bad-lab.json timeout 60 "$zkv" -stdout hello.qx >"$work/out" 2>"$work/err"
rc=$?
if [ "$rc" -eq 255 ] && [ ! -s "$work/out" ] && [ "$(head -n 1 "$work/err")" = "$lab_refusal" ] &&
   [ "$(grep -c . "$work/err")" -eq 1 ]; then
  echo "ok   a refused lab file: one line, exit -1"; passed=$((passed + 1))
else
  echo "FAIL refused lab file: exit $rc"; cat "$work/out" "$work/err"; failed=$((failed + 1))
fi

# Waits for the box titled "Message" with no main window beside it, then presses
# Return over its middle.
confirm_box() {
  tries=0
  while ! xwininfo -root -tree 2>/dev/null | grep -q '"Message"'; do
    tries=$((tries + 1))
    [ "$tries" -gt 200 ] && return 1
    sleep 0.1
  done
  if xwininfo -root -tree | grep -q '"ZKV     v012100 rev3"'; then return 1; fi
  info=$(xwininfo -name Message)
  left=$(echo "$info" | sed -n 's/.*Absolute upper-left X: *//p')
  top=$(echo "$info" | sed -n 's/.*Absolute upper-left Y: *//p')
  width=$(echo "$info" | sed -n 's/.*Width: *//p')
  height=$(echo "$info" | sed -n 's/.*Height: *//p')
  sleep 0.5
  "$dismiss" $((left + width / 2)) $((top + height / 2))
}

# A bad option: the box "Invalid command line option.  Exiting ZKV." and exit -1,
# no main window. The helper presses the box's OK button.
if [ -n "$dismiss" ]; then
  for args in "/q" "-stdout test.txt"; do
    # shellcheck disable=SC2086
    timeout 60 "$zkv" $args >"$work/out" 2>"$work/err" &
    pid=$!
    if confirm_box; then
      wait $pid
      rc=$?
      if [ "$rc" -eq 255 ]; then
        echo "ok   '$args' shows the box and exits -1"; passed=$((passed + 1))
      else
        echo "FAIL '$args': exit code $rc, expected 255"; failed=$((failed + 1))
      fi
    else
      kill "$pid" 2>/dev/null; wait $pid
      echo "FAIL '$args': no box or a main window"; failed=$((failed + 1))
    fi
  done
  # Without -stdout the refused lab file's line is also shown in a box.
  ZKV_LAB=bad-lab.json timeout 60 "$zkv" hello.qx >"$work/out" 2>"$work/err" &
  pid=$!
  if confirm_box; then
    wait $pid
    rc=$?
    if [ "$rc" -eq 255 ] && [ "$(head -n 1 "$work/err")" = "$lab_refusal" ]; then
      echo "ok   a refused lab file shows the box and exits -1"; passed=$((passed + 1))
    else
      echo "FAIL refused lab file box: exit code $rc"; cat "$work/err"; failed=$((failed + 1))
    fi
  else
    kill "$pid" 2>/dev/null; wait $pid
    echo "FAIL refused lab file: no box or a main window"; failed=$((failed + 1))
  fi
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
