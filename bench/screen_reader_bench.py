#!/usr/bin/python3
"""Measures, under the real Orca, what opening Settings and switching the main window's channel
pages send a screen reader and how long its user waits: the AT-SPI events of each step (all, and
the name, showing and selection changes among them), the time from the key to the first focus
event, and to Orca's first word after the key's own echo. Prints one line per step, then medians.

    screen_reader_bench.py <speech log> <tunestead> <program log> <rounds>"""

import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testing"))
import screen_reader_read as reader  # noqa: E402

# Each step is over once the program and Orca have been quiet this long (bounded below).
QUIET_SECONDS = 1.5
STEP_SECONDS = 30
KEY_ECHO = ("SPEECH OUTPUT: 'space '", "SPEECH OUTPUT: 'down '", "SPEECH OUTPUT: 'escape '")


class Step:
    """The events and speech from a key until both are quiet, each with its time after the key."""

    def __init__(self, listener, speech_path):
        self.listener = listener
        self.speech_path = speech_path

    def speech(self):
        try:
            with open(self.speech_path, encoding="utf-8", errors="replace") as log:
                return [line for line in log.read().splitlines() if line.startswith("SPEECH OUTPUT")]
        except FileNotFoundError:
            return []

    def run(self, key):
        self.listener.pump()
        said_before = len(self.speech())
        timed = []
        self.listener.events = []
        start = time.monotonic()
        reader.xdotool("key", key)
        quiet_since, seen, said, first_word = time.monotonic(), 0, said_before, None
        while time.monotonic() - quiet_since < QUIET_SECONDS and time.monotonic() - start < STEP_SECONDS:
            self.listener.pump()
            now = time.monotonic()
            for event in self.listener.events[seen:]:
                timed.append((now - start, event[0], event[1]))
            lines = self.speech()
            words = [line for line in lines[said:] if not line.startswith(KEY_ECHO)]
            if first_word is None and words:
                first_word = now - start
            if len(self.listener.events) != seen or len(lines) != said:
                seen, said, quiet_since = len(self.listener.events), len(lines), now
            time.sleep(0.01)
        self.listener.events = None
        focus = next((t for t, kind, detail in timed if kind == "object:state-changed:focused" and detail == 1), None)
        return {
            "events": len(timed),
            "names": sum(kind.startswith("object:property-change:accessible-") for _, kind, _ in timed),
            "showing": sum(kind == "object:state-changed:showing" for _, kind, _ in timed),
            "selections": sum(kind == "object:selection-changed" for _, kind, _ in timed),
            "focus": focus,
            "word": first_word,
        }


def seconds(value):
    return "-" if value is None else f"{value:.2f} s"


def show(what, figures):
    print(f"{what:<40} {figures['events']:>6} {figures['names']:>6} {figures['showing']:>8} {figures['selections']:>6}"
          f" {seconds(figures['focus']):>9} {seconds(figures['word']):>9}")


def main():
    speech_path, program, log_path = sys.argv[1], sys.argv[2], sys.argv[3]
    # scripts/bench hands every benchmark its own arguments: a count of rounds is the only one here.
    rounds = int(sys.argv[4]) if len(sys.argv) > 4 and sys.argv[4].isdigit() else 3
    listener = reader.EventRecord()
    step = Step(listener, speech_path)
    deadline = time.monotonic() + 120
    while not any(line.endswith("'Screen reader on.'") for line in step.speech()):
        if time.monotonic() > deadline:
            sys.exit("Orca did not start within 120 s")
        time.sleep(0.1)
    with open(log_path, "w") as output:
        running = subprocess.Popen([program], stdout=output, stderr=subprocess.STDOUT)
        try:
            measure(step, rounds)
        finally:
            running.terminate()
            running.wait(timeout=30)


def focus_on(window, name):
    found = reader.find_all(window, lambda a: a.name == name and reader.showing(a))
    if not found:
        sys.exit(f"no {name!r} in {window.name!r}")
    reader.activate(window)
    found[0].queryComponent().grabFocus()
    time.sleep(QUIET_SECONDS)


def measure(step, rounds):
    app = reader.application("Tunestead")
    welcome = app and reader.wait_for_window(app, "Welcome!")
    if welcome is None:
        sys.exit("the welcome window never showed")
    print(f"{'step':<40} {'events':>6} {'names':>6} {'showing':>8} {'choices':>6} {'focus':>9} {'Orca':>9}")
    # "Let's go!" builds Settings and opens it, with the main window.
    focus_on(welcome, "Let's go!")
    show("Settings, first opening", step.run("space"))
    main = reader.wait_for_window(app, "Tunestead (BETA)")
    settings = reader.wait_for_window(app, "Settings")
    reopenings, switches = [], []
    for _ in range(rounds):
        reader.activate(settings)
        step.run("Escape")
        focus_on(main, "Open Settings")
        reopenings.append(step.run("space"))
        show("Settings, opened again", reopenings[-1])
    reader.activate(settings)
    step.run("Escape")
    channels = reader.find_all(main, lambda a: a.getRoleName() == "list" and a.name == "Channels")[0]
    for _ in range(rounds):
        reader.activate(main)
        reader.click(channels.getChildAtIndex(0))
        time.sleep(QUIET_SECONDS)
        for index in range(1, channels.childCount):
            switches.append(step.run("Down"))
            show(f"Down to {channels.getChildAtIndex(index).name}", switches[-1])
    for what, figures in (("Settings opened again", reopenings), ("a page switch", switches)):
        words = [f["word"] for f in figures if f["word"] is not None]
        print(f"median, {what}: {statistics.median(f['events'] for f in figures)} events, Orca's first word "
              f"{seconds(statistics.median(words) if words else None)}")


if __name__ == "__main__":
    main()
