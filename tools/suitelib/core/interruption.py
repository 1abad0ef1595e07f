"""meta.interrupted: the one record of what a signal cut short, whichever mode it stopped."""

from dataclasses import dataclass, field


@dataclass(frozen=True)
class Interruption:
    signal: str  # its name, e.g. SIGINT
    left_out: str  # what the figures leave out, in words
    resume: str  # the command that continues the run in its folder
    done: dict = field(default_factory=dict)  # the mode's own counts of what was done

    def to_dict(self):
        """As summary.json holds it: signal and reason, the mode's counts, then what is left
        out and how to resume."""
        return {
            "signal": self.signal,
            "reason": f"stopped by {self.signal}",
            **self.done,
            "left_out": self.left_out,
            "resume": self.resume,
        }
