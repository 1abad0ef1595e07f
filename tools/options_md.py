#!/usr/bin/env python3
"""Writes docs/options.md, every subcommand's options, from the runner's own argument
definitions: python3 tools/options_md.py > docs/options.md (tools.options checks it is)."""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from suitelib import cli  # noqa: E402


def help_text(name):
    return cli.parser(name).format_help().rstrip() + "\n"


def document():
    out = [
        "# Options",
        "",
        "Generated from the runner's argument definitions by `python3 tools/options_md.py >",
        "docs/options.md`; `suite.py SUBCOMMAND --help` prints the same. Without a subcommand",
        "`tools/suite.py` runs `run`. A bad option ends the command before anything is generated",
        "or run, with one line naming the option (wrapped, as every message, to 100 columns) and",
        "exit code 2. Options that take several names or numbers accept them separated by spaces or",
        "commas.",
        "",
        "```",
        cli.HELP.rstrip(),
        "```",
    ]
    for name in cli.MODES:
        out += ["", f"## {name}", "", "```", help_text(name).rstrip(), "```"]
    return "\n".join(out) + "\n"


if __name__ == "__main__":
    sys.stdout.write(document())
