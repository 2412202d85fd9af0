#!/usr/bin/env python3
"""Which translation units the coroutine check reads, against its record of a clean run: a unit
left out wrongly is a fault the check no longer sees."""
import importlib.machinery
import importlib.util
import os
import tempfile
import unittest

HERE = os.path.dirname(os.path.realpath(__file__))
loader = importlib.machinery.SourceFileLoader("check", os.path.join(HERE, "..", "check-coroutine-temporaries"))
found = importlib.util.spec_from_loader("check", loader)
check = importlib.util.module_from_spec(found)
loader.exec_module(check)

REPO = "/repo"
BUILD = "/repo/build/asan"


def unit(name, sources):
    """A compile-database entry and the build's dependency record of its object."""
    entry = {"directory": BUILD, "file": BUILD + "/%s/unity_0_cxx.cxx" % name,
             "command": "c++ -I/repo -o %s/unity_0_cxx.cxx.o -c %s/unity_0_cxx.cxx" % (name, name)}
    inputs = [BUILD + "/%s/unity_0_cxx.cxx" % name] + [REPO + "/" + s for s in sources] + ["/usr/include/QtCore/qstring.h"]
    return entry, inputs


class UnitsToRead(unittest.TestCase):
    def test_units(self):
        channels, channels_deps = unit("channels", ["app/channels/a.cpp", "app/channels/a.h", "kit/async/task.h"])
        ui, ui_deps = unit("ui", ["app/ui/b.cpp", "app/ui/b.h"])
        recorded = {"app/channels/a.cpp", "app/channels/a.h", "kit/async/task.h", "app/ui/b.cpp", "app/ui/b.h"}
        rows = [
            # what changed, the units' dependencies, what is read
            ("nothing changed", set(), {"channels": channels_deps, "ui": ui_deps}, recorded, []),
            ("a source of one unit", {"app/ui/b.cpp"}, {"channels": channels_deps, "ui": ui_deps}, recorded, ["ui"]),
            ("a header several read", {"kit/async/task.h"}, {"channels": channels_deps, "ui": ui_deps + [REPO + "/kit/async/task.h"]},
             recorded, ["channels", "ui"]),
            ("a file no unit reads", {"README.md", "scripts/run"}, {"channels": channels_deps, "ui": ui_deps}, recorded, []),
            ("a unit without a dependency record", set(), {"channels": channels_deps}, recorded, ["ui"]),
            ("a file the clean run did not read", set(), {"channels": channels_deps, "ui": ui_deps},
             recorded - {"app/ui/b.h"}, ["ui"]),
        ]
        for what, changed, deps, listed, expected in rows:
            with self.subTest(what):
                objects = {name + "/unity_0_cxx.cxx.o": inputs for name, inputs in deps.items()}
                chosen = check.units_to_read([channels, ui], objects, {REPO + "/" + c for c in changed}, listed, REPO, BUILD)
                self.assertEqual([os.path.basename(os.path.dirname(e["file"])) for e in chosen], expected)

    def test_record_round_trip(self):
        entry, inputs = unit("ui", ["app/ui/b.cpp", "app/ui/b.h"])
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "record")
            check.write_record(path, "0123abcd", "f00d", [entry], {"ui/unity_0_cxx.cxx.o": inputs}, REPO, BUILD)
            record = check.read_record(path)
        # The build's generated batch and the system's headers are not the repository's files.
        self.assertEqual(record, {"revision": "0123abcd", "tools": "f00d", "files": {"app/ui/b.cpp", "app/ui/b.h"}})


if __name__ == "__main__":
    unittest.main()
