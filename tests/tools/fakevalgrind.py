"""A stand-in for valgrind's callgrind: runs the program, then writes the three dumps a marked
program gives (start-up and reading, the passes, the rest) with counts chosen per program.

Installed by make_valgrind() as an executable script; its behaviour comes from <exe>.json,
keyed by program name:
  instr, reads, writes, d1, ll, l2:  totals of the passes dump (ll when --LL is the last
      level, l2 when it is smaller than 1 MiB, that is the L2)
  unhandled: stop at once as valgrind does at an instruction it does not execute
  no_marks: write only the dump at exit, as for a program without pass marks
  sleep: {"<N>": seconds} to wait before running the program at dimension N
Every call appends its arguments, as a JSON list, to <exe>.log, the real path of the program
it runs to <exe>.ran, and the folder it runs in to <exe>.cwd.
"""

import json
import os
import subprocess
import sys
import time

EVENTS = "Ir Dr Dw I1mr D1mr D1mw ILmr DLmr DLmw"


def make_valgrind(path, config):
    with open(path, "w", encoding="utf-8") as f:
        f.write(
            f"#!{sys.executable} -S\n"  # no site import: half the start
            f"import sys\nsys.path.insert(0, {os.path.dirname(os.path.abspath(__file__))!r})\n"
            "import fakevalgrind\nsys.exit(fakevalgrind.main(sys.argv))\n"
        )
    os.chmod(path, 0o755)
    with open(path + ".json", "w", encoding="utf-8") as f:
        json.dump(config, f)


def _dump(path, part, trigger, costs):
    with open(path, "w", encoding="utf-8") as f:
        f.write(
            f"# callgrind format\nversion: 1\ncreator: fake\npart: {part}\n\n"
            f"desc: Trigger: {trigger}\n\npositions: line\nevents: {EVENTS}\n"
            f"summary: {' '.join(map(str, costs))}\n\nfn=(1) main\n0 1\n\n"
            f"totals: {' '.join(map(str, costs))}\n"
        )


def _dim(command, cwd):
    """N of the matrix file the program reads (its first number), or None."""
    try:
        with open(os.path.join(cwd, command[1]), encoding="ascii") as f:
            return f.read(32).split()[0]
    except (IndexError, OSError):
        return None


def main(argv, cwd=".", run=None, err=None, sleep=time.sleep):
    """Runs as valgrind would with argv in the folder cwd; run(command) runs the program and
    returns its exit code (by default as a process). A test that runs it in-process passes
    its own run, stream for errors and sleep."""
    run = run or (lambda command: subprocess.run(command, cwd=cwd).returncode)
    err = sys.stderr if err is None else err
    with open(argv[0] + ".json", encoding="utf-8") as f:
        config = json.load(f)
    with open(argv[0] + ".log", "a", encoding="utf-8") as f:
        f.write(json.dumps(argv[1:]) + "\n")
    options = {}
    rest = argv[1:]
    while rest and rest[0].startswith("--"):
        name, _, value = rest.pop(0)[2:].partition("=")
        options[name] = value
    ran = os.path.realpath(os.path.join(cwd, rest[0]))
    with open(argv[0] + ".ran", "a", encoding="utf-8") as f:
        f.write(ran + "\n")
    with open(argv[0] + ".cwd", "a", encoding="utf-8") as f:
        f.write(os.path.abspath(cwd) + "\n")
    program = config.get(os.path.basename(ran), {})
    if program.get("unhandled"):
        err.write(
            "vex x86->IR: unhandled instruction bytes: 0xC5 0xF9 0xEF 0xC0\n"
            "==1== Process terminating with default action of signal 4 (SIGILL)\n"
        )
        return 132
    pause = program.get("sleep", {}).get(_dim(rest, cwd))
    if pause:
        sleep(pause)
    code = run(rest)
    stem = os.path.join(cwd, options["callgrind-out-file"])
    is_l2 = int(options.get("LL", "0").split(",")[0]) < (1 << 20)
    misses = program.get("l2" if is_l2 else "ll", 0)
    passes = [
        program.get("instr", 0),
        program.get("reads", 0),
        program.get("writes", 0),
        0,
        program.get("d1", 0),
        0,
        0,
        misses,
        0,
    ]
    if program.get("no_marks"):
        _dump(stem, 1, "Program termination", [1000, 10, 10, 0, 0, 0, 0, 0, 0])
    else:
        _dump(stem + ".1", 1, "Client Request: reading", [1000, 10, 10, 0, 1, 0, 0, 1, 0])
        _dump(stem + ".2", 2, "Client Request: passes", passes)
        _dump(stem, 3, "Program termination", [500, 5, 5, 0, 0, 0, 0, 0, 0])
    return code
