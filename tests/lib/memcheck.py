"""Runs a test binary under valgrind memcheck; exit code 1 on any error or leak.

Usage: memcheck.py VALGRIND BINARY [ARGS...]. For 32-bit programs valgrind needs the 32-bit C
library's symbols (Debian: libc6-dbg:i386, which tools/setup.sh installs).
"""
import subprocess
import sys

valgrind, *command = sys.argv[1:]
run = subprocess.run(
    [
        valgrind,
        "--error-exitcode=1",
        "--leak-check=full",
        "--errors-for-leak-kinds=definite,possible",
        *command,
    ],
    capture_output=True,
    text=True,
)
sys.stdout.write(run.stdout)
sys.stderr.write(run.stderr)
if "Fatal error at startup" in run.stderr:
    print("memcheck: valgrind cannot run this binary here (32-bit: install libc6-dbg:i386)")
    sys.exit(1)
sys.exit(run.returncode)
