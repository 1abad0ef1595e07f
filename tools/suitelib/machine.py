"""What the figures were measured on: machine, compiler and flags of each build."""

import datetime
import os
import platform
import subprocess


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


def read_cache(path):
    """CMakeCache.txt entries NAME:TYPE=VALUE as a dict NAME -> VALUE."""
    entries = {}
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            for line in f:
                if line[:1] in ("#", "/", "\n") or "=" not in line or ":" not in line:
                    continue
                head, value = line.rstrip("\n").split("=", 1)
                entries[head.split(":", 1)[0]] = value
    except OSError:
        pass
    return entries


def compiler_version(compiler):
    if not compiler:
        return "unknown"
    try:
        out = subprocess.run([compiler, "--version"], capture_output=True, text=True, timeout=10)
        return out.stdout.splitlines()[0].strip() if out.stdout else compiler
    except (OSError, subprocess.TimeoutExpired):
        return compiler


def build_info(build_dir):
    """Compiler and the flags the programs of one build directory were compiled with."""
    cache = read_cache(os.path.join(build_dir, "CMakeCache.txt"))
    kind = cache.get("CMAKE_BUILD_TYPE", "")
    flags = " ".join(
        f
        for f in (
            cache.get("CMAKE_CXX_FLAGS", ""),
            cache.get(f"CMAKE_CXX_FLAGS_{kind.upper()}", "") if kind else "",
        )
        if f.strip()
    )
    compiler = cache.get("CMAKE_CXX_COMPILER", "")
    return {
        "dir": os.path.abspath(build_dir),
        "compiler": compiler_version(compiler) if cache else "unknown (no CMakeCache.txt)",
        "build_type": kind,
        "flags": flags,
    }


STOPS = {
    "converged": "every penalty's interval within the target",
    "time cap": "the time cap came first",
    "fixed": "as many as --rounds asked",
    "round limit": "the most rounds the suite runs",
}


def header_lines(meta):
    """The shared export header as plain 'key: value' lines (older summaries have fewer)."""
    m = meta.get("machine", {})
    lines = [
        f"machine: {m.get('cpu', '?')}, {m.get('cores', '?')} cores, {m.get('os', '?')}, "
        f"host {m.get('host', '?')}",
        f"date: {m.get('date', '?')}",
    ]
    for name, b in meta.get("builds", {}).items():
        lines.append(
            f"build {name}: {b.get('compiler', '?')}; flags: {b.get('flags') or '(none)'}"
            f" ({b.get('build_type') or 'no build type'})"
        )
    for name, c in meta.get("calibration", {}).items():
        if "note" in c:
            lines.append(f"limits {name}: {c['note']}")
        else:
            lines.append(
                f"limits {name}: scalar {c['scalar_madds_per_ns']:.3g} and vector "
                f"{c['vector_madds_per_ns']:.3g} ({c['vector_isa']}) multiply-adds per ns"
            )
    o = meta.get("options")
    if o:
        count = o.get("rounds", o.get("reps"))
        lines.append(
            f"options: dims {' '.join(map(str, o.get('dims', [])))}; rounds "
            f"{count if count is not None else 'by the stop rule'}"
            + (f", max-time {o['max_time']:g} s" if count is None and "max_time" in o else "")
            + f"; min-time {o.get('min_time', 0):g} s; seed {o.get('seed')}"
        )
    r = meta.get("run")
    if r:
        lines.append(
            f"rounds: {r['rounds']} in {r['seconds']:g} s, stopped: "
            f"{STOPS.get(r['reason'], r['reason'])} (widest interval +-{r['widest']:.1%}"
            f"{', ' + r['widest_cell'] if r['widest_cell'] else ''}; target "
            f"+-{r['target']:.0%})"
        )
        lines.append(
            f"order: shuffled per round from the seed; environment padded by "
            f"{r['pad_var']} of 0-{r['pad_max'] - 1} bytes per run; {r['pinning']}"
        )
    return lines
