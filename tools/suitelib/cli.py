"""suite.py: one subcommand per mode, each with its own options, defaults and help. Without a
subcommand it runs the timing mode ('--count' alone still picks the counting mode)."""

import sys

from .core.errors import Failure, Interrupted, emit, print_failure, quiet_stderr
from .core.options import Parser
from .modes import change, compare, count, pair, run, scale
from .running import interrupt
from .running.launch import Host

MODES = {  # by subcommand, in the order of the help
    "run": run,
    "count": count,
    "compare": compare,
    "pair": pair,
    "scale": scale,
    "change": change,
}

HELP = """usage: suite.py [run|count|compare|pair|scale|change] [options]

The matrix benchmark suite.

subcommands:
  run       time the programs in interleaved rounds (the default: suite.py alone runs it)
  count     count instructions and cache misses of the timed passes under valgrind
  compare   compare two saved summaries (summary.json)
  pair      time two commands alternately on one CPU: the median ratio and its interval
  scale     cost as N grows past the caches, within a time budget: the cache boundaries,
            the slope in each cache regime, and counted misses where they explain a cliff
  change    time this tree against another (a git revision, default HEAD, or a folder) in
            one interleaved run: each program's new/old time with its interval

'suite.py SUBCOMMAND --help' shows a subcommand's options.
"""


def parser(name):
    module = MODES[name]
    p = Parser(
        prog=f"suite.py {name}",
        description=module.DESCRIPTION,
        usage=getattr(module, "USAGE", None),
    )
    module.add_options(p)
    return p


def main(argv=None, host=None):
    """The exit code of the command line argv; host: the clock and launcher (this machine's by
    default)."""
    argv = list(sys.argv[1:] if argv is None else argv)
    quiet_stderr()
    try:
        with interrupt.at_start():
            return _mode(argv, host or Host())
    except Interrupted as e:
        print_failure("suite", Failure(f"{e}: ended at once"))
        return e.code


def _mode(argv, host):
    if argv[:1] in (["-h"], ["--help"]):
        try:
            emit(HELP)
        except Failure as e:
            return print_failure("suite.py", e)
        return 0
    if argv and argv[0] in MODES:
        name, rest = argv[0], argv[1:]
    elif argv and not argv[0].startswith("-"):
        # no mode takes a word before its options: a subcommand mistyped, not run's argument
        why = f"unknown subcommand {argv[0]!r} (subcommands: {', '.join(MODES)}; see --help)"
        return print_failure("suite.py", Failure(why))
    elif "--count" in argv:
        name, rest = "count", [x for x in argv if x != "--count"]
    else:
        name, rest = "run", argv
    p = parser(name)
    return MODES[name].main(p, p.parse_args(rest), host)
