"""Where the tests find the suite's tools, and how they start one. The folder is SUITE_TOOLS (CTest
sets it) or this tree's tools/; importing this module puts it first on sys.path, for suitelib."""

import os
import sys

TOOLS = os.environ.get(
    "SUITE_TOOLS", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools")
)
sys.path.insert(0, TOOLS)


def command(tool, *options):
    """The command line that runs tools/<tool>: the interpreter without its site import, which
    halves its start; the tools need the standard library only."""
    return [sys.executable, "-S", os.path.join(TOOLS, tool), *options]


def runner_options(root, matgen, out, listed):
    """The options every test of the runner gives it: where the builds, matgen, the output
    and the list of programs are."""
    return ["--build-root", root, "--matgen", matgen, "--out", out, "--list", listed]


def messages(text):
    """The messages of a console stream: each line with its indented continuation lines."""
    out = []
    for line in text.strip("\n").splitlines():
        if line.startswith("  ") and out:
            out[-1] += " " + line.strip()
        else:
            out.append(line)
    return out
