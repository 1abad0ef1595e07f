"""A stand-in for a benchmark program: computes the product of a small matrix file and
prints a report line with a chosen time, or misbehaves in a chosen way.

Installed by make_program() as an executable script; its behaviour comes from <exe>.json:
  times:  list of milliseconds, used in turn on successive calls for the same N
  times_n: {"<N>": list} the same for one N alone, in place of times
  faults: {"<call>": kind} for single calls (1-based, per N), or "*" for every call
  size:   the "Size=" item (default: the nominal 12*N*N)
  drift:  {"counter": file, "after": K, "factor": F}: every call of every program sharing the
          counter file counts there; from call K + 1 on, times are multiplied by F
  ramp:   {"counter": file, "step": S}: every call of every program sharing the counter file
          counts there; call K's time is multiplied by 1 + S * (K - 1)
  log:    a file to which each call appends one JSON line: its CPUs and its padding length
  sleep:  seconds each call takes at least (the fake's own work is a few ms); or a dict:
          {"<call>": seconds} for single calls (1-based, per N), which sleep first and then
          write <exe>.woke.<call> (a run the suite ends early never writes it), or
          {"N=<N>": seconds} for every call at dimension N, so that a run takes a known time,
          or {"N=<N>:<call>": seconds} for one call at one N, which sleeps and wakes as above,
          or {"N=<N>:timed:<k>": seconds} for the k-th timed call at N (one given the
          exact-time descriptor), numbered apart from the calls under valgrind: where counts
          run beside the rounds, which call a timed run is depends on which thread came first
  exact:  false: offers no exact time (by default the time goes to the descriptor that
          BENCH_NS_FD names, as the real programs do, as ms * 10^6 ns)
Kinds: wrong (one result value off), exit (exit code 1), malformed (unpadded report line),
       silent (no report line), badops (a wrong operation count), badexact (an exact time
       that the report's milliseconds contradict), garbled (an exact time that is no number),
       huge (the right result, then 64 GiB of holes after it).
"""

import fcntl
import json
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import oracle  # noqa: E402


def make_program(path, config):
    with open(path, "w", encoding="utf-8") as f:
        f.write(
            f"#!{sys.executable} -S\n"  # no site import: half the start
            f"import sys\nsys.path.insert(0, {os.path.dirname(os.path.abspath(__file__))!r})\n"
            "import fakeprog\nsys.exit(fakeprog.main(sys.argv))\n"
        )
    os.chmod(path, 0o755)
    with open(path + ".json", "w", encoding="utf-8") as f:
        json.dump(config, f)


def next_call(counter):
    """Counts one call in the counter file and returns its number (1 for the first). Under a
    lock: the counting mode runs a program's cells at once, and a read between another
    call's truncation and its write would find the file empty."""
    fd = os.open(counter, os.O_RDWR | os.O_CREAT, 0o644)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX)
        text = os.read(fd, 64)
        call = int(text) + 1 if text else 1
        os.lseek(fd, 0, os.SEEK_SET)
        os.ftruncate(fd, 0)
        os.write(fd, str(call).encode())
        return call
    finally:
        os.close(fd)


def main(argv, cwd=".", env=None, out=None, sleep=time.sleep):
    """Runs as the program would with argv in the folder cwd; a test that runs it in-process
    passes the environment, the stream for its output and a sleep of its own clock."""
    env = os.environ if env is None else env
    out = sys.stdout if out is None else out
    argv = [os.path.realpath(os.path.join(cwd, a)) for a in argv]  # through a link, too
    with open(argv[0] + ".json", encoding="utf-8") as f:
        config = json.load(f)
    with open(argv[1], encoding="ascii") as f:
        numbers = [int(t) for t in f.read().split()]
    n = numbers[0]
    a = numbers[1 : 1 + n * n]
    b = numbers[1 + n * n : 1 + 2 * n * n]

    call = next_call(f"{argv[0]}.count.{n}")
    timed = bool(env.get("BENCH_NS_FD"))
    faults = config.get("faults", {})
    fault = faults.get("*") or faults.get(str(call))
    times = config.get("times_n", {}).get(str(n)) or config.get("times", [100])
    ms = times[(call - 1) % len(times)]
    drift = config.get("drift")
    if drift:
        calls = next_call(drift["counter"])
        if calls > drift["after"]:
            ms = round(ms * drift["factor"])
    ramp = config.get("ramp")
    if ramp:
        calls = next_call(ramp["counter"])
        ms = round(ms * (1 + ramp["step"] * (calls - 1)))
    if config.get("log"):
        with open(config["log"], "a") as f:
            f.write(
                json.dumps(
                    {
                        "n": n,
                        "cpus": sorted(os.sched_getaffinity(0)),
                        "pad": len(env.get("SUITE_PAD", "")),
                        "timed": timed,
                    }
                )
                + "\n"
            )

    pause = config.get("sleep")
    if isinstance(pause, dict):
        if pause.get(f"N={n}"):
            sleep(pause[f"N={n}"])
        once = pause.get(str(call)) or pause.get(f"N={n}:{call}")
        if timed and any(k.startswith(f"N={n}:timed:") for k in pause):
            k = next_call(f"{argv[0]}.timed.{n}")
            once = once or pause.get(f"N={n}:timed:{k}")
        if once:
            sleep(once)
            open(f"{argv[0]}.woke.{call}", "w").close()
    elif pause:
        sleep(pause)

    line = oracle.report_line(n, config.get("size", 12 * n * n), ms)
    if fault == "badops":
        ops = oracle.op_count(n)
        line = line.replace(f" for {ops:10d} of ", f" for {ops + 1:10d} of ")
    if fault == "malformed":
        line = line.replace("Dim=   ", "Dim=")
    if fault != "silent":
        out.write(line)
    channel = env.get("BENCH_NS_FD")
    if channel and config.get("exact", True):
        ns = {"badexact": (ms + 5) * 1_000_000, "garbled": "x"}.get(fault, ms * 1_000_000)
        os.write(int(channel), f"{ns}\n".encode())
    if fault == "exit":
        return 1

    c = oracle.product(n, a, b)
    if fault == "wrong":
        c[-1] = oracle.wrap32(c[-1] + 1)
    with open(argv[2], "w", encoding="ascii") as f:
        f.write(oracle.result_text(n, c))
        if fault == "huge":
            f.truncate(64 << 30)
    return 0
