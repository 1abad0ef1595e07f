"""The documentation against the code: docs/options.md is what the runner's definitions give,
the README stays a short guide whose commands run as shown (each suite.py command's options
parse, each subcommand's --help runs; its library example is examples/matrix.cpp, which
lib.docs and the consumer builds check), and every relative link of README.md and docs/*.md
names a file that exists."""

import difflib
import os
import re
import shlex
import subprocess
import sys
import tempfile
import unittest
from unittest import mock

import inprocess
import toolpath
from suitelib import cli

ROOT = os.path.dirname(toolpath.TOOLS)
sys.path.insert(0, toolpath.TOOLS)
import options_md  # noqa: E402  (tools/)

README_LINES = 250
COLUMNS = 100


def read(*path):
    with open(os.path.join(ROOT, *path), encoding="utf-8") as f:
        return f.read()


def blocks(text, lang):
    """The fenced code blocks of one language in a Markdown text."""
    return re.findall(rf"(?ms)^```{lang}\n(.*?)^```", text)


def commands(text):
    """The shell commands of the text's sh blocks: continuation lines joined, comments cut."""
    out = []
    for block in blocks(text, "sh"):
        for line in block.replace("\\\n", " ").splitlines():
            line = line.split(" #")[0].strip()
            if line and not line.startswith("#"):
                out.append(shlex.split(line))
    return out


def suite_args(cmd):
    """The suite's arguments of a command that runs it (python3 tools/suite.py or run.sh),
    or None."""
    for i, word in enumerate(cmd):
        if word == "tools/suite.py":
            return cmd[i + 1 :]
        if word == "tools/run.sh":
            return ["run", *cmd[i + 1 :]]
    return None


class OptionsTest(unittest.TestCase):
    def test_options_md_is_what_the_definitions_generate(self):
        have, want = read("docs", "options.md"), options_md.document()
        diff = difflib.unified_diff(
            have.splitlines(), want.splitlines(), "docs/options.md", "generated", lineterm=""
        )
        if have != want:
            self.fail(
                "docs/options.md differs from the runner's options: regenerate it with\n"
                "  python3 tools/options_md.py > docs/options.md\n" + "\n".join(diff)
            )

    def test_options_md_is_the_same_on_any_machine(self):
        # A default drawn from the machine (its CPUs, say) in a help text would make the
        # page differ on the next machine: generated where os.cpu_count() says 1 and 64.
        for cpus in (1, 64):
            with self.subTest(cpus=cpus):
                script = (
                    f"import os, sys; os.cpu_count = lambda: {cpus}; sys.path.insert(0, sys.argv[1])\n"
                    "import options_md; sys.stdout.write(options_md.document())"
                )
                got = subprocess.run(
                    [sys.executable, "-S", "-c", script, toolpath.TOOLS],
                    capture_output=True,
                    text=True,
                    check=True,
                )
                self.assertEqual(got.stdout, read("docs", "options.md"))


class ReadmeTest(unittest.TestCase):
    def setUp(self):
        self.text = read("README.md")

    def test_a_short_guide_within_its_columns_that_opens_with_the_two_commands(self):
        lines = self.text.splitlines()
        self.assertLessEqual(len(lines), README_LINES)
        self.assertEqual([l for l in lines if len(l) > COLUMNS], [])
        first = commands(self.text)[:2]
        self.assertEqual(first, [["bash", "tools/run.sh"], ["bash", "tools/test.sh"]])

    def test_every_suite_command_parses_and_every_subcommand_named_has_its_help(self):
        runs = [a for a in map(suite_args, commands(self.text)) if a is not None]
        self.assertGreater(len(runs), 5)
        named = set()
        for args in runs:
            with self.subTest(" ".join(args)):
                name = args[0] if args and args[0] in cli.MODES else "run"
                rest = args[1:] if args and args[0] in cli.MODES else args
                named.add(name)
                if "--help" in rest:
                    continue
                if "--cpu" in rest:  # which CPUs exist depends on where the test runs
                    rest[rest.index("--cpu") + 1] = "none"
                try:
                    cli.parser(name).parse_args(rest)
                except SystemExit as e:
                    self.fail(f"the options do not parse (exit code {e.code})")
        self.assertEqual(named, set(cli.MODES))
        # a subcommand mistyped is named as one, not taken for an argument of run
        got = inprocess.suite(["cuont", "--dims", "2"])
        self.assertEqual(got.returncode, 2)
        self.assertEqual(got.stdout, "")
        self.assertIn("unknown subcommand 'cuont' (subcommands: run, count, compare", got.stderr)
        for name in sorted(named):
            with self.subTest(f"{name} --help"):
                # on a wide terminal too, what docs/options.md shows, within its columns
                with mock.patch.dict(os.environ, {"COLUMNS": "250"}):
                    got = inprocess.suite([name, "--help"])
                self.assertEqual(got.returncode, 0, got.stderr)
                self.assertIn(f"usage: suite.py {name}", got.stdout)
                self.assertEqual(got.stdout, options_md.help_text(name))
                self.assertEqual([l for l in got.stdout.splitlines() if len(l) > COLUMNS], [])


class BuildScriptTest(unittest.TestCase):
    def test_build_sh_takes_the_target_before_or_after_the_presets(self):
        # the README's "bash tools/build.sh portable" with "--target suite" after it
        with tempfile.TemporaryDirectory() as tmp:
            log = os.path.join(tmp, "log")
            with open(os.path.join(tmp, "cmake"), "w") as f:
                f.write(f'#!/bin/sh\necho "$*" >> {log}\n')
            os.chmod(os.path.join(tmp, "cmake"), 0o755)
            env = {**os.environ, "PATH": tmp + os.pathsep + os.environ["PATH"]}
            script = os.path.join(ROOT, "tools", "build.sh")
            cases = [  # arguments, cmake's build commands; None: refused
                (
                    ["portable", "--target", "suite"],
                    ["--build --preset portable -j N --target suite"],
                ),
                (["--target", "suite", "x64"], ["--build --preset x64 -j N --target suite"]),
                (["x64"], ["--build --preset x64 -j N"]),
                (["portable", "--target"], None),
                (["--bogus"], None),
            ]
            for args, builds in cases:
                with self.subTest(args=args):
                    if os.path.exists(log):
                        os.remove(log)
                    proc = subprocess.run(
                        ["bash", script, *args], env=env, capture_output=True, text=True
                    )
                    if builds is None:
                        self.assertEqual(proc.returncode, 2)
                        self.assertIn("build.sh: ", proc.stderr)
                        self.assertFalse(os.path.exists(log))
                        continue
                    self.assertEqual(proc.returncode, 0, proc.stderr)
                    with open(log) as f:
                        ran = [re.sub(r"-j \d+", "-j N", l.strip()) for l in f if "--build" in l]
                    self.assertEqual(ran, builds)


class LinksTest(unittest.TestCase):
    def test_every_relative_link_names_a_file_that_exists(self):
        pages = ["README.md"] + [
            os.path.join("docs", f) for f in os.listdir(os.path.join(ROOT, "docs"))
        ]
        for page in [p for p in pages if p.endswith(".md")]:
            text = re.sub(r"(?ms)^```.*?^```|`[^`\n]*`", "", read(page))  # no code
            for target in re.findall(r"\]\(([^)#\s]+)(?:#[^)]*)?\)", text):
                if re.match(r"[a-z]+:", target):
                    continue
                with self.subTest(page=page, link=target):
                    path = os.path.join(ROOT, os.path.dirname(page), target)
                    self.assertTrue(os.path.exists(path), f"{page} links to {target}")


if __name__ == "__main__":
    unittest.main()
