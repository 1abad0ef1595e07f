"""The programs' inner loops from their machine code: objdump -d (GNU binutils) of each binary,
read by analysis.loops."""

import shutil
import subprocess

from ..analysis import loops

OBJDUMP = "objdump"


def listing(exe, objdump=OBJDUMP):
    """AT&T syntax, names demangled; None where objdump is missing or fails."""
    tool = shutil.which(objdump)
    if tool is None:
        return None
    done = subprocess.run(
        [tool, "-d", "--no-show-raw-insn", "-C", str(exe)],
        capture_output=True,
        text=True,
        check=False,
    )
    return done.stdout if done.returncode == 0 else None


def inner_loops(found, objdump=OBJDUMP):
    """[{build, program, function, ... per multiply-add}] of each program in found whose
    multiply loop is read, in found's order."""
    out = []
    for (build, program), exe in found.items():
        text = listing(exe, objdump)
        loop = loops.innermost(text) if text else None
        if loop is not None:
            out.append({"build": build, "program": program, **loop.to_dict()})
    return out
