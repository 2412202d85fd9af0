#!/usr/bin/python3
"""Drives the program with the keyboard as a blind user does, under the real Orca, and checks
what Orca said, read from its speech log: the welcome window's links each say where they go,
Settings says why it asks for a permission and which tab Ctrl+Tab showed, a combo box is said
with its choice and a new choice as it is made, the main window's
channel page is reached and the token field it shows once switched on is said at the first Tab
onto it, and nothing spoken is a sign or an icon's symbol name.

    orca_speech.py <speech log> <tunestead> <program log>

Every wait is for what Orca says, bounded for a loaded machine."""

import re
import subprocess
import sys
import time

SPOKEN = re.compile(r"^SPEECH OUTPUT: '(.*?)'(?: \{.*\})?$")
# Orca's first words can be late on a loaded machine; each later step has its own bound.
START_SECONDS = 120
STEP_SECONDS = 45
# Orca's key echo, which says the key pressed before what the key did.
KEY_ECHO = {"tab", "space", "escape", "down", "up", "left control", "right control", "left shift", "return"}
SIGNS = re.compile(r"[\u25f7\u2665\u2714\ufffc]|\b[a-z]+\.(fill|circle|square|badge|slash)\b")


class Failure(Exception):
    pass


class Speech:
    """What Orca said, in order; `at` is how much of it the checks have gone past."""

    def __init__(self, path):
        self.path = path
        self.at = 0

    def lines(self):
        try:
            with open(self.path, encoding="utf-8", errors="replace") as log:
                found = [SPOKEN.match(line.rstrip("\n")) for line in log]
        except FileNotFoundError:
            return []
        return [m.group(1).strip() for m in found if m]

    def wait_for(self, pattern, what, seconds=STEP_SECONDS):
        """The first line from here on that matches `pattern`; fails with what was said instead."""
        deadline = time.monotonic() + seconds
        start = self.at
        while True:
            lines = self.lines()
            for index in range(self.at, len(lines)):
                if re.search(pattern, lines[index]):
                    self.at = index + 1
                    return lines[index]
            if time.monotonic() > deadline:
                raise Failure(f"{what}: within {seconds} s Orca did not say /{pattern}/; it said: {lines[start:]}")
            time.sleep(0.1)

    def next_words(self, what):
        """The next line that is more than the key echo."""
        return self.wait_for(r"^(?!(" + "|".join(re.escape(k) for k in KEY_ECHO) + r")$).+", what)

    def following(self, what, seconds=3.0):
        """The lines said right after, until Orca is quiet for a moment (at most `seconds`)."""
        said = []
        deadline = time.monotonic() + seconds
        quiet_since = time.monotonic()
        while time.monotonic() < deadline and time.monotonic() - quiet_since < 0.8:
            lines = self.lines()
            if len(lines) > self.at:
                said += lines[self.at:]
                self.at = len(lines)
                quiet_since = time.monotonic()
            time.sleep(0.1)
        return said


def key(name):
    subprocess.run(["xdotool", "key", "--clearmodifiers", name], check=False, timeout=30)


def tab_until(speech, pattern, what, limit=16):
    """Tab from stop to stop until Orca says a line matching `pattern`; answers every stop's words."""
    stops = []
    for _ in range(limit):
        key("Tab")
        words = [speech.next_words(what)] + speech.following(what)
        stops.append(words)
        if any(re.search(pattern, w) for w in words):
            return stops
    raise Failure(f"{what}: {limit} presses of Tab never reached /{pattern}/; the stops: {stops}")


def main():
    speech = Speech(sys.argv[1])
    program = sys.argv[2]
    with open(sys.argv[3], "w") as output:
        speech.wait_for(r"^Screen reader on\.$", "Orca starting", START_SECONDS)
        running = subprocess.Popen([program], stdout=output, stderr=subprocess.STDOUT)
        try:
            check(speech)
        finally:
            running.terminate()
            try:
                running.wait(timeout=30)
            except subprocess.TimeoutExpired:
                running.kill()
    signs = [line for line in speech.lines() if SIGNS.search(line)]
    if signs:
        raise Failure(f"Orca spoke signs or symbol names: {signs}")


def check(speech):
    # The welcome window: four "Learn more…" links, each said with where it goes.
    speech.wait_for(r"^Welcome! frame\.$", "the welcome window opening", START_SECONDS)
    stops = tab_until(speech, r"^Let's go! push button\.$", "Tab round the welcome window")
    links = [words for words in stops if "Learn more\u2026 link." in words]
    described = {words[words.index("Learn more\u2026 link.") + 1] for words in links
                 if words.index("Learn more\u2026 link.") + 1 < len(words)}
    if len(links) != 4 or len(described) != 4 or not all(d.startswith("The documentation about ") for d in described):
        raise Failure(f"the welcome window's four links are not each said with where they go: {links}")

    # "Let's go!" opens Settings on the Permissions tab, whose button says why it is asked.
    key("space")
    speech.wait_for(r"^Settings frame\.$", "Settings opening from the welcome window")
    speech.wait_for(r"Access Required\. Tunestead needs", "the reason of the permission the focus is on")
    # Ctrl+Tab from within the page says which tab it showed.
    key("ctrl+Tab")
    speech.wait_for(r"^notification (Settings|About|Permissions) tab\.$", "Ctrl+Tab from within a page")
    # The tab bar is a stop of Tab's round.
    tab_until(speech, r"page tab", "Tab to Settings' tab bar")

    # A combo box is said with its choice, and a new choice as it is made.
    for _ in range(4):
        key("ctrl+Tab")
        # On the tab bar itself Orca says the tab ("Settings page tab."), within a page the change.
        if speech.wait_for(r"^(notification )?\w+ (page )?tab\.$", "Ctrl+Tab on to the Settings tab").startswith(
                ("Settings", "notification Settings")):
            break
    else:
        raise Failure("four presses of Ctrl+Tab never showed the Settings tab")
    stops = tab_until(speech, r"^Publish delay: combo box\.$", "Tab to the publish delay")
    if "5 minutes" not in " ".join(stops[-1]):
        raise Failure(f"the publish delay is said without its choice, 5 minutes: {stops[-1]}")
    key("Down")
    chosen = [speech.next_words("a new publish delay")] + speech.following("a new publish delay")
    if "10 minutes" not in " ".join(chosen):
        raise Failure(f"the new publish delay, 10 minutes, is not said: {chosen}")

    # Escape closes Settings: the main window and its focus on the listening switch.
    key("Escape")
    speech.wait_for(r"^Tunestead \(BETA\) frame\.$", "the main window after Escape")
    speech.wait_for(r"^Listen and recognize tracks around you check box", "the focus on the switch")

    # A channel page: into the list, down to ListenBrainz, and on to its link.
    tab_until(speech, r"^Channels\.$", "Tab to the channel list")
    key("Down")
    speech.wait_for(r"^Last\.fm", "the first channel")
    key("Down")
    speech.wait_for(r"^ListenBrainz", "the ListenBrainz channel")
    tab_until(speech, r"^The documentation about ListenBrainz\.$", "Tab to the ListenBrainz page's link")

    # The channel switched on shows its token field; the first Tab onto it is said like any other.
    key("shift+Tab")
    speech.wait_for(r"^Enable ListenBrainz scrobbling check box not checked\.$", "back to the channel's switch")
    key("space")
    speech.wait_for(r"^checked$", "the channel switched on")
    tab_until(speech, r"^User Token password text\.$", "Tab onto the token field just shown", limit=3)


if __name__ == "__main__":
    try:
        main()
    except Failure as failure:
        print(f"what Orca said is wrong: {failure}", file=sys.stderr)
        sys.exit(1)
    print("Orca said what a user needs in the welcome window, Settings and a channel page")
