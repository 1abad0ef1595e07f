"""What the figures were measured on: machine, compiler and flags of each build."""

import datetime
import io
import os
import platform
import subprocess

from ..core.errors import Failure, read_regular


def cpu_model():
    try:
        with open("/proc/cpuinfo", encoding="utf-8", errors="replace") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown"


def machine():
    return {
        "host": platform.node(),
        "cpu": cpu_model(),
        "cores": os.cpu_count(),
        "os": platform.platform(),
        "date": datetime.datetime.now().astimezone().isoformat(timespec="seconds"),
    }


CACHE_MAX = 64 << 20  # bytes: a CMakeCache.txt is some 50 KB


def read_cache(path):
    """CMakeCache.txt entries NAME:TYPE=VALUE as a dict NAME -> VALUE."""
    entries = {}
    try:  # a regular file only: a FIFO in a build folder would block
        text = read_regular(path, CACHE_MAX, what="a CMakeCache.txt")
    except Failure:
        return entries
    for line in io.StringIO(text.decode("utf-8", "replace"), newline=None):
        if line[:1] in ("#", "/", "\n") or "=" not in line or ":" not in line:
            continue
        head, value = line.rstrip("\n").split("=", 1)
        entries[head.split(":", 1)[0]] = value
    return entries


def compiler_version(compiler):
    if not compiler:
        return "unknown"
    try:
        out = subprocess.run([compiler, "--version"], capture_output=True, text=True, timeout=10)
        return out.stdout.splitlines()[0].strip() if out.stdout else compiler
    except (OSError, subprocess.TimeoutExpired):
        return compiler


def build_flags(cache):
    """The C++ flags a build compiles with: the general ones and its build type's."""
    kind = cache.get("CMAKE_BUILD_TYPE", "")
    parts = (
        cache.get("CMAKE_CXX_FLAGS", ""),
        cache.get(f"CMAKE_CXX_FLAGS_{kind.upper()}", "") if kind else "",
    )
    return " ".join(f for f in parts if f.strip())


def build_cache(build_dir):
    return read_cache(os.path.join(build_dir, "CMakeCache.txt"))


def build_info(build_dir):
    """Compiler and the flags the programs of one build directory were compiled with."""
    cache = build_cache(build_dir)
    kind = cache.get("CMAKE_BUILD_TYPE", "")
    flags = build_flags(cache)
    compiler = cache.get("CMAKE_CXX_COMPILER", "")
    return {
        "dir": os.path.abspath(build_dir),
        "compiler": compiler_version(compiler) if cache else "unknown (no CMakeCache.txt)",
        "build_type": kind,
        "flags": flags,
    }
