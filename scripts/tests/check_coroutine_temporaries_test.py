#!/usr/bin/env python3
"""Which translation units the coroutine check reads, against its record of a clean run: a unit
left out wrongly is a fault the check no longer sees."""
import importlib.machinery
import importlib.util
import os
import sys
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
            tools = ["package qt6-base-dev:amd64 6.4.2+dfsg-10", "parser clang 14"]
            check.write_record(path, "0123abcd", tools, [entry], {"ui/unity_0_cxx.cxx.o": inputs}, REPO, BUILD)
            record = check.read_record(path)
        # The build's generated batch and the system's headers are not the repository's files.
        self.assertEqual(record, {"revision": "0123abcd", "tools": tools, "files": {"app/ui/b.cpp", "app/ui/b.h"}})


class ToolsDescription(unittest.TestCase):
    """The record's tools match on every machine with the same packages, and on no other."""

    def describe(self, headers, versions, unowned=()):
        def packages(paths):
            return {p: None if p in unowned else [versions.get(p, "parser-package 1")] for p in paths}
        return check.tools_description(sys.executable, headers, packages)

    def test_description(self):
        with tempfile.TemporaryDirectory() as folder:
            loose = os.path.join(folder, "loose.h")
            with open(loose, "w") as f:
                f.write("int a;\n")
            qt = {"/usr/include/qt6/a.h": "qt6-base-dev 6.4.2", "/usr/include/qt6/b.h": "qt6-base-dev 6.4.2"}
            here = self.describe(list(qt), qt)
            self.assertEqual(self.describe(list(reversed(qt)), qt), here)
            # A header more of a package already there is the same tools: the unit that reads it
            # changed and is read anyway.
            self.assertEqual(self.describe(list(qt)[:1], qt), here)
            self.assertNotEqual(self.describe(list(qt), dict(qt, **{"/usr/include/qt6/b.h": "qt6-base-dev 6.4.3"})), here)
            with_loose = self.describe(list(qt) + [loose], qt, unowned={loose})
            self.assertNotEqual(with_loose, here)
            with open(loose, "w") as f:
                f.write("int b;\n")
            self.assertNotEqual(self.describe(list(qt) + [loose], qt, unowned={loose}), with_loose)

    def test_headers_of_the_build_as_it_is(self):
        # The deps log of a build folder used for long keeps objects the build no longer makes.
        deps = {"ui/unity_0_cxx.cxx.o": [REPO + "/app/ui/b.cpp", BUILD + "/ui/unity_0_cxx.cxx", "/usr/include/qt6/a.h"],
                "gone/unity_0_cxx.cxx.o": ["/usr/include/qt6/gone.h"]}
        self.assertEqual(check.outside_headers(deps, {"ui/unity_0_cxx.cxx.o"}, REPO, BUILD), ["/usr/include/qt6/a.h"])

    def test_parser_version_names_no_processor(self):
        znver = "Debian LLVM version 14.0.6\n  Optimized build.\n  Default target: x86_64-pc-linux-gnu\n  Host CPU: znver3\n"
        self.assertEqual(check.parser_version(znver), check.parser_version(znver.replace("znver3", "skylake-avx512")))
        self.assertNotEqual(check.parser_version(znver), check.parser_version(znver.replace("14.0.6", "15.0.7")))


if __name__ == "__main__":
    unittest.main()
