"""Runs scripts/check_layers over a small tree built in a temporary folder:
check_layers_test.py CHECK_LAYERS

The tree declares `tools/support` < `base` < `left`, `right` < `top`, `tools`
in docs/ARCHITECTURE.md and `core` < `ui` inside top/README.md. Clean, it
passes; each planted include must fail with its file, line and both folders.
"""
import os
import subprocess
import sys
import tempfile
import unittest

CHECK = None

ARCHITECTURE = """# Architecture

## Layers

1. `tools/support` — test support, over nothing
2. `base` — the library under `left` and `right`
3. `left`, `right` — two libraries beside each other
4. `top`, `tools` — the programs

## Other
- `right` is not a layer here
"""

TOP_README = """# top

## Layers
1. `core`
2. `ui` — the windows
"""

CLEAN_TREE = {
    "docs/ARCHITECTURE.md": ARCHITECTURE,
    "base/include/base/util.h": "#pragma once\n#include <vector>\n",
    # One public prefix held by two folders: the header decides the folder.
    "base/include/shared/low.h": "#pragma once\n",
    "base/src/util.cpp": ('#include "base/util.h"\n#include <shared/low.h>\n'
                          '#include "util_internal.h"\n#include "missing/header.h"\n'
                          '#include <support/fixture.hpp>\n'),
    "base/src/util_internal.h": "#pragma once\n",
    "left/include/left/l.h": "#pragma once\n#include <base/util.h>\n",
    "left/src/l.cpp": '#include "left/l.h"\n#include "../../base/include/base/util.h"\n',
    "left/tests/l_test.cpp": "#include <left/l.h>\n#include <support/fixture.hpp>\n",
    "right/include/right/r.h": "#pragma once\n",
    "right/include/shared/high.h": "#pragma once\n",
    "right/r.cpp": "#include <right/r.h>\n#include <shared/low.h>\n",
    "tools/support/include/support/fixture.hpp": "#pragma once\n",
    "tools/include/tools/run.h": "#pragma once\n",
    "tools/run.cpp": "#include <left/l.h>\n#include <support/fixture.hpp>\n",
    "top/README.md": TOP_README,
    "top/core/include/tcore/c.h": "#pragma once\n#include <right/r.h>\n",
    "top/ui/u.hpp": "#pragma once\n",
    "top/ui/u.cpp": ('#include "u.hpp"\n#include <tcore/c.h>\n#include <left/l.h>\n'
                     '#include <shared/high.h>\n'),
    "top/main.c": '#include "ui/u.hpp"\n#include <stdio.h>\n',
    # Outside every declared folder: not checked.
    "scripts/gen.cpp": "#include <top/nothing.h>\n#include <tcore/c.h>\n",
}


def run_check(root):
    result = subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)
    return result.returncode, result.stdout + result.stderr


class LayerCheck(unittest.TestCase):
    def make_tree(self, extra=None):
        folder = tempfile.TemporaryDirectory(prefix="layers.")
        self.addCleanup(folder.cleanup)
        files = dict(CLEAN_TREE)
        files.update(extra or {})
        for path, text in files.items():
            full = os.path.join(folder.name, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w") as f:
                f.write(text)
        return folder.name

    def plant(self, root, path, line):
        """Appends an include line to a file; returns its line number."""
        full = os.path.join(root, path)
        with open(full) as f:
            count = len(f.read().splitlines())
        with open(full, "a") as f:
            f.write(line + "\n")
        return count + 1

    def test_clean_tree_passes(self):
        status, output = run_check(self.make_tree())
        self.assertEqual((status, output), (0, ""))

    def test_forbidden_includes_name_file_line_and_folders(self):
        cases = [
            # (file, planted line, including folder, included folder, where, order)
            ("base/src/util.cpp", "#include <left/l.h>",
             "base", "left", "a higher layer", "docs/ARCHITECTURE.md"),
            ("base/include/base/util.h", '#include "../../../top/ui/u.hpp"',
             "base", "top", "a higher layer", "docs/ARCHITECTURE.md"),
            ("left/src/l.cpp", "#include <right/r.h>",
             "left", "right", "the same layer", "docs/ARCHITECTURE.md"),
            ("left/tests/l_test.cpp", '#include "right/r.h"',
             "left", "right", "the same layer", "docs/ARCHITECTURE.md"),
            # The prefix `shared` is base's and right's: high.h is right's.
            ("base/src/util.cpp", "#include <shared/high.h>",
             "base", "right", "a higher layer", "docs/ARCHITECTURE.md"),
            # A nested folder is its own layer, below its parent's.
            ("tools/support/include/support/fixture.hpp", "#include <base/util.h>",
             "tools/support", "base", "a higher layer", "docs/ARCHITECTURE.md"),
            ("top/main.c", "#include <tools/run.h>",
             "top", "tools", "the same layer", "docs/ARCHITECTURE.md"),
            # An area's own order, inside one top-level folder.
            ("top/core/include/tcore/c.h", '#include "../../../ui/u.hpp"',
             "core", "ui", "a higher layer", "top/README.md"),
        ]
        for path, include, source, target, where, order in cases:
            with self.subTest(path=path, include=include):
                root = self.make_tree()
                line = self.plant(root, path, include)
                status, output = run_check(root)
                self.assertEqual(status, 1, output)
                name = include.split(None, 1)[1].strip('<>"')
                self.assertIn(f"{path}:{line}: `{source}` includes {name} of `{target}`, "
                              f"{where} in {order}\n", output)
                self.assertEqual(len(output.splitlines()), 2, output)
                self.assertIn("check_layers: 1 include(s) break the layer order", output)

    def test_every_fault_is_reported(self):
        root = self.make_tree()
        first = self.plant(root, "base/src/util.cpp", "#include <right/r.h>")
        second = self.plant(root, "base/src/util.cpp", "#include <left/missing.h>")
        third = self.plant(root, "top/core/include/tcore/c.h", '#include "../../../ui/u.hpp"')
        status, output = run_check(root)
        self.assertEqual(status, 1, output)
        self.assertIn(f"base/src/util.cpp:{first}:", output)
        self.assertNotIn(f"base/src/util.cpp:{second}:", output)  # no such header
        self.assertIn(f"top/core/include/tcore/c.h:{third}:", output)
        self.assertIn("check_layers: 2 include(s)", output)

    def test_wrong_declarations_are_refused(self):
        cases = [
            ("docs/ARCHITECTURE.md", ARCHITECTURE.replace("`right` —", "`rihgt` —"),
             "docs/ARCHITECTURE.md: `rihgt` is not a folder"),
            ("docs/ARCHITECTURE.md", ARCHITECTURE.replace("`tools` —", "`left` —"),
             "docs/ARCHITECTURE.md: `left` is named twice"),
            ("top/README.md", "# top\n\n## Layers\n\nNone yet.\n",
             "top/README.md: the Layers section lists no layer"),
        ]
        for path, text, message in cases:
            with self.subTest(message=message):
                status, output = run_check(self.make_tree({path: text}))
                self.assertEqual(status, 2, output)
                self.assertIn("check_layers: " + message, output)


if __name__ == "__main__":
    CHECK = sys.argv.pop(1)
    unittest.main(verbosity=2)
