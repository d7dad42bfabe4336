"""The include-order check against a small tree of its own: every include that runs upward or
sideways, and every source outside the layers, is reported, one line each; includes down the
order, inside one folder, of a placed public header or of other modules are not.

Usage: include_layers_test.py [unittest options]
"""

import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "include_layers.py")

NOTE = """# Design

```layers
mod/src: top.cpp > upper > left | right > base
mod/face.hpp: left
```

```
mod/src: a plain block > is not read
```
"""

# Each source of the tree and what it includes.
TREE = {
    "mod/src/top.cpp": ["upper/u.hpp", "base/b.hpp", "other/x.hpp", "mod/face.hpp"],
    "mod/src/upper/u.hpp": ["left/l.hpp", "right/r.hpp", "u2.hpp"],
    "mod/src/upper/u2.hpp": [],
    "mod/src/left/l.hpp": ["base/b.hpp", "right/r.hpp", "upper/u.hpp", "mod/face.hpp"],
    "mod/src/right/r.hpp": ["mod/face.hpp", "base/b.hpp"],
    "mod/src/base/b.hpp": ["left/l.hpp", "<vector>"],
    "mod/src/stray/s.cpp": [],
    "mod/include/mod/face.hpp": [],
    "other/x.hpp": [],
}


class IncludeLayers(unittest.TestCase):
    def test_reports_each_include_against_the_order_once(self):
        with tempfile.TemporaryDirectory() as tree:
            for path, includes in TREE.items():
                os.makedirs(os.path.join(tree, os.path.dirname(path)), exist_ok=True)
                with open(os.path.join(tree, path), "w") as file:
                    file.writelines(
                        "#include %s\n" % (name if name.startswith("<") else '"%s"' % name)
                        for name in includes)
            os.mkdir(os.path.join(tree, "docs"))
            with open(os.path.join(tree, "docs", "design.md"), "w") as file:
                file.write(NOTE)
            subprocess.run(["git", "init", "-q"], cwd=tree, check=True)
            subprocess.run(["git", "add", "."], cwd=tree, check=True)
            result = subprocess.run([sys.executable, CHECK, "docs/design.md"], cwd=tree,
                                    capture_output=True, text=True)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(sorted(result.stdout.splitlines()), sorted([
            'mod/src/base/b.hpp: includes "left/l.hpp" of `left`, above `base`',
            'mod/src/left/l.hpp: includes "right/r.hpp" of `right`, beside `left` in one layer',
            'mod/src/left/l.hpp: includes "upper/u.hpp" of `upper`, above `left`',
            'mod/src/right/r.hpp: includes "mod/face.hpp" of `left`, beside `right` in one layer',
            "mod/src/stray/s.cpp: stands in no layer of mod/src (docs/design.md)",
        ]))


if __name__ == "__main__":
    unittest.main()
