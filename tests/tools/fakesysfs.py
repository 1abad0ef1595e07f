"""A fake sysfs cache folder: one indexK folder per cache, with the files the suite reads."""

import os


def write_sysfs(root, entries):
    """entries: (level, type, size text, ways, line bytes) per cache, e.g.
    (1, "Data", "32K", 8, 64)."""
    for i, (level, kind, size, ways, line) in enumerate(entries):
        folder = os.path.join(root, f"index{i}")
        os.makedirs(folder)
        for name, value in (
            ("level", level),
            ("type", kind),
            ("size", size),
            ("ways_of_associativity", ways),
            ("coherency_line_size", line),
        ):
            with open(os.path.join(folder, name), "w") as f:
                f.write(f"{value}\n")
    return root
