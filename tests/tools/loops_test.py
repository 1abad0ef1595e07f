"""The inner loop read from a disassembly: which loop is chosen, and what is counted in it."""

import unittest

import toolpath  # puts suitelib on the path, which is all it is imported for

del toolpath

from suitelib.analysis import loops  # noqa: E402

# A pass calling a kernel whose loop has a cold block after it jumping back into it (Clang's
# layout), a loop of the frame's with more multiplies, and a function the pass never calls.
LISTING = """
00001000 <void run_pass<k>(k&, int)>:
    1000:\tpush   %ebx
    1001:\tcall   1005 <void run_pass<k>(k&, int)+0x5>
    1005:\tpop    %ebx
    1006:\tcall   2000 <k::multiply(int)>
    100b:\tpop    %ebx
    100c:\tret

00002000 <k::multiply(int)>:
    2000:\tcmp    %edi,0x4(%edx)
    2003:\tjbe    2020 <k::multiply(int)+0x20>
    2005:\tmov    (%edx),%eax
    2007:\timul   (%eax),%edi
    200a:\tadd    %edi,0x10(%esp)
    200e:\timul   $0xc,%ecx,%ecx
    2011:\tinc    %esi
    2012:\tcmp    %esi,%ebx
    2014:\tjne    2000 <k::multiply(int)+0x0>
    2016:\tret
    2020:\tpush   %edx
    2021:\tcall   3000 <autovec<int>::reach(unsigned int)>
    2026:\tjmp    2005 <k::multiply(int)+0x5>

00003000 <autovec<int>::reach(unsigned int)>:
    3000:\tret

00004000 <read_int(std::istream&, int&)>:
    4000:\timul   %eax,%ecx
    4003:\timul   %eax,%ecx
    4006:\tjne    4000 <read_int(std::istream&, int&)>

00005000 <unused(int)>:
    5000:\tvpmulld (%eax),%zmm1,%zmm2
    5006:\tjne    5000 <unused(int)>
"""


class LoopsTest(unittest.TestCase):
    def test_the_pass_loop_not_the_cold_block_nor_the_frame(self):
        loop = loops.innermost(LISTING)
        self.assertEqual(
            ("k::multiply(int)", 0x2000, 0x2014), (loop.function, loop.start, loop.end)
        )
        # cmp with memory: a load; mov and imul from memory: loads; add to memory: both;
        # the multiplication by a constant is no multiply-add.
        figures = (loop.madds, loop.instructions, loop.loads, loop.stores, loop.calls, loop.refs)
        self.assertEqual((1, 9, 4, 1, 0, 4), figures)

    def test_without_a_pass_every_function_but_the_frames(self):
        loop = loops.innermost(LISTING.replace("run_pass<k>", "main"))
        self.assertEqual(("unused(int)", 16), (loop.function, loop.madds))
        self.assertEqual(2 / 16, loop.per_madd("instructions"))

    def test_accesses_and_lanes(self):
        cases = [
            ("mov    %eax,0x8(%esp)", (0, 1), 0),
            ("movl   $0x0,0x10(%esp)", (0, 1), 0),
            ("addl   $0x4,0x10(%esp)", (1, 1), 0),
            ("lea    0x0(,%esi,4),%eax", (0, 0), 0),
            ("push   0xc(%esp)", (1, 1), 0),
            ("call   *0x8(%eax)", (1, 1), 0),
            ("imul   %eax,%ecx", (0, 0), 1),
            ("mull   0x4(%esp)", (1, 0), 1),
            ("vpmulld %ymm0,%ymm1,%ymm2", (0, 0), 8),
            ("pmuludq %xmm0,%xmm1", (0, 0), 2),
            ("vpbroadcastd 0x4(%eax),%zmm1", (1, 0), 0),
        ]
        for text, rw, n in cases:
            with self.subTest(text):
                (insn,) = loops.parse(f"00000001 <f>:\n  10:\t{text}\n")["f"]
                self.assertEqual(rw, loops.accesses(insn))
                self.assertEqual(n, loops.lanes(insn))

    def test_no_multiply_loop(self):
        self.assertIsNone(loops.innermost("00001000 <f>:\n    1000:\tjmp    1000 <f>\n"))


if __name__ == "__main__":
    unittest.main()
