"""The cache model handed to valgrind: size, associativity and line size of I1, D1, L2 and the
last level (LL), read from the machine or given by hand.

valgrind simulates two levels only, so L2 misses come from a second run whose last level is the
L2. Its own guess at the sizes can be far off on a virtual machine (measured:
docs/results/2026-12-22-counting-method.md): the model is passed explicitly where it is known."""

import os
import re
from dataclasses import asdict, dataclass

LEVELS = ("I1", "D1", "L2", "LL")
SYSFS = "/sys/devices/system/cpu/cpu0/cache"
MIN_LINE = 16  # valgrind's smallest line


def _power_of_two(x):
    return x > 0 and x & (x - 1) == 0


def size_text(size):
    for unit, factor in (("MiB", 1 << 20), ("KiB", 1 << 10)):
        if size >= factor and size % factor == 0:
            return f"{size // factor} {unit}"
    return f"{size} B"


@dataclass(frozen=True)
class Cache:
    size: int  # bytes
    assoc: int  # ways
    line: int  # bytes

    def arg(self):
        """The value of valgrind's --I1/--D1/--LL options."""
        return f"{self.size},{self.assoc},{self.line}"

    def text(self):
        return f"{size_text(self.size)} {self.assoc}-way {self.line} B lines"

    def problem(self):
        """Why valgrind's simulator would refuse this geometry, or '' when it takes it."""
        if self.size <= 0 or self.assoc <= 0 or self.line <= 0:
            return "sizes must be positive"
        if not _power_of_two(self.line):
            return f"line size {self.line} is not a power of two"
        if self.line < MIN_LINE:
            return f"line size {self.line} is below {MIN_LINE} bytes"
        if self.size <= self.line:
            return "the size is not above the line size"
        way = self.line * self.assoc
        if self.size % way or not _power_of_two(self.size // way):
            return "the set count (size / (ways x line)) is not a power of two"
        return ""

    def rounded(self):
        """The nearest geometry valgrind takes with the same size and line: the set count
        rounded down to a power of two and the ways raised to match (a 12 MiB 16-way cache
        becomes 24-way); None where no such geometry exists."""
        if not self.problem():
            return self
        if self.line <= 0 or self.size % self.line:
            return None
        lines = self.size // self.line
        sets = 1 << (max(lines // max(self.assoc, 1), 1).bit_length() - 1)
        while sets > 1 and lines % sets:
            sets //= 2
        out = Cache(self.size, lines // sets, self.line)
        return None if out.problem() else out


class ModelError(ValueError):
    """A hand-given model that does not parse."""


def parse_size(text):
    """'32K', '512k', '32M', '32768': a size in bytes."""
    m = re.fullmatch(r"\s*(\d+)\s*([kKmMgG]?)i?[bB]?\s*", text)
    if not m:
        raise ModelError(f"not a size: {text!r}")
    return int(m.group(1)) << {"": 0, "k": 10, "m": 20, "g": 30}[m.group(2).lower()]


SYSFS_FILES = "level type size ways_of_associativity coherency_line_size shared_cpu_list".split()


def sysfs_entries(root=SYSFS):
    """The cache folders (index0, index1, ...) under a CPU's sysfs cache folder, in order, each
    as {file name: its text} of the SYSFS_FILES in it that could be read; [] without any."""
    try:
        names = sorted(n for n in os.listdir(root) if n.startswith("index"))
    except OSError:
        return []
    out = []
    for name in names:
        entry = {}
        for file in SYSFS_FILES:
            try:
                with open(os.path.join(root, name, file), encoding="ascii") as f:
                    entry[file] = f.read().strip()
            except (OSError, ValueError):
                continue
        out.append(entry)
    return out


def from_sysfs(root=SYSFS):
    """Levels found under a CPU's cache folder: L1 data and instruction caches, the unified L2,
    and the highest unified level as LL."""
    found, unified = {}, {}
    for entry in sysfs_entries(root):
        try:
            level, kind = int(entry["level"]), entry["type"]
            ways, line = (int(entry[k]) for k in ("ways_of_associativity", "coherency_line_size"))
            cache = Cache(parse_size(entry["size"]), ways, line)
        except (KeyError, ValueError):
            continue
        if cache.size <= 0 or cache.assoc <= 0 or cache.line <= 0:
            continue
        if level == 1 and kind == "Data":
            found["D1"] = cache
        elif level == 1 and kind == "Instruction":
            found["I1"] = cache
        elif kind == "Unified":
            unified[level] = cache
    if 2 in unified:
        found["L2"] = unified[2]
    if unified:
        found["LL"] = unified[max(unified)]
    return found


GETCONF = {"I1": "LEVEL1_ICACHE", "D1": "LEVEL1_DCACHE", "L2": "LEVEL2_CACHE", "L3": "LEVEL3_CACHE"}


def from_getconf(launch, getconf="getconf"):
    """Levels getconf (started by launch) knows, with a known associativity (0 means unknown
    there)."""
    done = launch([getconf, "-a"], 10)
    if done.code is None:
        return {}
    out = done.stdout.decode("utf-8", "replace")
    values = {}
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 2 and parts[1].isdigit():
            values[parts[0]] = int(parts[1])
    found = {}
    for level, prefix in GETCONF.items():
        size, assoc, line = (values.get(f"{prefix}_{k}", 0) for k in ("SIZE", "ASSOC", "LINESIZE"))
        if size > 0 and assoc > 0 and line > 0:
            found[level] = Cache(size, assoc, line)
    if "L3" in found:
        found["LL"] = found.pop("L3")
    elif "L2" in found:
        found["LL"] = found["L2"]
    return found


def parse_override(text):
    """'D1=32K,8,64 LL=32M,16,64' (spaces or semicolons between levels): the levels given."""
    found = {}
    for part in re.split(r"[;\s]+", text.strip()):
        if not part:
            continue
        name, _, spec = part.partition("=")
        name = name.upper()
        if name not in LEVELS:
            raise ModelError(f"unknown cache level {name!r} (levels: {' '.join(LEVELS)})")
        fields = spec.split(",")
        if len(fields) != 3:
            raise ModelError(f"{name}: want SIZE,WAYS,LINE, got {spec!r}")
        try:
            cache = Cache(parse_size(fields[0]), int(fields[1]), int(fields[2]))
        except ValueError as e:
            raise ModelError(f"{name}: {e}") from None
        why = cache.problem()
        if why:
            raise ModelError(f"{name}={spec}: valgrind cannot simulate it: {why}")
        found[name] = cache
    return found


def model(override, launch, sysfs=SYSFS, getconf="getconf"):
    """{level: Cache} and {level: where it came from}. A hand-given level wins, then sysfs,
    then getconf (started by launch); a level none of them knows is left to valgrind's own detection. A level
    read from the machine in a geometry valgrind refuses is rounded to one it takes, and its
    origin says so; where none exists the level is left out, with the reason."""
    given = parse_override(override) if override else {}
    sources = [("given", given), ("sysfs", from_sysfs(sysfs))]
    caches, origin = {}, {}
    for level in LEVELS:
        for name, found in sources:
            if level in found:
                caches[level], origin[level] = found[level], name
                break
    if len(caches) < len(LEVELS):
        probed = from_getconf(launch, getconf)
        for level in LEVELS:
            if level not in caches and level in probed:
                caches[level], origin[level] = probed[level], "getconf"
    for level in [lv for lv in caches if origin[lv] != "given"]:
        cache = caches[level]
        why, fit = cache.problem(), cache.rounded()
        if fit is None:
            del caches[level]
            gave = f"{origin[level]} gave {cache.text()}"
            origin[level] = f"{gave}, which valgrind cannot simulate ({why})"
        elif why:
            caches[level] = fit
            origin[level] = f"{origin[level]}: {cache.text()}, rounded: {why}"
    return caches, origin


def valgrind_args(caches, last="LL"):
    """Options for one run: I1, D1, and `last` ("LL" or "L2") as valgrind's last level."""
    args = [f"--{level}={caches[level].arg()}" for level in ("I1", "D1") if level in caches]
    if last in caches:
        args.append(f"--LL={caches[last].arg()}")
    return args


def describe(caches, origin):
    """The model as it goes into the exports."""
    return {lv: {**asdict(c), "source": origin[lv], "text": c.text()} for lv, c in caches.items()}


def summary_line(caches, origin):
    parts = [
        f"{level} {caches[level].text()} ({origin[level]})" for level in LEVELS if level in caches
    ]
    missing = [level for level in LEVELS if level not in caches]
    if missing:
        parts.append(f"{' '.join(missing)}: valgrind's own detection")
    parts += [f"{level}: {origin[level]}" for level in missing if level in origin]
    return "cache model: " + "; ".join(parts)
