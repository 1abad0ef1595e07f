"""meta.interrupted: the one record of what a signal cut short, whichever mode it stopped."""

from dataclasses import dataclass, field

KEYS = ("signal", "reason", "left_out", "resume")


@dataclass(frozen=True)
class Interruption:
    signal: str  # its name, e.g. SIGINT
    left_out: str  # what the figures leave out, in words
    resume: str  # the command that continues the run in its folder
    done: dict = field(default_factory=dict)  # the mode's own counts of what was done

    @property
    def reason(self):
        return f"stopped by {self.signal}"

    def to_dict(self):
        d = {"signal": self.signal, "reason": self.reason, **self.done}
        return {**d, "left_out": self.left_out, "resume": self.resume}

    @classmethod
    def from_dict(cls, d):
        """One edited down to its reason keeps the signal the reason names."""
        signal = d.get("signal") or str(d.get("reason", "")).removeprefix("stopped by ")
        done = {k: v for k, v in d.items() if k not in KEYS}
        return cls(str(signal), str(d.get("left_out", "")), str(d.get("resume", "")), done)
