"""The programs' inner loops from their machine code: objdump -d (GNU binutils) of each binary,
read by analysis.loops."""

import shutil
import subprocess

from ..analysis import loops


def inner_loops(found, objdump="objdump"):
    """[{build, program, function, ... per multiply-add}] of each program in found whose
    multiply loop is read, in found's order; none where objdump is missing."""
    tool = shutil.which(objdump)
    if tool is None:
        return []
    out = []
    for (build, program), exe in found.items():
        cmd = [tool, "-d", "--no-show-raw-insn", "-C", str(exe)]  # AT&T syntax, demangled
        done = subprocess.run(cmd, capture_output=True, text=True, check=False)
        loop = loops.innermost(done.stdout) if done.returncode == 0 and done.stdout else None
        if loop is not None:
            out.append({"build": build, "program": program, **loop.to_dict()})
    return out
