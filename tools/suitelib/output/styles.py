"""One colour, marker and dash per program, the same in every plot of every mode: taken from
the program's place in the list, never from which programs a plot happens to draw. A peer
that stands for a program is drawn in that program's colour, dashed; every other program
(an A/A twin too) has a colour of its own, in an order where neighbours differ in hue."""

from dataclasses import dataclass

# Neighbours far apart in hue, so that programs listed next to each other (a program and its
# twin) do not look alike.
PALETTE = (
    "#d62728",  # red
    "#1f77b4",  # blue
    "#2ca02c",  # green
    "#ff7f0e",  # orange
    "#9467bd",  # purple
    "#8c564b",  # brown
    "#e377c2",  # pink
    "#17becf",  # cyan
    "#bcbd22",  # olive
    "#7f7f7f",  # grey
)
# gnuplot point types: filled square, circle, triangles up and down, diamond, pentagon, then
# their open forms.
POINTS = (5, 7, 9, 11, 13, 15, 4, 6, 8, 10, 12, 14)
SOLID, DASHED = 1, 2


@dataclass(frozen=True)
class Style:
    colour: str
    point: int
    dash: int

    def gnuplot(self, dash=None):
        """The style as gnuplot's plot options (dash: another dash type, e.g. per build)."""
        return f'lc rgb "{self.colour}" pt {self.point} dt {dash or self.dash}'


def styles(plist):
    """{program: Style} for every program of the list. A peer that several programs share
    takes the colour of the first of them in the list (a study listed after its program
    shares that program's peer)."""
    owner = {}
    for program, peer in plist.peer.items():
        owner.setdefault(peer, program)
    colour = {}
    for name in plist.names:
        if name not in owner:
            colour[name] = PALETTE[len(colour) % len(PALETTE)]
    out = {}
    for i, name in enumerate(plist.names):
        own = colour[owner[name]] if name in owner else colour[name]
        out[name] = Style(own, POINTS[i % len(POINTS)], DASHED if name in owner else SOLID)
    return out


def of(table, name):
    """A program's style; a program the list does not hold is grey."""
    return table.get(name) or Style(PALETTE[-1], POINTS[-1], SOLID)
