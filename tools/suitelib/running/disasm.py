"""The programs' inner loops from their machine code: objdump -d (GNU binutils) of each binary,
read by analysis.loops."""

import shutil

from ..analysis import loops

TIMEOUT = 600  # seconds for one binary's disassembly
KEEP = 1 << 28  # bytes of it read: a large binary's whole listing, with memory bounded


def inner_loops(found, launch, objdump="objdump"):
    """[{build, program, function, ... per multiply-add}] of each program in found whose
    multiply loop is read, in found's order (objdump started by launch); none where objdump
    is missing."""
    tool = shutil.which(objdump)
    if tool is None:
        return []
    out = []
    for (build, program), exe in found.items():
        cmd = [tool, "-d", "--no-show-raw-insn", "-C", str(exe)]  # AT&T syntax, demangled
        done = launch(cmd, TIMEOUT, keep=KEEP)
        text = done.stdout.decode("utf-8", "replace") if done.code == 0 else ""
        loop = loops.innermost(text) if text else None
        if loop is not None:
            out.append({"build": build, "program": program, **loop.to_dict()})
    return out
