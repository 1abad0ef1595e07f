"""The runner's structure: imports go only downward through its layers, no module imports
inside a function, no import cycle, no module holds a program list of its own, and none
rebinds a global."""

import ast
import os
import unittest

import toolpath

PACKAGE = os.path.join(toolpath.TOOLS, "suitelib")
LAYERS = ["core", "analysis", "running", "output", "modes", "cli"]


def modules():
    """{dotted name: parsed tree} of every module of the package."""
    out = {}
    for folder, _, files in os.walk(PACKAGE):
        for name in files:
            if name.endswith(".py"):
                path = os.path.join(folder, name)
                rel = os.path.relpath(path, toolpath.TOOLS)[:-3].replace(os.sep, ".")
                rel = rel.removesuffix(".__init__")
                with open(path, encoding="utf-8") as f:
                    out[rel] = (ast.parse(f.read(), path), name == "__init__.py")
    return out


def imports(name, tree, is_package, known):
    """(module imported, line, at module level) for each import of the package's modules."""
    package = name if is_package else name.rpartition(".")[0]
    top = {id(n) for n in tree.body}
    for node in ast.walk(tree):
        if isinstance(node, ast.ImportFrom):
            if node.level:
                base = package.split(".")[: len(package.split(".")) - node.level + 1]
                target = ".".join(base + ([node.module] if node.module else []))
            else:
                target = node.module or ""
            names = [f"{target}.{a.name}" for a in node.names]
        elif isinstance(node, ast.Import):
            target, names = "", [a.name for a in node.names]
        else:
            continue
        for t in [target, *names]:
            if t in known and t != name:
                yield t, node.lineno, id(node) in top


def layer(name):
    parts = name.split(".")
    return LAYERS.index(parts[1]) if len(parts) > 1 and parts[1] in LAYERS else -1


class LayersTest(unittest.TestCase):
    def setUp(self):
        self.modules = modules()
        self.edges = {}
        for name, (tree, is_package) in self.modules.items():
            self.edges[name] = list(imports(name, tree, is_package, self.modules))

    def test_imports_only_downward_and_only_at_module_level(self):
        self.assertGreater(len(self.modules), 20)
        for name, edges in self.edges.items():
            for target, line, at_top in edges:
                with self.subTest(f"{name}:{line} imports {target}"):
                    self.assertTrue(at_top, "an import inside a function")
                    self.assertLessEqual(layer(target), layer(name), "an upward import")

    def test_no_import_cycle(self):
        state, cycles = {}, []

        def visit(name, path):
            state[name] = "open"
            for target, _, _ in self.edges[name]:
                if state.get(target) == "open":
                    cycles.append(path[path.index(target) :] + [target])
                elif target not in state:
                    visit(target, path + [target])
            state[name] = "done"

        for name in self.modules:
            if name not in state:
                visit(name, [name])
        self.assertEqual(cycles, [])

    def test_no_module_loads_a_program_list_of_its_own(self):
        for name, (tree, _) in self.modules.items():
            for node in tree.body:
                if isinstance(node, (ast.Assign, ast.AnnAssign)) and node.value is not None:
                    calls = [n for n in ast.walk(node.value) if isinstance(n, ast.Call)]
                    loads = [ast.unparse(c.func) for c in calls]
                    with self.subTest(f"{name}:{node.lineno}"):
                        self.assertFalse(any("ProgramList" in f for f in loads), loads)

    def test_no_module_rebinds_a_global(self):
        """What a run needs (its clock, its launcher) is passed down, never swapped in a
        module's globals."""
        found = [
            f"{name}:{node.lineno}"
            for name, (tree, _) in self.modules.items()
            for node in ast.walk(tree)
            if isinstance(node, ast.Global)
        ]
        self.assertEqual(found, [])


if __name__ == "__main__":
    unittest.main()
