#!/usr/bin/python3
"""Starts Orca as /usr/bin/orca does, with its arguments, but apart from every other Orca on the
machine: Orca's own start kills every process of the user's named "orca" (with --replace), or
gives way to one, in every session at once, which on a machine shared by several test runs are
the readers of the others. This one neither looks for them nor takes their name, so none of
theirs ends it either. Its session (bus, display, speech) is the caller's own."""

import runpy
import sys

sys.argv = ["orca"] + sys.argv[1:]
launcher = runpy.run_path("/usr/bin/orca", run_name="orca_launcher")
main = launcher["main"]
main.__globals__["otherOrcas"] = lambda: []
main.__globals__["setProcessName"] = lambda name: None
sys.exit(main())
