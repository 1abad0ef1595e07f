"""Fails unless every call in fastpath_sum (hot and cold parts) goes to the array's growth path.

Usage: check_fastpath.py OBJDUMP OBJECT. An index operator that is not inlined shows up as a
call to autovec<int>::operator[] inside the loop. OBJDUMP is GNU's or LLVM's (as CMake finds it
for GCC or Clang builds); both listings are read.
"""
import re
import subprocess
import sys

objdump, obj = sys.argv[1], sys.argv[2]
listing = subprocess.run(
    [objdump, "-d", "-r", "-C", "--no-show-raw-insn", obj],
    check=True,
    capture_output=True,
    text=True,
).stdout

header = re.compile(r"^[0-9a-f]+ <(.+)>:$")
current = None
body = []
for line in listing.splitlines():
    m = header.match(line)
    if m:
        current = m.group(1)
        continue
    if current is not None and current.split(".")[0] == "fastpath_sum":
        body.append(line)

if not body:
    sys.exit(f"no fastpath_sum in {obj}")

address = re.compile(r"^\s*([0-9a-f]+):")
call = re.compile(r"\scall[lq]?\s+(?:0x)?([0-9a-f]+)\b")


def next_address(k):
    """The address of the first instruction after body[k], or None."""
    for line in body[k + 1 :]:
        m = address.match(line)
        if m:
            return int(m.group(1), 16)
    return None


# Each call's target is named by the relocation on the line after it. A call to the very next
# instruction is not a call but position-independent 32-bit code reading its own address, as
# Clang does it (call; pop), where GCC calls a thunk.
calls = []
for k, line in enumerate(body):
    if re.search(r"\scall", line):
        m = call.search(line)
        if (
            m
            and "R_" not in "".join(body[k + 1 : k + 2])
            and int(m.group(1), 16) == next_address(k)
        ):
            continue
        reloc = body[k + 1] if k + 1 < len(body) and "R_" in body[k + 1] else line
        calls.append(reloc.strip())

slow = [c for c in calls if "autovec<int>::reach(unsigned int)" in c]
# Position-independent 32-bit code fetches its own address through a thunk: not the operator's.
other = [c for c in calls if c not in slow and "get_pc_thunk" not in c]
for c in other:
    print("call off the growth path:", c)
if other or not slow:
    sys.exit(
        "the index operator's fast path is not call-free"
        if other
        else "no call to the growth path found: the check sees nothing"
    )
print(f"fast path call-free; {len(slow)} call(s) to the growth path")
