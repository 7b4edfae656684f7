#!/usr/bin/env python3
"""Times ZKV against Lua 5.4 and Python 3 on the same work, measured side by side.

Each case is a script generated in five forms: a .qx script run by the headless
engine (zkv_bench) and by the console program (ZKV -stdout, under a private X
server), two Lua scripts (the same statements, and the Lua a Lua programmer writes:
locals and numeric for loops) and a Python script. Every form runs with N units and with 6N
units, best of five, all runs interleaved; the cost of one unit is
(best(6N) - best(N)) / 5N, so start-up and teardown cancel. The table shows the
per-unit costs and the ratios console/headless and ZKV/Lua (both forms).

    bench.py --zkv-bench PATH [--console PATH] [--runs 5] [--only CASE,...]

A runner that is missing (no lua5.4, no console, no Xvfb) leaves its column empty.
"""
import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

# ---- the cases ----------------------------------------------------------------------
# Each case: name, what one unit is, N, and a function (runner, n) -> script text.
# The scripts print one final line that must agree across the runners.


def call_case(lang, n):
    if lang == "qx":
        return f"""int32 add(int32 a, int32 b) {{
  return (a + b);
}}
int32 i;
int32 sum;
i = 0;
sum = 0;
while (i < {n}) {{
  sum = add(sum, i % 3);
  i = i + 1;
}}
printf("%d\\n", sum);
"""
    if lang == "lua":
        return f"""local function add(a, b)
  return a + b
end
local i = 0
local sum = 0
while i < {n} do
  sum = add(sum, i % 3)
  i = i + 1
end
print(sum)
"""
    if lang == "lualocal":
        return f"""local function add(a, b)
  return a + b
end
local sum = 0
for i = 0, {n} - 1 do
  sum = add(sum, i % 3)
end
print(sum)
"""
    return f"""def add(a, b):
    return a + b
def main():
    i = 0
    s = 0
    while i < {n}:
        s = add(s, i % 3)
        i = i + 1
    print(s)
main()
"""


def printf_case(lang, n):
    if lang == "qx":
        return f"""int32 i;
i = 0;
while (i < {n}) {{
  printf("step %d of the test block\\n", i);
  i = i + 1;
}}
printf("done %d\\n", i);
"""
    if lang == "lua":
        return f"""local i = 0
while i < {n} do
  io.write(string.format("step %d of the test block\\n", i))
  io.flush()
  i = i + 1
end
print(string.format("done %d", i))
"""
    if lang == "lualocal":
        return f"""local write, format, flush = io.write, string.format, io.flush
for i = 0, {n} - 1 do
  write(format("step %d of the test block\\n", i))
  flush()
end
print(format("done %d", {n}))
"""
    return f"""import sys
i = 0
while i < {n}:
    sys.stdout.write("step %d of the test block\\n" % i)
    sys.stdout.flush()
    i = i + 1
print("done %d" % i)
"""


def compile_case(lang, n):
    # n lines of statements that are compiled but never run.
    lines = []
    if lang == "qx":
        lines += ["int32 x;", "int32 y;", "x = 0;", "y = 0;", "if (x < 0) {"]
        for k in range(n):
            lines.append(
                [f"  x = x + {k};", "  y = (x * 3) % 7;", "  if (y > x) { x = y; }",
                 '  printf("%d %d\\n", x, y);'][k % 4])
        lines += ["}", 'printf("done\\n");']
    elif lang == "lua":
        lines += ["x = 0", "y = 0", "if x < 0 then"]
        for k in range(n):
            lines.append([f"  x = x + {k}", "  y = (x * 3) % 7", "  if y > x then x = y end",
                          '  print(string.format("%d %d", x, y))'][k % 4])
        lines += ["end", 'print("done")']
    elif lang == "lualocal":
        lines += ["local x = 0", "local y = 0", "if x < 0 then"]
        for k in range(n):
            lines.append([f"  x = x + {k}", "  y = (x * 3) % 7", "  if y > x then x = y end",
                          '  print(string.format("%d %d", x, y))'][k % 4])
        lines += ["end", 'print("done")']
    else:
        lines += ["x = 0", "y = 0", "if x < 0:"]
        for k in range(n):
            lines.append([f"    x = x + {k}", "    y = (x * 3) % 7", "    if y > x: x = y",
                          '    print("%d %d" % (x, y))'][k % 4])
        lines += ['print("done")']
    return "\n".join(lines) + "\n"


def int_loop_case(lang, n):
    if lang == "qx":
        return f"""int32 i;
int32 sum;
i = 0;
sum = 0;
while (i < {n}) {{
  sum = sum + (i % 7);
  i = i + 1;
}}
printf("%d\\n", sum);
"""
    if lang == "lua":  # globals, as the script's top-level variables
        return f"""i = 0
sum = 0
while i < {n} do
  sum = sum + (i % 7)
  i = i + 1
end
print(sum)
"""
    if lang == "lualocal":
        return f"""local sum = 0
for i = 0, {n} - 1 do
  sum = sum + (i % 7)
end
print(sum)
"""
    return f"""i = 0
s = 0
while i < {n}:
    s = s + (i % 7)
    i = i + 1
print(s)
"""


def int_function_case(lang, n):
    # The integer loop on a function's own variables.
    if lang == "qx":
        return f"""int32 loop(int32 n) {{
  int32 i;
  int32 sum;
  i = 0;
  sum = 0;
  while (i < n) {{
    sum = sum + (i % 7);
    i = i + 1;
  }}
  return (sum);
}}
printf("%d\\n", loop({n}));
"""
    if lang == "lua":
        return f"""local function loop(n)
  local i = 0
  local sum = 0
  while i < n do
    sum = sum + (i % 7)
    i = i + 1
  end
  return sum
end
print(loop({n}))
"""
    if lang == "lualocal":
        return f"""local function loop(n)
  local sum = 0
  for i = 0, n - 1 do
    sum = sum + (i % 7)
  end
  return sum
end
print(loop({n}))
"""
    return f"""def loop(n):
    i = 0
    s = 0
    while i < n:
        s = s + (i % 7)
        i = i + 1
    return s
print(loop({n}))
"""


SIEVE = 1000000


def sieve_case(lang, n):
    if lang == "qx":
        return f"""uint8 flags[{SIEVE + 1}];
int32 i;
int32 j;
int32 count;
int32 round;
round = 0;
while (round < {n}) {{
  i = 0;
  while (i <= {SIEVE}) {{
    flags[i] = 1;
    i = i + 1;
  }}
  count = 0;
  i = 2;
  while (i <= {SIEVE}) {{
    if (flags[i] != 0) {{
      count = count + 1;
      j = i + i;
      while (j <= {SIEVE}) {{
        flags[j] = 0;
        j = j + i;
      }}
    }}
    i = i + 1;
  }}
  round = round + 1;
}}
printf("%d\\n", count);
"""
    if lang == "lua":
        return f"""local flags = {{}}
local count = 0
for round = 1, {n} do
  for i = 0, {SIEVE} do flags[i] = 1 end
  count = 0
  local i = 2
  while i <= {SIEVE} do
    if flags[i] ~= 0 then
      count = count + 1
      local j = i + i
      while j <= {SIEVE} do
        flags[j] = 0
        j = j + i
      end
    end
    i = i + 1
  end
end
print(count)
"""
    if lang == "lualocal":
        return f"""local flags = {{}}
local count = 0
for round = 1, {n} do
  for i = 0, {SIEVE} do flags[i] = 1 end
  count = 0
  for i = 2, {SIEVE} do
    if flags[i] ~= 0 then
      count = count + 1
      for j = i + i, {SIEVE}, i do flags[j] = 0 end
    end
  end
end
print(count)
"""
    return f"""def main():
    flags = bytearray({SIEVE + 1})
    count = 0
    for _ in range({n}):
        i = 0
        while i <= {SIEVE}:
            flags[i] = 1
            i += 1
        count = 0
        i = 2
        while i <= {SIEVE}:
            if flags[i] != 0:
                count += 1
                j = i + i
                while j <= {SIEVE}:
                    flags[j] = 0
                    j += i
            i += 1
    print(count)
main()
"""


BUFFER = 65536


def buffer_case(lang, n):
    # n passes over a 64 KiB byte buffer: fill every byte, then sum them.
    if lang == "qx":
        return f"""uint8 buf[{BUFFER}];
int32 pass;
int32 i;
uint32 sum;
pass = 0;
sum = 0;
while (pass < {n}) {{
  i = 0;
  while (i < {BUFFER}) {{
    buf[i] = i + pass;
    i = i + 1;
  }}
  i = 0;
  while (i < {BUFFER}) {{
    sum = sum + buf[i];
    i = i + 1;
  }}
  pass = pass + 1;
}}
printf("%u\\n", sum);
"""
    if lang in ("lua", "lualocal"):  # locals and numeric for loops in both
        return f"""local buf = {{}}
local sum = 0
for pass = 0, {n} - 1 do
  for i = 0, {BUFFER} - 1 do buf[i] = (i + pass) & 255 end
  for i = 0, {BUFFER} - 1 do sum = sum + buf[i] end
end
print(sum)
"""
    return f"""def main():
    buf = bytearray({BUFFER})
    s = 0
    for p in range({n}):
        for i in range({BUFFER}):
            buf[i] = (i + p) & 255
        for i in range({BUFFER}):
            s += buf[i]
    print(s)
main()
"""


LAB = {"zkv_lab": 1, "adapters": [{"kind": "scsi", "drives": [{"type": "scsi", "blocks": 1048576}]}]}


def read10_case(lang, n):
    # One-block READ (10)s at consecutive LBAs through spti on the lab's disk; its peer
    # is the same loop through the pass-through target without the engine (zkv_bench
    # --bare-read10), not a language.
    if lang == "qx":
        return f"""use spti;
int32 i;
b = 1;
lba = 0;
i = 0;
while (i < {n}) {{
  r();
  lba = lba + 1;
  i = i + 1;
}}
printf("%d\\n", i);
"""
    return None


# Cases on the simulated lab (LAB), timed against the bare call rather than a language.
DEVICE_CASES = {"read10"}

CASES = [
    # name, label, unit count per N, N, generator
    ("call", "script function call add(a,b)", 1, 200000, call_case),
    ("printf", "printf of one line", 1, 20000, printf_case),
    ("compile", "compile, per line, 16k->96k-line script", 1, 16000, compile_case),
    ("intloop", "integer loop iteration", 1, 1000000, int_loop_case),
    ("intfunc", "integer loop iteration in a function", 1, 1000000, int_function_case),
    ("sieve", "1M-element sieve", 1, 1, sieve_case),
    ("buffer", "64 KiB byte buffer fill and sum, per byte", BUFFER, 4, buffer_case),
    ("read10", "READ (10) of one block through spti on the lab; peer: the bare pass-through call", 1, 20000,
     read10_case),
]

# ---- the runners --------------------------------------------------------------------


class XServer:
    """A private X server for the console, with a private HOME. It never resets (a run
    connecting while the last one leaves would be dropped)."""

    def __init__(self):
        self.proc = None
        self.home = tempfile.mkdtemp(prefix="zkv-bench-home-")
        self.display = None

    def start(self):
        xvfb = shutil.which("Xvfb")
        if xvfb is None:
            return False
        for number in range(90, 140):
            if os.path.exists(f"/tmp/.X{number}-lock"):
                continue
            proc = subprocess.Popen([xvfb, f":{number}", "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                                     "-noreset"],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            for _ in range(50):
                if os.path.exists(f"/tmp/.X11-unix/X{number}"):
                    self.proc, self.display = proc, f":{number}"
                    return True
                if proc.poll() is not None:
                    break
                time.sleep(0.1)
            if proc.poll() is None:
                proc.send_signal(signal.SIGTERM)
                proc.wait()
        return False

    def env(self):
        env = dict(os.environ)
        env.update({
            "DISPLAY": self.display, "HOME": self.home, "XDG_CONFIG_HOME": f"{self.home}/.config",
            "XDG_DATA_HOME": f"{self.home}/.local/share", "XDG_CACHE_HOME": f"{self.home}/.cache",
            "NO_AT_BRIDGE": "1", "GSETTINGS_BACKEND": "memory",
        })
        env.pop("ZKV_SCRIPT_PATH", None)
        return env

    def stop(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            self.proc.wait()
        shutil.rmtree(self.home, ignore_errors=True)


def last_line(text):
    lines = [line for line in text.splitlines() if line.strip()]
    return lines[-1].strip() if lines else ""


def run_once(command, env, timeout):
    start = time.perf_counter()
    proc = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env, timeout=timeout)
    elapsed = time.perf_counter() - start
    return elapsed, proc.returncode, proc.stdout.decode("latin-1")


def format_cost(seconds):
    if seconds is None:
        return "-"
    if seconds < 0:
        seconds = 0.0
    for unit, scale in (("ns", 1e-9), ("µs", 1e-6), ("ms", 1e-3)):
        if seconds < scale * 1000:
            return f"{seconds / scale:.3g} {unit}"
    return f"{seconds:.3g} s"


def ratio(a, b):
    if a is None or b is None or b <= 0:
        return "-"
    return f"{a / b:,.2f}"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--zkv-bench", required=True, help="the headless runner, zkv_bench")
    parser.add_argument("--console", help="the console program, ZKV")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--only", help="comma-separated case names")
    parser.add_argument("--timeout", type=float, default=600)
    parser.add_argument("--runners", default="console,headless,lua,lualocal,python",
                        help="comma-separated runners to time")
    parser.add_argument("--scale", type=float, default=1.0,
                        help="multiplies every case's N (for slow builds; the sieve stays at one)")
    args = parser.parse_args()

    cases = [(name, label, units, max(1, int(n * args.scale)) if name != "compile" else n, gen)
             for name, label, units, n, gen in CASES if not args.only or name in args.only.split(",")]
    work = tempfile.mkdtemp(prefix="zkv-bench-")
    lua = shutil.which("lua5.4")
    python = sys.executable
    xserver = None
    wanted = args.runners.split(",")
    runners = {"headless": "headless" in wanted, "console": False, "lua": lua is not None and "lua" in wanted,
               "lualocal": lua is not None and "lualocal" in wanted, "python": "python" in wanted}
    if args.console and "console" in wanted:
        xserver = XServer()
        runners["console"] = xserver.start()
        if not runners["console"]:
            print("no X server could be started: console column skipped")
    if lua is None and ("lua" in wanted or "lualocal" in wanted):
        print("lua5.4 is not installed: Lua column skipped")

    # Scripts for every case, runner language and size.
    jobs = []  # (case, runner, scale, command, env)
    lab = os.path.join(work, "lab.json")
    with open(lab, "w") as f:
        json.dump(LAB, f)
    for name, _, _, n, gen in cases:
        device = name in DEVICE_CASES
        for scale in (1, 6):
            base = os.path.join(work, f"{name}_{scale}")
            with open(base + ".qx", "w", encoding="latin-1") as f:
                # The console's exit code is the script's; 0 says it ran to its end.
                f.write(gen("qx", n * scale) + "exitcode = 0;\n")
            headless = [args.zkv_bench, "--lab", lab] if device else [args.zkv_bench]
            if runners["headless"]:
                jobs.append((name, "headless", scale, headless + ["--output", base + ".qx"], None))
            if runners["console"]:
                env = dict(xserver.env(), ZKV_LAB=lab) if device else xserver.env()
                jobs.append((name, "console", scale, [args.console, "-stdout", base + ".qx"], env))
            if device:
                if runners["headless"]:
                    jobs.append((name, "bare", scale, headless + ["--bare-read10", str(n * scale)], None))
                continue
            with open(base + ".lua", "w") as f:
                f.write(gen("lua", n * scale))
            with open(base + "_local.lua", "w") as f:
                f.write(gen("lualocal", n * scale))
            with open(base + ".py", "w") as f:
                f.write(gen("py", n * scale))
            if runners["lua"]:
                jobs.append((name, "lua", scale, [lua, base + ".lua"], None))
            if runners["lualocal"]:
                jobs.append((name, "lualocal", scale, [lua, base + "_local.lua"], None))
            if runners["python"]:
                jobs.append((name, "python", scale, [python, base + ".py"], None))

    best = {}
    answers = {}
    failures = []
    try:
        for run in range(args.runs):
            for name, runner, scale, command, env in jobs:
                key = (name, runner, scale)
                try:
                    elapsed, code, out = run_once(command, env, args.timeout)
                except subprocess.TimeoutExpired:
                    failures.append(f"{name}/{runner}/{scale}N: timed out")
                    continue
                if code != 0 or "(failed)" in out:
                    failures.append(f"{name}/{runner}/{scale}N: exit code {code}: {last_line(out)}")
                    continue
                answers.setdefault((name, scale), {})[runner] = last_line(out)
                best[key] = min(best.get(key, elapsed), elapsed)
            print(f"pass {run + 1} of {args.runs} done", file=sys.stderr)
    finally:
        if xserver is not None:
            xserver.stop()
        shutil.rmtree(work, ignore_errors=True)

    # The runners must agree on what the work computed.
    for (name, scale), seen in sorted(answers.items()):
        if len(set(seen.values())) > 1:
            failures.append(f"{name}/{scale}N: the runners disagree: {seen}")

    header = ["work", "console", "headless", "Lua 5.4", "Lua locals", "Python 3", "console/headless",
              "headless/Lua", "headless/Lua locals", "console/Lua"]
    def costs(name, n, units, runners):
        cost = {}
        for runner in runners:
            one, six = best.get((name, runner, 1)), best.get((name, runner, 6))
            cost[runner] = None if one is None or six is None else (six - one) / (5 * n * units)
        return cost

    rows = []
    device_rows = []
    for name, label, units, n, _ in cases:
        if name in DEVICE_CASES:
            cost = costs(name, n, units, ("console", "headless", "bare"))
            rate = "-" if not cost["headless"] or cost["headless"] <= 0 else f"{1 / cost['headless']:,.0f}"
            device_rows.append([label, format_cost(cost["console"]), format_cost(cost["headless"]),
                                format_cost(cost["bare"]), ratio(cost["headless"], cost["bare"]),
                                ratio(cost["console"], cost["bare"]), rate])
            continue
        cost = costs(name, n, units, ("console", "headless", "lua", "lualocal", "python"))
        rows.append([label, format_cost(cost["console"]), format_cost(cost["headless"]), format_cost(cost["lua"]),
                     format_cost(cost["lualocal"]), format_cost(cost["python"]),
                     ratio(cost["console"], cost["headless"]), ratio(cost["headless"], cost["lua"]),
                     ratio(cost["headless"], cost["lualocal"]), ratio(cost["console"], cost["lua"])])
    print("| " + " | ".join(header) + " |")
    print("|" + "---|" * len(header))
    for row in rows:
        print("| " + " | ".join(row) + " |")
    if device_rows:
        device_header = ["work", "console", "headless", "bare call", "headless/bare", "console/bare",
                         "headless commands/s"]
        print("\n| " + " | ".join(device_header) + " |")
        print("|" + "---|" * len(device_header))
        for row in device_rows:
            print("| " + " | ".join(row) + " |")
    print(f"\nbest of {args.runs}, cost per unit from N and 6N runs; compile: lines per second "
          + ", ".join(f"{name} {1 / c:,.0f}" for name, c in
                      [(r, (best.get(('compile', r, 6), 0) - best.get(('compile', r, 1), 0)) / (5 * 16000))
                       for r in ("headless", "console") if ('compile', r, 6) in best and ('compile', r, 1) in best]
                      if c > 0))
    for failure in failures:
        print("FAILED " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
