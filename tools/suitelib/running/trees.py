"""The source trees of a change: a git revision checked out as a worktree of the repository
(made for the run, removed after it), or a folder given as it is; each built with the
project's presets into a build tree of its own. Every command is an argument list, never a
line for a shell: a revision or a folder is the user's text. Each is started by launch (as
Launcher.spawn), the host's."""

import os
import shutil
from pathlib import Path

from ..core.errors import Failure

GIT_TIMEOUT = 120
BUILD_TIMEOUT = 3600  # seconds for one preset's configure or build


def _git(launch, repo, *args):
    return launch(["git", "-C", str(repo), *args], GIT_TIMEOUT)


def _said(done):
    return (done.error or done.stderr.decode("utf-8", "replace").strip() or "no message")[-2000:]


def revision(launch, repo, rev):
    """The commit a revision names in the repository, verified to be one; Failure otherwise.
    A revision that begins with '-' would read as an option: it is refused."""
    if not rev or rev.startswith("-"):
        raise Failure(f"--against: not a revision: {rev!r}")
    done = _git(launch, repo, "rev-parse", "--verify", "--quiet", f"{rev}^{{commit}}")
    sha = done.stdout.decode("ascii", "replace").strip()
    if done.code != 0 or len(sha) < 40:
        raise Failure(f"--against: {rev!r} is neither a folder nor a commit of {repo}")
    return sha


def state(launch, folder):
    """{"revision": the commit a folder's checkout is at, "dirty": whether it has changes
    not committed}, each None where the folder is no git checkout."""
    done = _git(launch, folder, "rev-parse", "--verify", "--quiet", "HEAD")
    if done.code != 0:
        return {"revision": None, "dirty": None}
    status = _git(launch, folder, "status", "--porcelain", "--untracked-files=no")
    dirty = bool(status.stdout.strip()) if status.code == 0 else None
    return {"revision": done.stdout.decode("ascii", "replace").strip(), "dirty": dirty}


def checkout(launch, repo, sha, path):
    """A detached worktree of the repository at the commit, in path (one left there by an
    earlier run that ended abruptly is removed first)."""
    remove(launch, repo, path)
    done = _git(launch, repo, "worktree", "add", "--detach", "--quiet", str(path), sha)
    if done.code != 0:
        raise Failure(f"cannot check out {sha[:12]} in {path}: {_said(done)}")
    return Path(path)


def remove(launch, repo, path):
    """The worktree in path, gone from the folder and from the repository's records."""
    if Path(path).exists():
        _git(launch, repo, "worktree", "remove", "--force", str(path))
        shutil.rmtree(path, ignore_errors=True)
    _git(launch, repo, "worktree", "prune")


def build(launch, source, root, builds, log, progress, what):
    """Configures and builds the `suite` target of each preset of builds from the source
    tree into root/<build>, as tools/build.sh does; the output goes to the log. Failure
    names the build and the end of its output."""
    jobs = str(os.cpu_count() or 2)
    for b in builds:
        progress.show(f"building {what} {b}")
        steps = (
            ["cmake", "--preset", b, "-B", str(Path(root) / b)],
            ["cmake", "--build", str(Path(root) / b), "--target", "suite", "-j", jobs],
        )
        for cmd in steps:
            done = launch(cmd, BUILD_TIMEOUT, cwd=str(source))
            text = done.stdout.decode("utf-8", "replace") + done.stderr.decode("utf-8", "replace")
            with open(log, "a", encoding="utf-8") as f:
                f.write(f"$ {' '.join(cmd)}  (in {source})\n{text}\n")
            if done.code != 0:
                progress.clear()
                tail = "\n".join(text.strip().splitlines()[-15:]) or (done.error or "")
                raise Failure(f"building {what} {b} failed (the whole output in {log}):\n{tail}")
    progress.clear()
