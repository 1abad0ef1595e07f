"""The output folder's lock: one run at a time uses a folder. The lock file holds the owner's
process id and the process groups of the programs it runs, so that the next run can tell an
owner killed before it could clean up, and end the programs it left running."""

import contextlib
import fcntl
import os
import secrets
import shutil
import stat
import tempfile
import threading

from ..core.errors import Failure, open_regular
from . import launch, valgrind

NAME = ".lock"


def _stat(pid):
    """The fields of /proc/PID/stat after the command's name, or []."""
    try:
        with open(f"/proc/{int(pid)}/stat", "rb") as f:
            return f.read().rsplit(b")", 1)[1].split()
    except (OSError, IndexError, ValueError):
        return []


def _start_time(pid):
    """Clock ticks since boot, or None: with the id, it names one process, never a later one
    that got the same id."""
    try:
        return int(_stat(pid)[19])
    except (IndexError, ValueError):
        return None


def ours(pgid, started, mark):
    """True only for a group one of the suite's runs started: its leader has the start time
    the lock gives, is our user's, and has the run's mark in its environment (a lock's text
    alone proves nothing: anyone who can write in the folder can write one)."""
    fields = _stat(pgid)
    if len(fields) < 20 or fields[2] != str(pgid).encode() or fields[19] != str(started).encode():
        return False
    try:
        if os.stat(f"/proc/{pgid}").st_uid != os.getuid():
            return False
        with open(f"/proc/{pgid}/environ", "rb") as f:
            env = f.read(1 << 20).split(b"\0")
    except OSError:
        return False
    return f"{launch.MARK_VAR}={mark}".encode() in env


def _temporary_cwd(pid):
    """The folder a program proven ours() runs in, where it is a counted run's temporary one
    (valgrind.TEMPORARY in the system's temporary folder, our user's); else None."""
    try:
        cwd = os.readlink(f"/proc/{pid}/cwd")
        info = os.lstat(cwd)
    except OSError:
        return None
    inside = os.path.dirname(cwd) == os.path.realpath(tempfile.gettempdir())
    named = os.path.basename(cwd).startswith(valgrind.TEMPORARY)
    if inside and named and stat.S_ISDIR(info.st_mode) and info.st_uid == os.getuid():
        return cwd
    return None


class Lock:
    """Held from acquire() until release() or the process ends (the kernel drops it then);
    meanwhile the lock file records the groups of the launcher's programs (the host's)."""

    def __init__(self, folder, launcher):
        self.path = os.path.join(folder, NAME)
        self.launcher = launcher
        self.fd = None
        self.mutex = threading.Lock()  # the counting mode starts programs from threads
        self.mark = secrets.token_hex(16)  # in the lock and in each program's environment

    def acquire(self):
        """Failure (exit 2) when another run holds it; else the lines on what a killed owner
        left behind."""
        try:
            fd = open_regular(self.path, os.O_RDWR | os.O_CREAT, follow=False)
        except Failure as e:
            raise Failure(f"--out: cannot lock {e}") from None
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError:
            owner = os.read(fd, 64).split(b"\n", 1)[0].decode("ascii", "replace").strip()
            os.close(fd)
            raise Failure(
                f"--out: {os.path.dirname(self.path)} is in use by another run "
                f"(process {owner or 'unknown'}): wait for it, or choose another folder"
            ) from None
        self.fd = fd
        left = self._leftovers(os.read(fd, 1 << 16).decode("ascii", "replace"))
        self._write([])
        self.launcher.watch(self._write, self.mark)
        return left

    def _leftovers(self, text):
        """Content means its owner did not end as it should: its programs still running
        (ours()) are ended."""
        lines = text.split()
        if not lines:
            return []
        out = [
            f"the previous run in {os.path.dirname(self.path)} (process {lines[0]}) "
            "ended without cleaning up"
        ]
        marks = [x.removeprefix("run:") for x in lines[1:] if x.startswith("run:")]
        for entry in lines[1:]:
            try:
                pgid, started = map(int, entry.split(":"))
            except ValueError:
                continue
            if pgid > 1 and len(marks) == 1 and ours(pgid, started, marks[0]):
                folder = _temporary_cwd(pgid)
                with contextlib.suppress(OSError):
                    os.killpg(pgid, 9)
                    out.append(f"ended its program still running (process group {pgid})")
                if folder:  # a counted run's: the killed run could not remove it
                    shutil.rmtree(folder, ignore_errors=True)
        return out

    def _write(self, groups):
        """The owner's id and mark, then each running program's group and start time."""
        entries = [str(os.getpid()), f"run:{self.mark}"]
        entries += [f"{g}:{t}" for g in groups if (t := _start_time(g)) is not None]
        with self.mutex:
            if self.fd is None:
                return
            with contextlib.suppress(OSError):  # a full disk: the lock itself still holds
                os.ftruncate(self.fd, 0)
                os.pwrite(self.fd, ("\n".join(entries) + "\n").encode(), 0)

    def release(self):
        self.launcher.watch(None)
        with self.mutex:
            if self.fd is None:
                return
            with contextlib.suppress(OSError):
                os.ftruncate(self.fd, 0)  # empty: ended as it should
            os.close(self.fd)
            self.fd = None
