#!/bin/sh
# End-to-end runs of the ZKV program: each case starts the program on a script of
# its own (under Xvfb when there is no display, with a private HOME) and checks its
# standard output and exit code.
# Usage: run-app-tests.sh <ZKV> [<dismiss-helper> [<toolkit-assert-module>]]
set -u
zkv=$1
dismiss=${2:-}
assert_module=${3:-}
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

# One X server for every case. It must not reset when its last client leaves: a
# program connecting during the reset (while an xwininfo or an earlier run ends) is
# dropped and cannot initialize its toolkit.
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" "$0" "$@"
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

# Scrambled scripts are read with the key of the setting "/Crypt/ScrambleKey", which
# the earlier runs wrote with its default.
if grep -qx 'ScrambleKey=ZKV scrambled script v1' "$XDG_CONFIG_HOME/ZKV/ZKV.conf"; then
  echo "ok   the scramble key setting written with its default"; passed=$((passed + 1))
else
  echo "FAIL no default scramble key in the settings"; failed=$((failed + 1))
fi
sed -i 's/^ScrambleKey=.*/ScrambleKey=another site key/' "$XDG_CONFIG_HOME/ZKV/ZKV.conf"
fixtures=$here/../../../tests/scripts/rqx
cp "$fixtures/other_key.rqx" "$fixtures/include_helper.qx" .
printf 'square(1)=1\nsquare(2)=4\nsquare(3)=9\na line longer than one keystream block of thirty-two bytes, 42\ncaf\351 ~1\n' >scrambled.out
run "a scrambled script runs with the key of the settings" 1 scrambled.out -stdout other_key.rqx
sed -i 's/^ScrambleKey=.*/ScrambleKey=/' "$XDG_CONFIG_HOME/ZKV/ZKV.conf"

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

# Hostile lab files end the program at once with their one line: a FIFO nobody
# writes to, a device that never ends, a number no double holds.
mkfifo lab.fifo
printf '{"zkv_lab": 1, "clock": 1e400}\n' >huge-number.json
for lab in lab.fifo /dev/zero huge-number.json; do
  where='/: cannot be read'
  [ "$lab" = huge-number.json ] && where='/clock: number too large'
  ZKV_LAB=$lab timeout 30 "$zkv" -stdout hello.qx >"$work/out" 2>"$work/err"
  rc=$?
  if [ "$rc" -eq 255 ] && [ ! -s "$work/out" ] &&
     [ "$(head -n 1 "$work/err")" = "Invalid lab file \"$lab\" at $where.  Exiting ZKV." ] &&
     [ "$(grep -c . "$work/err")" -eq 1 ]; then
    echo "ok   a hostile lab file ($lab): one line, exit -1"; passed=$((passed + 1))
  else
    echo "FAIL hostile lab file $lab: exit $rc"; cat "$work/out" "$work/err"; failed=$((failed + 1))
  fi
done

# With virtual_time the simulated clock moves only while the program waits: an
# hour's delay ends at once (within the case's time limit of a minute), and the
# script's timer measures the hour.
printf '{"zkv_lab": 1, "virtual_time": true}\n' >virtual-lab.json
cat >hour.qx <<'QX'
startt(0);
delaysec(3600);
stopt(0);
printf("slept %.3f s\n", getsec(0));
exitcode = 0;
QX
printf 'slept 3600.000 s\n' >hour.out
ZKV_LAB=virtual-lab.json run "an hour's delay on the virtual clock takes no real time" 0 hour.out -stdout hour.qx

# A process of ours runs (an ended one stays a zombie until it is waited for).
running() {
  state=$(ps -o stat= -p "$1" 2>/dev/null) && [ "${state#Z}" = "$state" ]
}
# While the program (process $1) runs, waits for the box titled "Message" with no main
# window beside it, then presses Return over its middle until the box is gone (a key
# that comes before the box has the focus is lost). False, with the reason in
# $no_box, when the program ended without the box, or showed its main window.
confirm_box() {
  pid=$1
  until xwininfo -root -tree 2>/dev/null | grep -q '"Message"'; do
    running "$pid" || { no_box="ended without a box"; return 1; }
    sleep 0.1
  done
  if xwininfo -root -tree | grep -q '"ZKV     v012100 rev3"'; then no_box="a main window"; return 1; fi
  while running "$pid" && info=$(xwininfo -name Message 2>/dev/null); do
    left=$(echo "$info" | sed -n 's/.*Absolute upper-left X: *//p')
    top=$(echo "$info" | sed -n 's/.*Absolute upper-left Y: *//p')
    width=$(echo "$info" | sed -n 's/.*Width: *//p')
    height=$(echo "$info" | sed -n 's/.*Height: *//p')
    sleep 0.5
    "$dismiss" $((left + width / 2)) $((top + height / 2))
  done
  return 0
}

# A bad option: the box "Invalid command line option.  Exiting ZKV." and exit -1,
# no main window. The helper presses the box's OK button.
if [ -n "$dismiss" ]; then
  for args in "/q" "test.txt"; do
    # shellcheck disable=SC2086
    timeout 60 "$zkv" $args >"$work/out" 2>"$work/err" &
    pid=$!
    if confirm_box $pid; then
      wait $pid
      rc=$?
      if [ "$rc" -eq 255 ]; then
        echo "ok   '$args' shows the box and exits -1"; passed=$((passed + 1))
      else
        echo "FAIL '$args': exit code $rc, expected 255"; failed=$((failed + 1))
      fi
    else
      kill "$pid" 2>/dev/null; wait $pid
      echo "FAIL '$args': $no_box, exit code $?"; cat "$work/err"; failed=$((failed + 1))
    fi
  done
  # Without -stdout the refused lab file's line is also shown in a box.
  ZKV_LAB=bad-lab.json timeout 60 "$zkv" hello.qx >"$work/out" 2>"$work/err" &
  pid=$!
  if confirm_box $pid; then
    wait $pid
    rc=$?
    if [ "$rc" -eq 255 ] && [ "$(head -n 1 "$work/err")" = "$lab_refusal" ]; then
      echo "ok   a refused lab file shows the box and exits -1"; passed=$((passed + 1))
    else
      echo "FAIL refused lab file box: exit code $rc"; cat "$work/err"; failed=$((failed + 1))
    fi
  else
    kill "$pid" 2>/dev/null; wait $pid
    echo "FAIL refused lab file: $no_box, exit code $?"; cat "$work/err"; failed=$((failed + 1))
  fi
fi

# ---- unattended runs always end --------------------------------------------------

# check <name> <command...>: one more case passed when the command (run in this
# shell, so `eval '...'` may use the helpers below) succeeds.
check() {
  name=$1
  shift
  if "$@"; then
    echo "ok   $name"; passed=$((passed + 1))
  else
    echo "FAIL $name"; echo "--- stdout"; cat "$work/out"; echo "--- stderr"; cat "$work/err"; failed=$((failed + 1))
  fi
}
# exits <code> <seconds> <args...>: runs the program and tells whether it ended with
# that code within the time.
exits() {
  want=$1 limit=$2
  shift 2
  timeout "$limit" "$zkv" "$@" >"$work/out" 2>"$work/err"
  rc=$?
  [ "$rc" -eq "$want" ] || { echo "exit code $rc, expected $want"; return 1; }
}
has() { grep -qF -- "$1" "$work/$2"; }
count() { grep -cF -- "$1" "$work/$2"; }

# Under -stdout a bad option or an upper-case script name is reported on standard
# error and the program exits -1 at once, with no box and no window.
for args in "-stdout /z hello.qx" "-stdout HELLO.QX"; do
  cp hello.qx HELLO.QX
  # shellcheck disable=SC2086
  check "'$args' reports the bad option on standard error and exits -1" \
    eval "exits 255 20 $args"' && has "Invalid command line option.  Exiting ZKV." err && [ ! -s "$work/out" ]'
done

# Settings the toolkit cannot read or write go to standard error; the run goes on and
# ends with the script's code.
conf="$XDG_CONFIG_HOME/ZKV/ZKV.conf"
cp "$conf" "$work/conf.saved"
printf '[MainFrame]\nno equals sign here\n' >"$conf"
check "a ZKV.conf line without '=' is reported on standard error" \
  eval 'exits 3 60 -stdout exitcode3.qx && has "ZKV.conf" err'
rm -f "$conf" && mkdir "$conf"
check "a ZKV.conf that is a folder is reported on standard error" \
  eval 'exits 3 60 -stdout exitcode3.qx && has "ZKV.conf" err'
rmdir "$conf" && cp "$work/conf.saved" "$conf"
# (The XDG folders stay set: without them the user's real home, from the password
# database, would receive the settings.)
check "without HOME the run still ends with the script's code" \
  eval 'timeout 60 env -u HOME "$zkv" -stdout exitcode3.qx >"$work/out" 2>"$work/err"; [ $? -eq 3 ]'
check "without HOME nothing is written below the current folder" eval '[ ! -e .config ] && [ ! -e .local ]'

# A toolkit assertion (the module makes the toolkit fail one as the main window is
# shown): under -stdout its text goes to standard error, no box waits for an answer,
# and the run ends with the script's code.
if [ -n "$assert_module" ]; then
  check "a toolkit assertion under -stdout goes to standard error and the run ends" \
    eval 'timeout 60 env GTK_MODULES="$assert_module" "$zkv" -stdout exitcode3.qx >"$work/out" 2>"$work/err"; [ $? -eq 3 ] &&
          has "assertion provoked by the test module" err'
fi

cat >closed.qx <<'QX'
int32 i;
for (i = 0; i < 20; i++) printf("line %d\n", i);
gprintf("global\n");
exitcode = 3;
QX

# A message log that cannot be written: the text of the box goes to standard error.
check "a failing message log under -stdout ends with the script's code" \
  eval 'exits 3 60 -stdout closed.qx -fn=/dev/full && has "FATAL ERROR writing to session message log file!" err &&
        has "line 19" out'

# Started with standard output closed: descriptor 1 is /dev/null, not the display's.
check "standard output closed: the run goes to its end" \
  eval 'timeout 60 "$zkv" -stdout closed.qx >&- 2>"$work/err"; [ $? -eq 3 ]'

# The echo goes out while the run goes on (in the stream's buffer only for a moment),
# and a run ended by a signal loses none of it.
cat >waits.qx <<'QX'
printf("before the wait\n");
gprintf("global before the wait\n");
delaysec(60);
printf("not reached\n");
QX
shown_then_stopped() {
  "$zkv" -stdout waits.qx >"$work/out" 2>"$work/err" &  # the script ends by itself within a minute
  pid=$!
  tries=0
  while ! has "global before the wait" out && [ "$tries" -lt 300 ]; do sleep 0.1; tries=$((tries + 1)); done
  kill -TERM "$pid"
  wait "$pid"
  rc=$?
  [ "$rc" -eq 143 ] || { echo "exit code $rc, expected 143 (ended by SIGTERM)"; return 1; }
  has "before the wait" out && has "global before the wait" out && ! has "not reached" out
}
check "echoed lines show while the run waits; an ending signal loses none" shown_then_stopped

# The session of the command-line script removed from another session: the auto-exit
# still ends the program, with the exitcode as it stood.
cat >killed.qx <<'QX'
tSessionID helper;
helper = Spawn();
exitcode = 4;
qcmd(helper, "KillSession(0)");
delaysec(30);
printf("not removed\n");
QX
check "KillSession(0) from a helper session ends the program with the exitcode" \
  eval 'exits 4 60 -stdout killed.qx && ! has "not removed" out'

# A start-up script that spawns a session in every session stops at the limit.
printf 'Spawn();\n' >spawner.qx
cat >storm.qx <<'QX'
while (GetSessionStatusCode(127) == -1) delaymsec(100);
while (IsSessionRunning(127)) delaymsec(100);
printf("no more sessions\n");
exitcode = 6;
QX
check "a spawning start-up script stops at 128 sessions" \
  eval 'exits 6 240 -stdout -startupscript spawner.qx storm.qx && has "no more sessions" out &&
         [ "$(count "Can'"'"'t create session!" out)" -eq 1 ] &&
         [ "$(count "Startup script overridden by command line:" out)" -eq 129 ]'

# ---- drives of the lab --------------------------------------------------------------

samples=$here/../../../samples
cp "$samples/lab.json" "$samples/disk.qx" .
cat >disk.out <<'OUT'
Adapter 0 SCSI Passthrough is active
   Capable of synchronous commands

Found SCSI Device 0
Found SCSI Device 1

Model: SIM SAS 2TB     
Serial: SAS00001
MaxLba: 3907029167
Block 1000 written, read back and compared: equal
OUT
ZKV_LAB=lab.json run "the sample lists the lab's drives, writes a block, reads it back and compares" 0 disk.out \
  -stdout disk.qx

cat >protected.qx <<'QX'
d = 1;
printf("SafeToWrite=%u\n", SafeToWrite);
w10(wbuf, 0, 1);
printf("not reached\n");
QX
printf 'SafeToWrite=0\nw10: Device is write protected!\nCDB:\n0000 2A 00 00 00 00 00 00 00 01 00\nCommand not executed spti - w10\nFatal  runtime error.\n' >protected.out
ZKV_LAB=lab.json run "a write to the disk in use is refused and ends the script" 1 protected.out -stdout protected.qx

cat >bad-block.json <<'LAB'
{"zkv_lab": 1, "adapters": [{"kind": "scsi", "drives": [
  {"type": "scsi", "blocks": 64, "faults": [{"kind": "medium_error", "lba": 5, "on": "read"}]}]}]}
LAB
cat >handler.qx <<'QX'
ehCode onScsi(eScsiError errorCode, uint8 status, uint8 *cdb, size_t cdbLen, uint8 *sense, size_t senseLen) {
  printf("EHscsi: code %u status %u opcode 0x%02x sense key %u\n", errorCode, status, cdb[0], sense[2] & 0x0F);
  return (IGNORE_ERROR);
}
PushEH(EHscsi, onScsi);
printf("r10: %u\n", r10(FALSE, FALSE, FALSE, rbuf, 5, 1));
exitcode = 0;
QX
printf 'EHscsi: code 15 status 2 opcode 0x28 sense key 3\nr10: 2\n' >handler.out
ZKV_LAB=bad-block.json run "a medium error goes to the script's EHscsi, which ignores it" 0 handler.out -stdout handler.qx

# ---- drives in the simulated tester -------------------------------------------------

# The zov scripts of the golden tests, each with its lab, through the program: the
# output is the session's (no global lines), the exit code 1 of a script without one.
zov=$here/../../../tests/scripts/zov
for script in id medium protect version; do
  lab="$zov/$script.lab.json"
  [ -f "$lab" ] || lab="$zov/lab.json"
  cp "$zov/$script.qx" "zov-$script.qx"
  sed '1,/^==== session$/d' "$zov/$script.expected" >"zov-$script.out"
  ZKV_LAB="$lab" run "zov: $script.qx through the program" 1 "zov-$script.out" -stdout "zov-$script.qx"
done

# The pvn scripts of the test log and of commands on a tester drive: the log's
# global lines (a format warning, the end of the test) come between its session
# lines as the program writes them.
pvn=$here/../../../tests/scripts/pvn
cp "$pvn/log.qx" pvn-log.qx
cp "$pvn/io.qx" pvn-io.qx
sed '1,/^==== session$/d' "$pvn/io.expected" >pvn-io.out
ZKV_LAB="$pvn/lab.json" run "pvn: the test log through the program" 1 "$pvn/log.stdout" -stdout pvn-log.qx
ZKV_LAB="$pvn/lab.json" run "pvn: commands on a tester drive through the program" 1 pvn-io.out -stdout pvn-io.qx

# A format that never ends stops after the hours of the setting
# "/TestBase/FormatPollHours", which the earlier runs wrote with its default.
if grep -qx 'FormatPollHours=24' "$XDG_CONFIG_HOME/ZKV/ZKV.conf"; then
  echo "ok   the format poll setting written with its default"; passed=$((passed + 1))
else
  echo "FAIL no default format poll hours in the settings"; failed=$((failed + 1))
fi
sed -i 's/^FormatPollHours=.*/FormatPollHours=1/' "$XDG_CONFIG_HOME/ZKV/ZKV.conf"
testbase=$here/../../../tests/scripts/testbase
cp "$testbase/format_limit.qx" .
sed -e '1,/^==== session$/d' -e 's/^after 86400 seconds$/after 3600 seconds/' "$testbase/format_limit.expected" >format_limit.out
ZKV_LAB="$testbase/format_limit.lab.json" run "a format poll ends after the hours of the settings" 1 format_limit.out \
  -stdout format_limit.qx
sed -i 's/^FormatPollHours=.*/FormatPollHours=24/' "$XDG_CONFIG_HOME/ZKV/ZKV.conf"

# The Tarnwell adapter's target answers every command with "not supported".
scripts=$here/../../../tests/scripts/tarnwell
cp "$scripts/tarnwell.qx" "$scripts/tarnwell.lab.json" .
sed -n '/^==== session$/,$p' "$scripts/tarnwell.expected" | sed 1d >tarnwell.out
ZKV_LAB=tarnwell.lab.json run "ScsiTarnwell lists its target, which answers not supported" 1 tarnwell.out -stdout tarnwell.qx

# The DiskDiag scripts of an LBA test, of sense errors and of a protected drive, with
# their lab, through the program: the session's lines, then the global ones of a
# script that stops.
diskdiag=$here/../../../tests/scripts/diskdiag
for script in lba sense protect; do
  cp "$diskdiag/$script.qx" "diskdiag-$script.qx"
  { sed '1,/^==== session$/d' "$diskdiag/$script.expected"; sed '1d;/^==== session$/,$d' "$diskdiag/$script.expected"; } \
    >"diskdiag-$script.out"
  ZKV_LAB="$diskdiag/lab.json" run "diskdiag: $script.qx through the program" 1 "diskdiag-$script.out" \
    -stdout "diskdiag-$script.qx"
done
cp "$samples/diag.qx" .
printf "Beginning test 'LBA test'\nStarting sequential Read/Compare on Drive 'SAS00001'\n" >diag.out
printf 'Read/compare of LBAs 0-999: passed\nTemperature: 41 C\n' >>diag.out
ZKV_LAB=lab.json run "the Diag sample reads and compares the sample drive and shows its temperature" 0 diag.out \
  -stdout diag.qx

# ---- TestBase ----------------------------------------------------------------------

# The byte and bit helpers through the program, in a lab without drives: the
# session's lines, then the boundary error that ends the script.
testbase=$here/../../../tests/scripts/testbase
cp "$testbase/bitbyte.qx" .
{ sed '1,/^==== session$/d' "$testbase/bitbyte.expected"; sed -n '2,/^==== session$/p' "$testbase/bitbyte.expected" | sed '$d'; } >bitbyte.out
printf '{"zkv_lab": 1}\n' >no-drives.json
ZKV_LAB=no-drives.json run "TestBaseBitByte: bitbyte.qx through the program" 1 bitbyte.out -stdout bitbyte.qx
# The customer, Hitachi configuration and codebase lists, then the explicit error of
# an unknown configuration; the script sets no exit code.
cp "$testbase/iscust.qx" .
sed '1,/^==== session$/d' "$testbase/iscust.expected" >iscust.out
ZKV_LAB="$testbase/iscust.lab.json" run "TestBaseIsCust: iscust.qx through the program" 1 iscust.out -stdout iscust.qx
# The mode-page buffer helpers on a lab tester drive: a page's bit set through MODE
# SELECT, a page shown, the supported pages; the session's lines.
cp "$testbase/mpbuffer.qx" testbase-mpbuffer.qx
sed '1,/^==== session$/d' "$testbase/mpbuffer.expected" >testbase-mpbuffer.out
ZKV_LAB="$testbase/mpbuffer.lab.json" run "TestBase mode pages: mpbuffer.qx through the program" 1 \
  testbase-mpbuffer.out -stdout testbase-mpbuffer.qx
# Named mode-page fields through handles, a page control out of range and an empty
# slot reported, the script going on; the session's lines.
cp "$testbase/modefields.qx" testbase-modefields.qx
# The golden file marks a last line without its newline; the program writes it so.
sed '1,/^==== session$/d; /^\\ No newline at end of output$/d' "$testbase/modefields.expected" | head -c -1 \
  >testbase-modefields.out
ZKV_LAB="$testbase/modefields.lab.json" run "TestBase mode fields: modefields.qx through the program" 1 \
  testbase-modefields.out -stdout testbase-modefields.qx

# ---- TestBase test programs ------------------------------------------------------

# harness.qx is a TestBase test program run on its lab's SAS tester drive with
# PC_NUM=7 and the lab's vendor settings: every run's standard output (the build's
# date and time as placeholders) and exit code, for the options of the harness and
# of the script; harness_form.qx has a getParameters of the wrong form.
harness=$testbase/harness.app
cp "$testbase/harness.qx" "$testbase/harness_form.qx" .
mkdir -p "$XDG_CONFIG_HOME/ZKV" && cp "$testbase/harness.vendor.json" "$XDG_CONFIG_HOME/ZKV/vendor.json"
export PC_NUM=7 ZKV_LAB="$testbase/harness.lab.json"
# run_harness <name> <expected exit code> <expected stdout file> <args...>
run_harness() {
  name=$1 code=$2 expect=$3
  shift 3
  timeout 60 "$zkv" -stdout "$@" >"$work/raw" 2>"$work/err"
  rc=$?
  sed -e 's/^ZKV Build Date \[.*\]$/ZKV Build Date [<build date>]/' \
      -e 's/^ZKV Build Time \[.*\]$/ZKV Build Time [<build time>]/' "$work/raw" >"$work/out"
  if [ "$rc" -ne "$code" ]; then
    echo "FAIL $name: exit code $rc, expected $code"; cat "$work/err"; failed=$((failed + 1)); return
  fi
  if ! cmp -s "$work/out" "$expect"; then
    echo "FAIL $name: output differs"; diff "$expect" "$work/out"; failed=$((failed + 1)); return
  fi
  echo "ok   $name"; passed=$((passed + 1))
}
run_harness "TestBaseGo: routines A and B with the script's -loops= and -elim=" 0 "$harness/loops.stdout" \
  harness.qx -loops=3 -elim=5
run_harness "TestBaseGo: a routine returning 0 aborts the test" 1 "$harness/abort.stdout" harness.qx -r=AFB
run_harness "TestBaseGo: an unknown routine code" 1 "$harness/invalid.stdout" harness.qx -r=AXB
run_harness "TestBaseGo: the failure limit ends the test" 1 "$harness/limit.stdout" harness.qx -elim=2 -r=EAB
run_harness "TestBaseGo: a routine ending the test with test_term" 0 "$harness/term.stdout" harness.qx -r=AT
run_harness "TestBaseGo: --help lists the options and routines" 0 "$harness/help.stdout" harness.qx --help
run_harness "TestBaseGo: -interface=SAS is invalid" 1 "$harness/interface.stdout" harness.qx -interface=SAS
run_harness "TestBaseGo: getParameters of the wrong form" 1 "$harness/form.stdout" harness_form.qx
# With -db=2 the PVN calls are traced; the diagnostic unlock key is not among them.
check "TestBaseGo: -db=2 traces the library calls but not the unlock key" \
  eval 'exits 0 60 -stdout harness.qx -db=2 -r=A &&
        grep -q "^io10(b0=0xe0" "$work/out" && ! grep -qi "12345678\|305419896\|12 34 56 78" "$work/out"'
# -fn= naming a FIFO: the message manager refuses it (on standard error) and the
# FIFO stays as it was.
rm -f harness-fifo && mkfifo harness-fifo
check "TestBaseGo: -fn= naming a FIFO is refused" \
  eval 'exits 0 60 -stdout harness.qx -fn=harness-fifo -r= &&
        has "\"harness-fifo\" cannot be emptied: is not a regular file." err && [ -p harness-fifo ]'
rm -f harness-fifo "$XDG_CONFIG_HOME/ZKV/vendor.json"
unset PC_NUM ZKV_LAB

# ---- RWInt ------------------------------------------------------------------------

# The commands that never reach a drive, then the boundary error that ends the
# script; and the diagnostic unlock and read on a lab drive, with the vendor
# settings the lab's diagnostic engine checks in the user's configuration folder.
rwint=$here/../../../tests/scripts/rwint
cp "$rwint/tables.qx" rwint-tables.qx
{ sed '1,/^==== session$/d' "$rwint/tables.expected"; sed -n '2,/^==== session$/p' "$rwint/tables.expected" | sed '$d'; } >rwint-tables.out
ZKV_LAB=no-drives.json run "RWInt: tables.qx through the program" 1 rwint-tables.out -stdout rwint-tables.qx
cp "$rwint/read_lba.qx" rwint-read-lba.qx
sed '1,/^==== session$/d' "$rwint/read_lba.expected" >rwint-read-lba.out
mkdir -p "$XDG_CONFIG_HOME/ZKV"
cp "$rwint/vendor.json" "$XDG_CONFIG_HOME/ZKV/vendor.json"
ZKV_LAB="$rwint/lab.json" run "RWInt: UnlockUnit and ReadLBA through the program" 1 rwint-read-lba.out -stdout rwint-read-lba.qx
rm "$XDG_CONFIG_HOME/ZKV/vendor.json"

# ---- the compiler never overflows the stack ----------------------------------------

awk 'BEGIN { print "int32 x;"; print "x = 1;"; for (i = 0; i < 100000; i++) print "if (x)"; print "x = 2;" }' >deep.qx
check "100,000 nested if: a compile error naming the limit, no crash" \
  eval 'exits 1 120 -stdout deep.qx && has "Fatal (statements nested deeper than 1024 levels)" out'
awk 'BEGIN { print "int32 y;"; print "if (0) ;"; for (i = 0; i < 60000; i++) print "else if (0) ;";
             print "else y = 60001;"; print "printf(\"y=%d\\n\", y);"; print "exitcode = 0;" }' >chain.qx
printf 'y=60001\n' >chain.out
run "a 60,000-branch else-if chain compiles and runs" 0 chain.out -stdout chain.qx

# ---- freed memory is never reachable -------------------------------------------------

cat >freed.qx <<'QX'
uint8 *p;
uint8 *q;
p = malloc(12);
free(p);
printf("len %d\n", len(p));
q = malloc(12);
strcpy(q, "secret-data");
p[0] = 'X';
printf("%s\n", q);
QX
check "a freed block gives the boundary error, never the next block's bytes" \
  eval 'exits 1 60 -stdout freed.qx && has "len 0" out && has "illegal boundry dereference" out && ! has "Xecret-data" out'

# ---- scripts that run themselves ------------------------------------------------------

printf 'statuscode = 7;\nrun "self.qx" x;\n' >self.qx
cat >selfrun.qx <<'QX'
tSessionID helper;
helper = Spawn();
qcmd(helper, "run \"self.qx\" x");
while (GetSessionStatusCode(helper) != 7) delaymsec(10);
while (IsSessionRunning(helper)) delaymsec(50);
run "opened.qx";
QX
printf 'printf("another session opened a file\\n");\nexitcode = 0;\n' >opened.qx
check "a self-running script stops at the limit; another session still opens files" \
  eval 'exits 0 120 -stdout selfrun.qx && has "Error opening script (scripts nest at most 64 deep)" out &&
         has "another session opened a file" out'

# ---- parameters and exit codes arrive as they are -----------------------------------

cat >params.qx <<'QX'
int32 i;
printf("argc %d\n", argc);
for (i = 1; i < argc; i++) printf("[%s]\n", argv[i]);
exitcode = 0;
QX
check "the parameters \"\" a arrive as argc 3" eval 'exits 0 60 -stdout params.qx "" a && has "argc 3" out && has "[a]" out'
bytes=$(printf '\377\376')
printf 'argc 3\n[%s]\n[a;b]\n' "$bytes" >params2.out
run "a parameter that is no UTF-8 arrives byte for byte" 0 params2.out -stdout params.qx "$bytes" "a;b"

for code in 256 -2; do
  printf 'exitcode = %s;\n' "$code" >"code$code.qx"
  run "exitcode = $code ends the program with 255" 255 empty.out -stdout "code$code.qx"
done

printf 'exec("no-such-program-zkv x");\naexec("/no/such/program");\nexitcode = 0;\n' >noprog.qx
printf "Can't start program: no-such-program-zkv x\nCan't start program: /no/such/program\n" >noprog.out
run "exec and aexec of a program that cannot start say so once each" 0 noprog.out -stdout noprog.qx

# ---- outside programs of the QEX plug-in ------------------------------------------

# Command hands its line to the console, which starts the program without a shell:
# the exit code comes back, and a ";" is one more argument of the program.
cat >qexcommand.qx <<'QX'
printf("Command=%u\n", Command("sh -c \"exit 3\" ; touch qex-marker"));
printf("echo=%u\n", Command("echo one ; two"));
exitcode = 0;
QX
check "QEX Command returns the program's exit code; a \";\" is only an argument" \
  eval 'exits 0 60 -stdout qexcommand.qx && grep -qx "Command=3" "$work/out" && grep -qx "echo=0" "$work/out" &&
        grep -qx "one ; two" "$work/out" && [ ! -e qex-marker ]'

# A FIFO at the prompt history's path is neither read nor written.
history="$XDG_DATA_HOME/ZKV/history.qx"
rm -f "$history" && mkfifo "$history"
run "a FIFO at the prompt history's path does not block" 0 hello.out -stdout hello.qx
rm -f "$history"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
