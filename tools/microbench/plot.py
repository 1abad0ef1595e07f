"""Plots the micro-benchmarks' JSON (tools/microbench/run.sh DIR) with gnuplot and prints their
medians as a Markdown table: CPU nanoseconds per element, the median of the repetitions with
their range.

Usage: python3 tools/microbench/plot.py DIR OUT.png"""

import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

BITS = ("32", "64")
FILLS = ("fill_autovec", "fill_push_back", "fill_presized")
READS = ("read_autovec", "read_autovec_data", "read_vector_index", "read_vector_at")
READ_COUNT = 100000  # elements per read loop (read_bench.cpp)


def per_element(path):
    """{(name, n): [ns per element, one per repetition]} from one Google Benchmark JSON file."""
    with open(path) as f:
        runs = json.load(f)["benchmarks"]
    out = {}
    for r in runs:
        if r.get("run_type") != "iteration":
            continue
        assert r["time_unit"] == "ns", r["time_unit"]
        name, _, arg = r["run_name"].partition("/")
        n = int(arg) if arg else READ_COUNT
        out.setdefault((name, n), []).append(r["cpu_time"] / n)
    return out


def summary(times):
    return statistics.median(times), min(times), max(times)


def main(argv):
    if len(argv) != 3:
        sys.exit(__doc__)
    src, png = argv[1], argv[2]
    data = {}
    for bits in BITS:
        for family in ("fill", "read"):
            data[bits, family] = per_element(os.path.join(src, f"microbench-{bits}-{family}.json"))
    sizes = sorted({n for (name, n) in data["64", "fill"]})

    print("| benchmark | n | 32-bit ns/element | 64-bit ns/element |")
    print("| --- | ---: | ---: | ---: |")
    for family, names in (("fill", FILLS), ("read", READS)):
        for name in names:
            for n in sizes if family == "fill" else [READ_COUNT]:
                cells = []
                for bits in BITS:
                    med, lo, hi = summary(data[bits, family][name, n])
                    cells.append(f"{med:.3f} ({lo:.3f}–{hi:.3f})")
                print(f"| `{name}` | {n} | {cells[0]} | {cells[1]} |")

    with tempfile.TemporaryDirectory() as work:
        plot(data, sizes, work, os.path.abspath(png))


def plot(data, sizes, work, png):
    """Writes the data files and the script into the folder work and runs gnuplot there. The
    script names no path of the caller's (a quote in one would end gnuplot's string): the plot
    is moved to png afterwards."""
    with open(os.path.join(work, "fill.dat"), "w") as f:
        for bits in BITS:
            for name in FILLS:
                f.write(f'"{bits}-bit {name}"\n')
                for n in sizes:
                    f.write("%d %g %g %g\n" % ((n, *summary(data[bits, "fill"][name, n]))))
                f.write("\n\n")
    top = 0.0
    with open(os.path.join(work, "read.dat"), "w") as f:
        for name in READS:
            cells = [summary(data[bits, "read"][name, READ_COUNT]) for bits in BITS]
            top = max(top, *(hi for _, _, hi in cells))
            f.write(f'"{name}" ' + " ".join("%g %g %g" % c for c in cells) + "\n")
    colours = ["#d62728", "#1f77b4", "#2ca02c"]
    fill_plots = []
    for b, bits in enumerate(BITS):
        for k, name in enumerate(FILLS):
            idx = b * len(FILLS) + k
            dash = "dt 2" if bits == "32" else "dt 1"
            fill_plots.append(
                f"'fill.dat' index {idx} using 1:2:3:4 with yerrorlines "
                f'lc rgb "{colours[k]}" lw 2 {dash} pt {4 + k} title "{bits}-bit {name}"'
            )
    script = [
        "set terminal pngcairo size 1200,500 font 'DejaVu Sans,10'",
        "set output 'plot.png'",
        "set termoption noenhanced",
        "set multiplot layout 1,2",
        "set grid",
        "set key top left font ',9'",
        "set logscale x",
        "set xrange [700:14000000]",
        "set xtics ('1e3' 1000, '1e4' 10000, '1e5' 100000, '1e6' 1000000, '1e7' 10000000)",
        "set xlabel 'elements filled (n)'",
        "set ylabel 'CPU ns per element (median of repetitions, bars: range)'",
        "set title 'Filling an empty array by index'",
        "set yrange [0:*]",
        "plot " + ", ".join(fill_plots),
        "unset logscale x",
        "set xrange [*:*]",
        "set xtics autofreq",
        "set title 'Reading 100000 ints'",
        "set xlabel ''",
        "set style data histogram",
        "set style histogram errorbars gap 1 lw 1",
        f"set yrange [0:{top * 1.2:g}]",
        "set key top right",
        "set style fill solid 0.8 border -1",
        "set boxwidth 0.9",
        "set xtics rotate by -20",
        "plot 'read.dat' using 2:3:4:xtic(1) title '32-bit' lc rgb '#ff7f0e', "
        "'' using 5:6:7 title '64-bit' lc rgb '#1f77b4'",
        "unset multiplot",
    ]
    gp = os.path.join(work, "plot.gp")
    with open(gp, "w") as f:
        f.write("\n".join(script) + "\n")
    gnuplot = shutil.which("gnuplot") or sys.exit("gnuplot not found (Debian: gnuplot-nox)")
    subprocess.run([gnuplot, "plot.gp"], cwd=work, check=True)
    shutil.move(os.path.join(work, "plot.png"), png)


if __name__ == "__main__":
    main(sys.argv)
