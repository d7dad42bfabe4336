"""The design note's name check against a small tree of its own: stale names of every kind are
reported, one line each, and names that stand in the tree, families and placeholders are not.

Usage: design_names_test.py [unittest options]
"""

import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "design_names.py")

SOURCE = """// src/widget.cpp
struct Widget { void render(); };
constexpr int kWidgetLimit = 3;
void make_widget_copy();
"""

NOTE = """# Design
Fresh: `Widget`, `Widget::render`, `render()`, `kWidgetLimit`, `src/widget.cpp`, `widget.cpp`,
`src/*.cpp`, `make_widget_*`, `Widget<T>`, `<thing>_posix.cpp`, `fn`, `--an-option`,
`cmake --build build`, `~/.config/x`, `build/.../y`, `clock_*`, `src/clock_*`.
Stale: `Gadget`, `Widget::paint`, `src/gadget.cpp`, `gadget_*`, `lone_*`, `src/widget_*`.

```
a diagram naming `Nothing` is not read
```
"""


class DesignNames(unittest.TestCase):
    def test_reports_each_stale_name_once(self):
        with tempfile.TemporaryDirectory() as tree:
            os.mkdir(os.path.join(tree, "src"))
            os.mkdir(os.path.join(tree, "docs"))
            with open(os.path.join(tree, "src", "widget.cpp"), "w") as file:
                file.write(SOURCE)
            # A pair of twins, a twin without its pair, and a file that only shares a stem.
            for name in ["clock_posix.cpp", "clock_windows.cpp", "clock_terms.hpp",
                         "lone_posix.cpp", "widget_terms.hpp"]:
                with open(os.path.join(tree, "src", name), "w") as file:
                    file.write("// %s\n" % name)
            with open(os.path.join(tree, "docs", "design.md"), "w") as file:
                file.write(NOTE)
            subprocess.run(["git", "init", "-q"], cwd=tree, check=True)
            subprocess.run(["git", "add", "."], cwd=tree, check=True)
            result = subprocess.run([sys.executable, CHECK, "docs/design.md"], cwd=tree,
                                    capture_output=True, text=True)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout.splitlines(), [
            "docs/design.md: `%s` names nothing in the tree" % name
            for name in ["Gadget", "Widget::paint", "gadget_*", "lone_*", "src/gadget.cpp",
                         "src/widget_*"]])


if __name__ == "__main__":
    unittest.main()
