"""The innermost multiply loop of a program, read from its disassembly (GNU objdump -d, AT&T
syntax): instructions, loads, stores and calls per multiply-add.

A loop is the address range from a backward jump's target to the jump, within one function.
The loop read is an innermost one (no other loop's range inside it) that does the most
multiply-adds per iteration: the lanes of its multiplies of two variables (imul or mul: one;
pmulld: one per 32-bit lane of its register; pmuludq: one per 64-bit lane). Ties go to the one
with the fewest calls, then the shortest. A cold block placed after the loop that jumps back
into it makes a range of its own; it holds calls, or more instructions, and so loses the tie.
Only the pass is looked at: run_pass<...> (out of line in every program) and what it calls,
directly or further down; the frame (reading the matrix, the report line) is not. Where a
binary holds no run_pass, every function but the frame's is. Eigen's matrix-vector product is
left out: Eigen chooses it at run time for a one-column product, which a product of two N×N
matrices with N > 1 never is.

An instruction that reads and writes one location (add to memory) is a load and a store here;
valgrind's callgrind counts it as one write, so the loop's memory references as valgrind counts
them are loads + stores - modifies.
"""

import re
from dataclasses import dataclass, asdict

PASS = re.compile(r"^void run_pass<")
# Functions of the programs' frame (bench/), whose loops are not the multiplication's.
FRAME = re.compile(
    r"^(read_int|op_count|matrix_bytes|ns_per_op|elapsed_ms|ms_of|offer_elapsed_ns|"
    r"append_padded|channel_descriptor|run_bench|write_result|read_matrix|sized_for|std::|__)"
    r"|Eigen::internal::general_matrix_vector_product<"
)
HEADER = re.compile(r"^([0-9a-f]+) <(.+)>:$")
LINE = re.compile(r"^\s*([0-9a-f]+):\s+(.*)$")
PREFIXES = {"lock", "rep", "repz", "repe", "repnz", "repne", "data16", "cs", "ds", "notrack", "bnd"}
WIDTH = {"x": 128, "y": 256, "z": 512}
# Instructions whose memory operand is neither read nor written.
NO_ACCESS = ("lea", "nop", "prefetch", "endbr")
# Instructions that only read their operands, the last one included.
READ_ONLY = ("cmp", "test", "bt", "ucomis", "comis", "vucomis", "vcomis", "ptest", "vptest")
# Instructions that write their last operand without reading it.
WRITE_ONLY = ("mov", "vmov", "set", "stos", "vpmov", "cvt", "vcvt", "pextr", "vpextr", "vextract")


@dataclass(frozen=True)
class Insn:
    address: int
    mnemonic: str
    operands: list  # AT&T order: sources first, the destination last
    symbol: str = ""  # what objdump names a jump's or call's target


@dataclass
class Loop:
    function: str
    start: int  # address of the first instruction
    end: int  # address of the backward jump
    madds: int  # multiply-adds per iteration
    instructions: int  # per iteration, the same for the figures below
    loads: int
    stores: int
    modifies: int  # of the loads and stores: one instruction reading and writing one place
    calls: int

    def per_madd(self, figure):
        return getattr(self, figure) / self.madds

    @property
    def refs(self):
        """Data accesses as valgrind counts them."""
        return self.loads + self.stores - self.modifies

    def to_dict(self):
        out = asdict(self)
        out["refs"] = self.refs
        for figure in ("instructions", "loads", "stores", "calls", "refs"):
            out[f"{figure}_per_madd"] = self.per_madd(figure)
        return out


def _operands(text):
    """Top-level comma-separated operands: a comma inside an address's parentheses is not one
    (AT&T operands hold no space, and no parentheses within parentheses)."""
    return [o.strip() for o in re.split(r",(?![^(]*\))", text) if o.strip()]


def parse(listing):
    """{function name: [Insn]} of an objdump -d listing."""
    functions, current = {}, None
    for line in listing.splitlines():
        m = HEADER.match(line)
        if m:
            current = functions.setdefault(m.group(2), [])
            continue
        m = LINE.match(line)
        if current is None or not m or m.group(2).startswith("("):
            continue
        words = m.group(2).split(None, 1)
        while words and words[0] in PREFIXES:
            words = words[1].split(None, 1) if len(words) > 1 else []
        if not words:
            continue
        rest = (words[1] if len(words) > 1 else "").split("#", 1)[0]
        operands, _, symbol = rest.strip().partition(" <")
        current.append(Insn(int(m.group(1), 16), words[0], _operands(operands), symbol))
    return functions


def _is_memory(operand):
    operand = operand.lstrip("*")
    if operand.startswith(("$", "%")) and "(" not in operand:
        return False
    return "(" in operand or re.fullmatch(r"(%[a-z]s:)?-?(0x[0-9a-f]+|[0-9]+)", operand) is not None


def accesses(insn):
    """(loads, stores) of one instruction's data accesses; a read and a write of one place
    count in both."""
    name = insn.mnemonic
    if name.startswith(NO_ACCESS) or name.startswith("j"):
        return 0, 0
    ops = insn.operands
    if name.startswith(("push", "call")):  # a store on the stack
        return int(any(map(_is_memory, ops))), 1
    if name.startswith("pop"):
        return 1, int(any(map(_is_memory, ops)))
    if name.startswith("ret") or name == "leave":
        return 1, 0
    loads = sum(_is_memory(o) for o in ops[:-1])
    if not ops or not _is_memory(ops[-1]):
        return loads, 0
    if name.startswith(READ_ONLY) or len(ops) == 1 and name.startswith(("mul", "imul", "div")):
        return loads + 1, 0
    if name.startswith(WRITE_ONLY):
        return loads, 1
    return loads + 1, 1


def _modifies(insn):
    """Whether the instruction reads and writes one memory operand (its last)."""
    ops = insn.operands
    if insn.mnemonic.startswith(("push", "pop", "call")) or not ops or not _is_memory(ops[-1]):
        return False
    return accesses(insn) == (sum(_is_memory(o) for o in ops[:-1]) + 1, 1)


def lanes(insn):
    """Multiply-adds one instruction does: products of two variables."""
    name, ops = insn.mnemonic, insn.operands
    if name.startswith(("imul", "mul")) and not name.startswith("mulx"):
        if any(o.startswith("$") for o in ops):
            return 0  # a multiplication by a constant: index arithmetic
        return 1
    vector = re.fullmatch(r"v?(pmulld|pmuludq)", name)
    if vector and ops:
        width = WIDTH.get(ops[-1].lstrip("%")[:1], 128)
        return width // (32 if vector.group(1) == "pmulld" else 64)
    return 0


def _target(insn):
    """The address a jump or call goes to, or None where it is not a plain address."""
    m = re.fullmatch(r"(?:0x)?([0-9a-f]+)", insn.operands[0]) if insn.operands else None
    return int(m.group(1), 16) if m else None


def loops(name, insns):
    """Every innermost loop of one function, as Loop."""
    ranges = set()
    for insn in insns:
        target = _target(insn) if insn.mnemonic.startswith("j") else None
        if target is not None and insns[0].address <= target <= insn.address:  # backward
            ranges.add((target, insn.address))
    inner = [r for r in ranges if not any(o != r and r[0] <= o[0] and o[1] <= r[1] for o in ranges)]
    out = []
    for lo, hi in sorted(inner):
        body = [i for i in insns if lo <= i.address <= hi]
        madds = sum(lanes(i) for i in body)
        if madds == 0:
            continue
        rw = [accesses(i) for i in body]
        modifies = sum(_modifies(i) for i in body)
        calls = sum(i.mnemonic.startswith("call") and not _own_address(i, body) for i in body)
        loads, stores = sum(r for r, _ in rw), sum(w for _, w in rw)
        out.append(Loop(name, lo, hi, madds, len(body), loads, stores, modifies, calls))
    return out


def _own_address(call, body):
    """Position-independent 32-bit code reads its own address with a call to the very next
    instruction (Clang) or to a thunk (GCC): no call of the program's."""
    after = [i.address for i in body if i.address > call.address]
    return "get_pc_thunk" in call.symbol or bool(after and _target(call) == min(after))


def _pass(functions):
    """The names of run_pass<...> and every function it reaches by direct calls; None where
    there is no run_pass."""
    todo = [name for name in functions if PASS.match(name)]
    if not todo:
        return None
    seen = set(todo)
    while todo:
        for insn in functions[todo.pop()]:
            if insn.mnemonic.startswith("call"):
                callee = re.sub(r"(\+0x[0-9a-f]+)?>?$", "", insn.symbol)
                if callee in functions and callee not in seen:
                    seen.add(callee)
                    todo.append(callee)
    return seen


def innermost(listing):
    """The program's multiply loop (see the module's docstring), or None where it has none."""
    functions = parse(listing)
    reached = _pass(functions)
    candidates = []
    for name, insns in functions.items():
        if FRAME.search(name) or (reached is not None and name not in reached):
            continue
        candidates += loops(name, insns)
    if not candidates:
        return None
    return min(candidates, key=lambda l: (-l.madds, l.calls, l.instructions, l.start))
