"""The one gnuplot driver: finds gnuplot and its PNG terminal, writes a script with the
suite's preamble that draws the same panels into a PNG and an SVG, and runs it. gnuplot is
started by launch (as Launcher.spawn), the host's."""

import contextlib
import os
import shutil
from xml.etree import ElementTree

from ..core.errors import WriteFailure
from ..core.options import printable
from .files import shown, write_atomic

TIMEOUT = 120
# The steps a logarithmic axis may be labelled at within each decade, finest first.
STEPS = (
    (1, 1.1, 1.2, 1.3, 1.4, 1.5, 1.6, 1.8, 2, 2.5, 3, 4, 5, 6, 7, 8, 9),
    (1, 1.2, 1.5, 2, 2.5, 3, 4, 5, 6, 8),
    (1, 1.5, 2, 3, 5, 7),
    (1, 2, 5),
    (1,),
)
TICKS = 8  # at most this many labels on an axis
PNG_START = b"\x89PNG\r\n\x1a\n"
PNG_END = b"\x00\x00\x00\x00IEND\xaeB`\x82"  # the empty IEND chunk that ends every PNG


class PlotError(RuntimeError):
    """Why there is no plot."""


def find(launch, gnuplot):
    """The executable and its PNG terminal; PlotError when there is no gnuplot."""
    exe = shutil.which(gnuplot)
    if not exe:
        raise PlotError(f"gnuplot not found ('{gnuplot}'; Debian package gnuplot-nox)")
    done = launch([exe, "-e", "set terminal"], 30)
    terms = done.text(limit=None) if done.code is not None else ""
    return exe, ("pngcairo" if "pngcairo" in terms else "png")


def preamble(point_size):
    """What every plot of the suite starts with: a logarithmic y axis over N, the key below
    (each program's colour is its own: styles)."""
    return [
        f"set pointsize {point_size}",
        'set datafile missing "?"',
        "set key outside bottom center horizontal",
        "set grid",
        "set logscale y",
        'set xlabel "N"',
    ]


def pages(head, body, grid, size, outputs, png_terminal, font=None):
    """The script: head, then body (the panels' lines) in a multiplot of grid ("rows,columns")
    drawn into outputs[0] (a PNG) and outputs[1] (an SVG) of size ("width,height"); font: the
    size of the terminals' font in points, or None for their own."""
    lines = list(head)
    sized = f' font ",{font}"' if font else ""
    for term, out in (
        (f"{png_terminal} noenhanced size {size}{sized}", outputs[0]),
        (f"svg noenhanced size {size} dynamic{sized}", outputs[1]),
    ):
        lines += [f"set terminal {term}", f"set output {quoted(staged(out))}"]
        lines += [f"set multiplot layout {grid}", *body, "unset multiplot", "set output"]
    return "\n".join(lines) + "\n"


def in_order(values, order):
    """The values once each, those in order first as it has them, the rest sorted after."""
    return sorted(set(values), key=lambda v: (order.index(v) if v in order else len(order), v))


def quoted(text):
    """text as a gnuplot string: single-quoted, where nothing is an escape but '' for a quote,
    so that a folder's name cannot end the string and run commands of its own. A line break
    would end the command all the same, and a name that is not UTF-8 cannot be written into
    the script: PlotError for either (and for any other control character)."""
    text = str(text)
    if not printable(text):
        raise PlotError(f"a name gnuplot cannot be given: {text!r}")
    return "'" + text.replace("'", "''") + "'"


def staged(path):
    """Where a script writes an output before run() renames it into place."""
    head, tail = os.path.split(str(path))
    return os.path.join(head, f".{tail}.tmp")


def run(launch, exe, script, gp_path, outputs):
    """Writes the script to gp_path and runs it; the script writes each output to its
    staged() name, checked to be a whole file of its format and renamed into place once all
    are there. PlotError when gnuplot fails; WriteFailure when it ran but left a file that is
    not whole (a full disk: gnuplot itself does not say so)."""
    write_atomic(gp_path, script)
    try:
        done = launch([exe, str(gp_path)], TIMEOUT)
        if done.code != 0 or not all(os.path.isfile(staged(o)) for o in outputs):
            said = done.stderr.decode("utf-8", "replace").strip().splitlines() or ["no output"]
            raise PlotError(f"gnuplot failed: {done.error or said[-1]}")
        for o in outputs:
            if not whole(staged(o)):
                raise WriteFailure(f"cannot write {shown(o)}: gnuplot left it cut short")
        for o in outputs:
            os.replace(staged(o), o)
    except OSError as e:
        raise WriteFailure(f"cannot write {shown(o)}: {e.strerror}") from None
    finally:
        for o in outputs:
            with contextlib.suppress(OSError):
                os.remove(staged(o))
    return [str(o) for o in outputs]


def whole(path):
    """True for a PNG that starts and ends as PNG files do, or an SVG that parses as XML with
    an svg root; a file cut short by a full disk is neither."""
    try:
        if str(path).endswith((".svg.tmp", ".svg")):
            return ElementTree.parse(path).getroot().tag.rsplit("}", 1)[-1] == "svg"
        with open(path, "rb") as f:
            start = f.read(len(PNG_START))
            if f.seek(0, os.SEEK_END) < len(PNG_START) + len(PNG_END):
                return False
            f.seek(-len(PNG_END), os.SEEK_END)
            return start == PNG_START and f.read() == PNG_END
    except (OSError, ElementTree.ParseError):
        return False


def log_ticks(low, high):
    """'set ytics (...)' labelling a logarithmic axis from low to high at round values: the
    finest steps that give at most TICKS labels, so that a narrow range is not labelled at
    one value alone (gnuplot's own labels fall on whole decades)."""
    if not (0 < low < high):
        return "set ytics"
    for steps in STEPS:
        values = sorted({round(m * 10.0**e, 6) for m in steps for e in range(-4, 5)})
        inside = [x for x in values if low <= x <= high]
        if len(inside) <= TICKS:
            break
    return "set ytics (" + ", ".join(f'"{x:g}" {x:g}' for x in inside) + ")"
