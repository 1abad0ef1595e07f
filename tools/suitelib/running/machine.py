"""What the figures were measured on: the machine (its CPU, caches, frequency governor, load
and, from a build's bin/calibrate, its scalar and vector 32-bit multiply-adds per ns, so that
each figure can also be read as a multiple of them), and the compiler and flags of each
build."""

import contextlib
import datetime
import io
import math
import os
import platform

from ..core.errors import Failure, read_regular
from . import cachemodel

CPUINFO = "/proc/cpuinfo"
CPUFREQ = "/sys/devices/system/cpu"
CACHE_MAX = 64 << 20  # bytes: a CMakeCache.txt is some 50 KB
LIMITS = {"scalar_madds_per_ns": float, "vector_madds_per_ns": float, "vector_isa": str}


def cpuinfo(name, path=CPUINFO):
    """The value of the first CPU's line `name` (case aside), or None."""
    with contextlib.suppress(OSError), open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            if line.lower().startswith(name):
                return line.split(":", 1)[1].strip()
    return None


def machine():
    model = cpuinfo("model name")
    return {
        "host": platform.node(),
        "cpu": model if model is not None else platform.processor() or "unknown",
        "cores": os.cpu_count(),
        "os": platform.platform(),
        "date": datetime.datetime.now().astimezone().isoformat(timespec="seconds"),
    }


def _sharing(text):
    """How many CPUs a shared_cpu_list names ('0-3,8' -> 5)."""
    total = 0
    for part in text.split(","):
        lo, _, hi = part.partition("-")
        total += int(hi or lo) - int(lo) + 1
    return total


def caches(root=cachemodel.SYSFS):
    """The first CPU's caches in Google Benchmark's shape; [] where sysfs has none."""
    out = []
    for e in cachemodel.sysfs_entries(root):
        try:
            size, sharing = cachemodel.parse_size(e["size"]), _sharing(e["shared_cpu_list"])
            out.append(
                {"type": e["type"], "level": int(e["level"]), "size": size, "num_sharing": sharing}
            )
        except (KeyError, ValueError):
            continue
    return out


def mhz(path=CPUINFO):
    try:
        return round(float(cpuinfo("cpu mhz", path)))
    except (TypeError, ValueError):
        return 0


def scaling(root=CPUFREQ):
    """True where a CPU's governor is not 'performance' (as Google Benchmark judges it)."""
    try:
        cpus = [n for n in os.listdir(root) if n.startswith("cpu") and n[3:].isdigit()]
    except OSError:
        return False
    for cpu in cpus:
        path = os.path.join(root, cpu, "cpufreq", "scaling_governor")
        with contextlib.suppress(OSError), open(path, encoding="utf-8", errors="replace") as f:
            if f.read().strip() != "performance":
                return True
    return False


def context():
    """benchmark.json's context beyond the run's meta, read where it runs."""
    try:
        load = [round(x, 5) for x in os.getloadavg()]
    except OSError:
        load = []
    return {
        "mhz_per_cpu": mhz(),
        "cpu_scaling_enabled": scaling(),
        "caches": caches(),
        "load_avg": load,
    }


def build_cache(build_dir):
    """CMakeCache.txt's entries NAME:TYPE=VALUE as NAME -> VALUE; {} where there is none."""
    entries = {}
    try:  # a regular file only: a FIFO in a build folder would block
        text = read_regular(
            os.path.join(build_dir, "CMakeCache.txt"), CACHE_MAX, what="a CMakeCache.txt"
        )
    except Failure:
        return entries
    for line in io.StringIO(text.decode("utf-8", "replace"), newline=None):
        if line[:1] in ("#", "/", "\n") or "=" not in line or ":" not in line:
            continue
        head, value = line.rstrip("\n").split("=", 1)
        entries[head.split(":", 1)[0]] = value
    return entries


def compiler_version(compiler, launch):
    if not compiler:
        return "unknown"
    done = launch([compiler, "--version"], 10)
    said = done.stdout.decode("utf-8", "replace") if done.code is not None else ""
    return said.splitlines()[0].strip() if said else compiler


def build_flags(cache):
    """The C++ flags a build compiles with: the general ones and its build type's."""
    kind = cache.get("CMAKE_BUILD_TYPE", "")
    parts = (
        cache.get("CMAKE_CXX_FLAGS", ""),
        cache.get(f"CMAKE_CXX_FLAGS_{kind.upper()}", "") if kind else "",
    )
    return " ".join(f for f in parts if f.strip())


def build_info(build_dir, launch):
    """The build's folder, compiler (its --version, started by launch), type and flags."""
    cache = build_cache(build_dir)
    return {
        "dir": os.path.abspath(build_dir),
        "compiler": compiler_version(cache.get("CMAKE_CXX_COMPILER", ""), launch)
        if cache
        else "unknown (no CMakeCache.txt)",
        "build_type": cache.get("CMAKE_BUILD_TYPE", ""),
        "flags": build_flags(cache),
    }


def parse_limits(text):
    """calibrate's three lines' values; raises ValueError on anything else."""
    out = {}
    for line in text.splitlines():
        parts = line.split()
        if len(parts) != 2 or parts[0] not in LIMITS or parts[0] in out:
            raise ValueError(f"unexpected line {line[:80]!r}")
        value = LIMITS[parts[0]](parts[1])
        if isinstance(value, float) and not (math.isfinite(value) and value > 0):
            raise ValueError(f"{parts[0]} is not a positive number: {parts[1]!r}")
        out[parts[0]] = value
    missing = [k for k in LIMITS if k not in out]
    if missing:
        raise ValueError("missing " + ", ".join(missing))
    return out


def calibrate(launch, exe, timeout, env=None):
    """{the limits} or {"note": why there are none}; exe started by launch (as
    Launcher.spawn)."""
    if not (os.path.isfile(exe) and os.access(exe, os.X_OK)):
        return {"note": f"no calibrate in {os.path.dirname(exe)}"}
    done = launch([exe], timeout, env)
    if done.code is None:
        return {"note": f"calibrate did not run: {done.error}"}
    if done.code != 0:
        return {"note": f"calibrate exited with {done.code}"}
    try:
        return parse_limits(done.stdout.decode("utf-8", "replace"))
    except ValueError as e:
        return {"note": f"calibrate output not understood: {e}"}
