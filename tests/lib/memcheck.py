"""Runs a test binary under valgrind memcheck; exit code 1 on any error or leak.

Usage: memcheck.py VALGRIND BINARY [ARGS...]. Exits 77 (skipped) when this machine's valgrind
cannot start the binary at all: for 32-bit programs it needs the 32-bit C library's symbols
(Debian: libc6-dbg:i386).
"""
import subprocess
import sys

valgrind, *command = sys.argv[1:]
run = subprocess.run([valgrind, "--error-exitcode=1", "--leak-check=full",
                      "--errors-for-leak-kinds=definite,possible", *command],
                     capture_output=True, text=True)
sys.stdout.write(run.stdout)
sys.stderr.write(run.stderr)
if "Fatal error at startup" in run.stderr:
    print("memcheck skipped: valgrind cannot run this binary here (32-bit: install libc6-dbg:i386)")
    sys.exit(77)
sys.exit(run.returncode)
