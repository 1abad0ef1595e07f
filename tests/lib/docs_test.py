"""The user's documents agree with the code: the README shows examples/matrix.cpp as it is, and
docs/library.md names only what the headers declare and names every public declaration."""

import os
import re
import sys
import unittest

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
HEADERS = [
    os.path.join(ROOT, "lib", "include", "autovec", h) for h in ("autovec.h", "blockstore.h")
]

# Names from outside the library that the reference mentions in code spans.
OUTSIDE = {
    "std", "abort", "get_new_handler", "uint32_t", "uintptr_t", "vector", "push_back", "at",
    "int", "unsigned", "realloc", "memset", "free", "static_assert", "operator", "true_type",
    "add_subdirectory", "my_handle",
}  # fmt: skip
# Spans that are commands, paths, files, flags or CMake properties, not C++.
NOT_CODE = re.compile(
    r"/|--|^-|^lib\.|\.(pc|a|deb)$|-dev$|^[A-Z_]+$|^(cmake|bash|dpkg|Multi-Arch)\b"
)


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def code(text):
    """C++ text without its comments and string literals."""
    return re.sub(r'//[^\n]*|"[^"\n]*"', "", text)


def header_names():
    return set(re.findall(r"[A-Za-z_]\w*", "".join(code(read(h)) for h in HEADERS)))


def public_declarations():
    """Namespace-scope declarations of both headers and the public members of autovec."""
    names = set()
    for h in HEADERS:
        text = code(read(h))
        names |= set(re.findall(r"^(?:template <[^>]*>\s*)?struct (\w+)", text, re.M))
        names |= set(re.findall(r"^extern [^;(]*?\(\*(\w+)\)", text, re.M))
        names |= set(re.findall(r"^extern [\w\s*]*?(\w+);", text, re.M))
        names |= set(
            re.findall(r"^(?:alignas\([^)]*\) )?inline [^=;(\[]*?(\w+)\s*(?:=|\[)", text, re.M)
        )
        names |= set(re.findall(r"^[\w:]+\*? (\w+)\(", text, re.M))
    text = code(read(HEADERS[0]))
    body = text[text.index("struct autovec : autoblock<T> {") : text.index(" private:")]
    for line in body.splitlines():
        if re.match(r"  \S", line) and not line.startswith("  }"):
            m = re.search(r"(operator\[\]|~?\w+)\s*\(", line)
            if m:
                names.add(m.group(1).lstrip("~"))
    names |= {"data", "len"}  # autoblock's members
    return names


class Readme(unittest.TestCase):
    def test_example_is_the_file(self):
        readme = read(os.path.join(ROOT, "README.md"))
        section = readme[readme.index("\n## The library\n") :]
        shown = re.search(r"```cpp\n(.*?)```", section, re.S)
        self.assertIsNotNone(shown, "no cpp block in the README's section The library")
        self.assertEqual(shown.group(1), read(os.path.join(ROOT, "examples", "matrix.cpp")))


class LibraryReference(unittest.TestCase):
    doc = read(os.path.join(ROOT, "docs", "library.md"))

    def test_names_exist_in_the_headers(self):
        prose = re.sub(r"```.*?```", "", self.doc, flags=re.S)
        known = header_names() | OUTSIDE
        spans = [" ".join(s.split()) for s in re.findall(r"`([^`]+)`", prose)]
        checked = [s for s in spans if not NOT_CODE.search(s)]
        self.assertGreater(len(checked), 50)
        for span in checked:
            for name in re.findall(r"[A-Za-z_]\w+", span):
                if name not in known:
                    self.fail(f"`{span}` names {name}, which no header declares")

    def test_every_public_declaration_is_described(self):
        declared = public_declarations()
        self.assertTrue({"autovec", "roundsize", "alloc_handler", "block_low", "oversize",
                         "setlength", "operator[]", "null_object", "autostub"} <= declared,
                        declared)  # fmt: skip
        doc = self.doc.replace("`~", "`")
        missing = [name for name in sorted(declared) if f"`{name}" not in doc]
        self.assertEqual(missing, [], "public names that docs/library.md does not describe")


if __name__ == "__main__":
    sys.exit(unittest.main())
