#!/usr/bin/python3
"""Reads a running program's windows over AT-SPI as a screen reader does (name, role,
description) and checks what reaches the reader: each window the program has open, and each
page its tab lists and lists switch to (selected through AT-SPI, as a reader's user does).

    screen_reader_read.py <dump folder> <application name> [<application name>...]

Writes each window's tree to <dump folder>/<window>.txt and what a reader says on each stop of a
walk with Tab to <dump folder>/<window>-keyboard.txt (name, role, description, states of what has
the focus), prints every problem and ends with status 1 when there is one (2 when an application
never came up). Opening Settings and each page switch are also checked for the events they send a
reader: a window or page is built before it shows, not told piece by piece as it shows."""

import os
import re
import subprocess
import sys
import time

# Each state read anew: a client listening to events keeps what they told, and Qt tells no loss of
# focus of a list item whose list hands the focus on.
os.environ["ATSPI_NO_CACHE"] = "1"

import pyatspi  # noqa: E402 (after the cache is turned off)
from gi.repository import GLib  # noqa: E402

OBJECT_REPLACEMENT = "\ufffc"
MARKUP = re.compile(r"\[[^\]]+\]\([^)]*\)|\*\*\S[^*]*\*\*|`[^`\s][^`]*`|</?[a-zA-Z][a-zA-Z0-9]*(\s[^>]*)?/?>|&(nbsp|amp|lt|gt|quot);")
SYMBOL_NAME = re.compile(
    r"\b[a-z][a-z0-9]*(\.(fill|circle|square|triangle|slash|badge|rectangle|ellipsis|plus|minus|xmark|checkmark"
    r"|exclamationmark|questionmark|info|arrow|up|down|left|right|forward|backward|clockwise|counterclockwise"
    r"|and|on|off))+\b")
WINDOW_ROLES = {"frame", "dialog", "window", "alert", "file chooser", "popup menu", "tool tip"}
INTERACTIVE_ROLES = {"push button", "check box", "radio button", "toggle button", "link", "menu item", "page tab",
                     "combo box", "spin button", "slider", "entry", "password text", "text", "list item",
                     "check menu item", "radio menu item", "tree item"}
WAIT_SECONDS = 20
# Bounds meant for a loaded machine: how long a key may take to move the focus, a window to come.
FOCUS_SECONDS = 8
# Containers whose current child reports the focus together with them.
FOCUS_CONTAINERS = {"list", "tree", "table", "tree table", "page tab list", "menu bar", "menu"}

# The words of the program's links: a text that shows them holds them as a link of its own, which
# a reader reads as a link, not only as words of the text.
LINK_WORDS = ("Learn more\u2026",)


class EventRecord:
    """The AT-SPI events the program sends while a step runs, as a screen reader receives them.
    Listening starts once, at the start: Qt sends only the kinds a client listens for."""

    # The changes a window or page makes while it is built: told before an object shows, they are
    # the build told piece by piece.
    BUILD_CHANGES = ("object:property-change:", "object:text-changed:", "object:selection-changed",
                     "object:state-changed:checked", "object:state-changed:enabled",
                     "object:state-changed:sensitive", "object:state-changed:expanded")
    QUIET_SECONDS = 0.5

    def __init__(self):
        self.events = None
        pyatspi.Registry.registerEventListener(self._record, "object", "window", "focus")

    def _record(self, event):
        if self.events is not None:
            self.events.append((event.type, event.detail1, event.source))

    def pump(self):
        context = GLib.MainContext.default()
        while context.pending():
            context.iteration(False)

    def start(self):
        self.pump()
        self.events = []

    def stop(self, reached):
        """The events since `start`, once `reached()` holds and the program has been quiet for a
        moment after it (both bounded for a loaded machine)."""
        deadline = time.monotonic() + FOCUS_SECONDS
        while not reached() and time.monotonic() < deadline:
            self.pump()
            time.sleep(0.05)
        quiet_since, seen = time.monotonic(), -1
        while time.monotonic() - quiet_since < self.QUIET_SECONDS and time.monotonic() < deadline + FOCUS_SECONDS:
            self.pump()
            if len(self.events) != seen:
                seen, quiet_since = len(self.events), time.monotonic()
            time.sleep(0.05)
        events, self.events = self.events, None
        return events

    @staticmethod
    def describe(source):
        try:
            return f'{source.getRoleName()} "{source.name}"'
        except Exception:
            return "an object gone since"

    @classmethod
    def problems(cls, events, what):
        """What a reader is told that the build should have settled before the object showed: a
        change of an object before it shows, an object shown more than once (shown, hidden, shown),
        a choice told more than once."""
        found = []
        shown = {}
        selections = {}
        for index, (kind, detail, source) in enumerate(events):
            key = (source.app, source.path) if source is not None else None
            if kind == "object:state-changed:showing":
                shown.setdefault(key, []).append(index)
            elif kind == "object:selection-changed":
                selections[key] = selections.get(key, 0) + 1
        for key, indexes in shown.items():
            if len(indexes) > 1:
                found.append(f"{what}: {cls.describe(events[indexes[0]][2])} changed its showing state "
                             f"{len(indexes)} times")
        for key, count in selections.items():
            if count > 1:
                source = next(e[2] for e in events if e[2] is not None and (e[2].app, e[2].path) == key)
                found.append(f"{what}: {cls.describe(source)} told its selection {count} times")
        told = {}
        for index, (kind, detail, source) in enumerate(events):
            key = (source.app, source.path) if source is not None else None
            first_shown = shown.get(key, [None])[0]
            if first_shown is not None and index < first_shown and kind.startswith(cls.BUILD_CHANGES):
                told.setdefault((key, kind), source)
        for (key, kind), source in told.items():
            found.append(f"{what}: {cls.describe(source)} told {kind} before it showed")
        return found


def lone_symbol(text):
    text = text.strip()
    return bool(text) and not any(c.isalnum() for c in text)


def spoken_problems(kind, text):
    problems = []
    if OBJECT_REPLACEMENT in text:
        problems.append(f"{kind} holds object replacement characters: {text!r}")
    if MARKUP.search(text):
        problems.append(f"{kind} is markup source: {text!r}")
    if SYMBOL_NAME.search(text):
        problems.append(f"{kind} is an icon's symbol name: {text!r}")
    if lone_symbol(text):
        problems.append(f"{kind} is a lone symbol: {text!r}")
    return problems


def states(acc):
    try:
        return acc.getState()
    except Exception:
        return None


def showing(acc):
    state = states(acc)
    return state is not None and state.contains(pyatspi.STATE_SHOWING)


def children(acc):
    try:
        return [acc.getChildAtIndex(i) for i in range(acc.childCount)]
    except Exception:
        return []


def actions(acc):
    try:
        action = acc.queryAction()
    except NotImplementedError:
        return []
    return [action.getName(i) for i in range(action.nActions)]


def text_of(acc):
    try:
        text = acc.queryText()
    except NotImplementedError:
        return None
    return text.getText(0, -1)


def labelled_by(acc):
    try:
        for relation in acc.getRelationSet():
            if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
                return " ".join(relation.getTarget(i).name for i in range(relation.getNTargets()))
    except Exception:
        pass
    return ""


def path_of(acc, window):
    parts = []
    at = acc
    while at is not None and len(parts) < 40:
        parts.append(f'{at.getRoleName()} "{at.name}"')
        if at == window:
            break
        at = at.parent
    parts.reverse()
    if len(parts) > 5:
        parts = parts[:1] + ["..."] + parts[-3:]
    return " > ".join(parts)


def read_window(window, what, dump_folder):
    """Writes the window's tree to the dump folder; answers what is wrong in it, as pairs of
    `what` and the problem."""
    lines = []
    problems = []
    role = window.getRoleName()
    if role not in WINDOW_ROLES:
        problems.append((what, f'{role} "{window.name}": the window reads as "{role}", not as a window or dialog'))

    def visit(acc, depth):
        if depth > 60 or not showing(acc):
            return
        role_name = acc.getRoleName()
        name = acc.name or ""
        description = acc.description or ""
        names = name or labelled_by(acc)
        line = f"{'  ' * depth}{role_name} \"{name}\""
        if description:
            line += f" [{description}]"
        state = states(acc)
        focusable = state is not None and state.contains(pyatspi.STATE_FOCUSABLE)
        if focusable:
            line += " (focusable)"
        lines.append(line)
        found = []
        acts = [a for a in actions(acc) if a != "SetFocus"]
        if (focusable or acts or role_name in INTERACTIVE_ROLES) and not names.strip() and role_name != "scroll bar":
            found.append("a focusable or actionable element has no name")
        found += spoken_problems("its name", name)
        found += spoken_problems("its description", description)
        if role_name in ("image", "icon") and not name.strip() and not description.strip():
            found.append("an image has no description")
        # Qt names a combo box by its current choice: what it chooses is said by a label of its own.
        if role_name == "combo box" and not labelled_by(acc).strip():
            found.append(f"a combo box is named only by its choice {name!r}, with no label")
        if role_name != "link":
            for words in LINK_WORDS:
                if words in name and not find_all(acc, lambda a: a.getRoleName() == "link" and a.name == words):
                    found.append(f"its link {words!r} is read as words of the text, not as a link")
        text = text_of(acc)
        if text and OBJECT_REPLACEMENT in text:
            found.append("its text holds object replacement characters")
        for problem in found:
            problems.append((what, f"{path_of(acc, window)}: {problem}"))
        for child in children(acc):
            visit(child, depth + 1)

    visit(window, 0)
    # Links whose words repeat another's are told apart by what their descriptions say.
    by_name = {}
    for link in find_all(window, lambda a: a.getRoleName() == "link" and showing(a)):
        by_name.setdefault(link.name, []).append(link)
    for link_name, links in by_name.items():
        descriptions = [link.description or "" for link in links]
        if len(links) > 1 and (not all(descriptions) or len(set(descriptions)) < len(descriptions)):
            problems.append((what, f"{len(links)} links read {link_name!r}, not told apart by a description of "
                                   f"where each goes: {descriptions!r}"))
    file_name = re.sub(r"[^A-Za-z0-9]+", "-", what).strip("-").lower() + ".txt"
    with open(os.path.join(dump_folder, file_name), "w", encoding="utf-8") as dump:
        dump.write("\n".join(lines) + "\n")
    return problems


def application(name):
    deadline = time.monotonic() + WAIT_SECONDS
    while time.monotonic() < deadline:
        for app in pyatspi.Registry.getDesktop(0):
            if app is not None and app.name == name and app.childCount > 0:
                return app
        time.sleep(0.2)
    return None


def windows(app):
    return [w for w in children(app) if showing(w)]


def find_all(acc, test, depth=0):
    try:
        found = [acc] if test(acc) else []
    except GLib.GError:
        # Gone while the walk ran (a section made again as something loaded): none of it is found.
        return []
    if depth < 60:
        for child in children(acc):
            found += find_all(child, test, depth + 1)
    return found


def focused_objects(window):
    """Everything shown in `window` that reports the focus."""
    found = []

    def visit(acc, depth):
        state = states(acc)
        if state is None or (depth and not state.contains(pyatspi.STATE_SHOWING)):
            return
        if state.contains(pyatspi.STATE_FOCUSED):
            found.append(acc)
        if depth < 60:
            for child in children(acc):
                visit(child, depth + 1)

    visit(window, 0)
    return found


def focus_holder(found):
    """The objects that hold the focus: a container that reports it with its current child (a
    list and its item, a text and its selected link) is said through that child. Qt has a tab
    bar's current tab report the focus whether the bar has it or not: that one is left out."""
    def current_tab(acc):
        try:
            parent = acc.parent
        except Exception:
            return False
        return acc.getRoleName() == "page tab" and parent is not None and parent not in found
    return [a for a in found
            if not current_tab(a)
            and not ((a.getRoleName() in FOCUS_CONTAINERS or any(c.getRoleName() == "link" for c in children(a)))
                     and any(c in found for c in children(a)))]


def spoken_line(acc):
    """What a reader says of a focused object: name, role, description and the states it tells."""
    name = acc.name or labelled_by(acc)
    line = f'{acc.getRoleName()} "{name}"'
    if acc.description:
        line += f" [{acc.description}]"
    state = states(acc)
    said = []
    if state is not None:
        if state.contains(pyatspi.STATE_CHECKABLE) or acc.getRoleName() in ("check box", "radio button", "toggle button"):
            said.append("checked" if state.contains(pyatspi.STATE_CHECKED) else "not checked")
        if state.contains(pyatspi.STATE_SELECTED):
            said.append("selected")
        if not state.contains(pyatspi.STATE_ENABLED):
            said.append("disabled")
    if said:
        line += " (" + ", ".join(said) + ")"
    return line


def focus_key(found):
    return tuple(spoken_line(a) + str(id_of(a)) for a in found)


def id_of(acc):
    try:
        extents = acc.queryComponent().getExtents(pyatspi.WINDOW_COORDS)
        return (extents.x, extents.y, extents.width, extents.height)
    except Exception:
        return None


def focus_problems(found, where):
    if not found:
        return [f"{where}: nothing reports the focus"]
    problems = []
    holders = focus_holder(found)
    if len(holders) > 1:
        problems.append(f"{where}: several objects report the focus at once: "
                        + "; ".join(spoken_line(a) for a in holders))
    for acc in holders:
        name = acc.name or labelled_by(acc)
        if not name.strip():
            problems.append(f"{where}: the focus is on an unnamed {acc.getRoleName()}")
        for problem in spoken_problems("its name", name) + spoken_problems("its description", acc.description or ""):
            problems.append(f"{where}: {spoken_line(acc)}: {problem}")
    return problems


def wait_for_focus_change(window, before):
    """The focus after a key, once it differs from `before` (or `before` again when no other stop
    came within the bound: a window of one stop)."""
    deadline = time.monotonic() + FOCUS_SECONDS
    found = focused_objects(window)
    while focus_key(found) == before and time.monotonic() < deadline:
        time.sleep(0.05)
        found = focused_objects(window)
    return found


def activate(window):
    xdotool("search", "--name", "^" + re.escape(window.name) + "$", "windowactivate", "--sync")
    deadline = time.monotonic() + FOCUS_SECONDS
    while not focused_objects(window) and time.monotonic() < deadline:
        time.sleep(0.05)


def keyboard_walk(window, what, dump_folder, key="Tab", limit=80):
    """Tab round the window from where its focus is, as a reader's user goes: what the reader says
    on each stop goes to the dump, what is wrong to the problems. Ends back at the first stop. A
    window without a control that takes the focus (the desktop widget) has nothing to walk."""
    if not find_all(window, lambda a: showing(a) and states(a) is not None
                    and states(a).contains(pyatspi.STATE_FOCUSABLE) and a.getRoleName() != "page tab"):
        return []
    activate(window)
    found = focused_objects(window)
    problems = focus_problems(found, f"{what}, at the start")
    lines = ["start: " + " + ".join(spoken_line(a) for a in focus_holder(found))] if found else ["start: nothing"]
    first = focus_key(found)
    current = first
    for press in range(limit):
        xdotool("key", key)
        found = wait_for_focus_change(window, current)
        now = focus_key(found)
        if now == current:
            break
        current = now
        lines.append(f"{key}: " + " + ".join(spoken_line(a) for a in focus_holder(found)) if found else f"{key}: nothing")
        problems += focus_problems(found, f"{what}, {key} {press + 1}")
        if now == first:
            break
    file_name = re.sub(r"[^A-Za-z0-9]+", "-", what).strip("-").lower() + "-keyboard.txt"
    with open(os.path.join(dump_folder, file_name), "w", encoding="utf-8") as dump:
        dump.write("\n".join(lines) + "\n")
    return [(what, p) for p in problems]


def shown_notifications(window):
    return [a.name for a in find_all(window, lambda a: a.getRoleName() == "notification" and showing(a))]


def selected_tab(tab_list):
    # Qt marks the current tab as focused, not as selected.
    selected = [t for t in children(tab_list) if states(t) and (states(t).contains(pyatspi.STATE_SELECTED)
                                                               or states(t).contains(pyatspi.STATE_FOCUSED))]
    return selected[0].name if selected else ""


def tab_switch_is_told(window, what):
    """Ctrl+Tab from within a page shows the next tab: a reader is told which (a notification the
    window shows, or the focus on the tab itself)."""
    problems = []
    tab_lists = find_all(window, lambda a: a.getRoleName() == "page tab list" and showing(a))
    if not tab_lists:
        return problems
    tab_list = tab_lists[0]
    activate(window)
    for _ in range(tab_list.childCount):
        found = focused_objects(window)
        if not found or tab_list in found:
            xdotool("key", "Tab")
            wait_for_focus_change(window, focus_key(found))
        before = selected_tab(tab_list)
        xdotool("key", "ctrl+Tab")
        deadline = time.monotonic() + FOCUS_SECONDS
        told = False
        now = before
        while time.monotonic() < deadline and not told:
            now = selected_tab(tab_list)
            told = now != before and (any(now in n for n in shown_notifications(window))
                                      or tab_list in focused_objects(window))
            if not told:
                time.sleep(0.05)
        if not told:
            problems.append((what, f"Ctrl+Tab from the {before!r} tab showed {now!r} without a word of which"))
    return problems


def xdotool(*arguments):
    """Input as the user gives it, through the X server (xdotool; the window manager activates)."""
    try:
        subprocess.run(["xdotool", *arguments], check=False, timeout=10)
    except subprocess.TimeoutExpired:
        # What it waited for (a window that takes no activation) is checked by what follows.
        pass


def click(acc):
    extents = acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    xdotool("mousemove", str(extents.x + extents.width // 2), str(extents.y + extents.height // 2), "click", "1")


def do_action(acc, names):
    try:
        action = acc.queryAction()
    except NotImplementedError:
        return False
    for i in range(action.nActions):
        if action.getName(i) in names:
            return action.doAction(i)
    return False


def pages(window, what, dump_folder):
    """Every page the window's tab lists and lists switch to: a tab through its Press action, a
    list's items with the arrow keys (Qt 6.4 serves no Selection, and its list items' Toggle
    selects without making the item current)."""
    problems = []
    switchers = find_all(window, lambda a: a.getRoleName() in ("page tab list", "list") and showing(a))
    for switcher in switchers:
        if switcher.getRoleName() == "page tab list":
            for index in range(switcher.childCount):
                tab = switcher.getChildAtIndex(index)
                if tab is not None and showing(tab) and do_action(tab, ("Press",)):
                    time.sleep(0.5)
                    problems.extend(read_window(window, f"{what}, tab {tab.name}", dump_folder))
                    problems.extend(keyboard_walk(window, f"{what}, tab {tab.name}", dump_folder))
            continue
        # A list is gone through as its user does: into its first item, then the arrow keys.
        if not switcher.childCount:
            continue
        xdotool("search", "--name", "^" + re.escape(window.name) + "$", "windowactivate", "--sync")
        time.sleep(0.3)
        click(switcher.getChildAtIndex(0))
        for index in range(switcher.childCount):
            item = switcher.getChildAtIndex(index)
            if index:
                RECORD.start()
                xdotool("key", "Down")
                events = RECORD.stop(lambda: item in focused_objects(window))
                problems.extend((what, p) for p in RECORD.problems(events, f"Down to page {item.name if item else index}"))
            time.sleep(0.5)
            problems.extend(read_window(window, f"{what}, page {item.name if item else index}", dump_folder))
            problems.extend(keyboard_walk(window, f"{what}, page {item.name if item else index}", dump_folder))
    return problems


def read_all(window, name, dump_folder):
    """The window's tree, its walk with Tab, each page it switches to with theirs, and Ctrl+Tab."""
    what = f"{name}, {window.getRoleName()} {window.name}"
    problems = read_window(window, what, dump_folder)
    problems += keyboard_walk(window, what, dump_folder)
    problems += pages(window, what, dump_folder)
    problems += tab_switch_is_told(window, what)
    return problems


def alert_after(app, window, name, what, opener_name, dump_folder, between=None):
    """Presses `opener_name` in `window` (a control whose desktop cannot do what it asks here: no
    mail program), reads the alert it shows and walks it with Tab, closes it with Escape and
    checks that the focus is back on the control. `between`, when given, is what the desktop
    shows first (its chooser): called once the control was pressed, it answers the problems it
    saw, and the alert is looked for after it."""
    openers = find_all(window, lambda a: a.name == opener_name and showing(a))
    if not openers:
        return [(what, f"no {opener_name!r} to press")]
    activate(window)
    try:
        openers[0].queryComponent().grabFocus()
    except Exception:
        pass
    deadline = time.monotonic() + FOCUS_SECONDS
    while openers[0] not in focused_objects(window) and time.monotonic() < deadline:
        time.sleep(0.05)
    if openers[0] not in focused_objects(window):
        return [(what, f"{opener_name!r} did not take the focus")]
    xdotool("key", "space")
    problems = between() if between else []
    deadline = time.monotonic() + WAIT_SECONDS
    shown = []
    while not shown and time.monotonic() < deadline:
        shown = [w for w in windows(app) if w.getRoleName() in ("dialog", "alert") and w.name != window.name]
        if not shown:
            time.sleep(0.1)
    if not shown:
        return problems + [(what, f"{opener_name!r} showed no alert")]
    alert = shown[0]
    alert_what = f"{name}, the alert of {opener_name}"
    # No mail opened: the one alert is the one with the address, never one asking to attach the
    # report to a mail.
    texts = [a.name for a in find_all(alert, lambda a: a.getRoleName() == "label")]
    if len(shown) > 1 or any("attached to your mail yet" in t for t in texts):
        problems.append((what, f"{opener_name!r} showed {[w.name for w in shown]}, saying {texts}"))
    problems += read_window(alert, alert_what, dump_folder)
    problems += keyboard_walk(alert, alert_what, dump_folder)
    xdotool("key", "Escape")
    deadline = time.monotonic() + FOCUS_SECONDS
    holders = []
    while time.monotonic() < deadline:
        holders = focus_holder(focused_objects(window))
        if holders and all(h.name == opener_name for h in holders):
            break
        time.sleep(0.05)
    if not holders or not all(h.name == opener_name for h in holders):
        problems.append((what, f"after its alert the focus is on {[spoken_line(h) for h in holders]}, not back on "
                               f"{opener_name!r}"))
    return problems


CHOOSER_TITLE = "Choose Preferred Application"


def register_mail_chooser():
    """Makes the mail handler of this desktop a window of its own, as XFCE's "Choose Preferred
    Application" is where no mail program is chosen: it comes up, takes the focus, and ends with
    a failure when cancelled (Return presses its Cancel)."""
    applications = os.path.join(os.environ["XDG_DATA_HOME"], "applications")
    os.makedirs(applications, exist_ok=True)
    # A script of its own: xdg-open splits an entry's Exec line at each space, quotes or not.
    chooser = os.path.join(applications, "mail-chooser")
    with open(chooser, "w") as script:
        script.write(f"#!/bin/sh\nexec xmessage -title '{CHOOSER_TITLE}' -buttons Cancel:1 -default Cancel "
                     "\"No mail program is chosen for $1\"\n")
    os.chmod(chooser, 0o755)
    with open(os.path.join(applications, "mail-chooser.desktop"), "w") as entry:
        entry.write(f"[Desktop Entry]\nType=Application\nName=Mail chooser\nExec={chooser} %u\n"
                    "MimeType=x-scheme-handler/mailto;\n")
    os.makedirs(os.environ["XDG_CONFIG_HOME"], exist_ok=True)
    with open(os.path.join(os.environ["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as defaults:
        defaults.write("[Default Applications]\nx-scheme-handler/mailto=mail-chooser.desktop\n")


def x_windows_named(title):
    found = subprocess.run(["xdotool", "search", "--name", f"^{re.escape(title)}$"], capture_output=True, text=True,
                           check=False, timeout=10)
    return found.stdout.split()


def cancel_chooser(app, window, what):
    """What the program does while the desktop's chooser is up: it says nothing, and the focus is
    the chooser's, where the window manager put it; then the user cancels it."""
    deadline = time.monotonic() + WAIT_SECONDS
    chooser = []
    while not chooser and time.monotonic() < deadline:
        chooser = x_windows_named(CHOOSER_TITLE)
        if not chooser:
            time.sleep(0.1)
    if not chooser:
        return [(what, "the desktop's mail chooser never came up")]
    problems = []
    deadline = time.monotonic() + FOCUS_SECONDS
    active = ""
    while active not in chooser and time.monotonic() < deadline:
        active = subprocess.run(["xdotool", "getactivewindow"], capture_output=True, text=True, check=False,
                                timeout=10).stdout.strip()
        if active not in chooser:
            time.sleep(0.05)
    if active not in chooser:
        problems.append((what, "the desktop's mail chooser came up without the focus"))
    said = [w.name for w in windows(app) if w.getRoleName() in ("dialog", "alert") and w.name != window.name]
    if said:
        problems.append((what, f"while the desktop's mail chooser was up the program showed {said}"))
    xdotool("key", "Return")
    deadline = time.monotonic() + WAIT_SECONDS
    while x_windows_named(CHOOSER_TITLE) and time.monotonic() < deadline:
        time.sleep(0.1)
    if x_windows_named(CHOOSER_TITLE):
        problems.append((what, "the desktop's mail chooser did not close when cancelled"))
    return problems


def wait_for_window(app, title):
    deadline = time.monotonic() + WAIT_SECONDS
    while time.monotonic() < deadline:
        for window in windows(app):
            if window.name == title:
                return window
        time.sleep(0.1)
    return None


RECORD = None


def main():
    global RECORD
    RECORD = EventRecord()
    dump_folder = sys.argv[1]
    names = sys.argv[2:]
    os.makedirs(dump_folder, exist_ok=True)
    problems = []
    for name in names:
        app = application(name)
        if app is None:
            print(f"{name}: never came up on the accessibility bus", file=sys.stderr)
            sys.exit(2)
        # Give the windows the program opens at launch a moment to come up together.
        time.sleep(1.0)
        shown = windows(app)
        for window in shown:
            problems.extend(read_all(window, name, dump_folder))
        # Settings, as its user opens it from the main window, when it did not open by itself.
        if name == "Tunestead" and not any(w.name == "Settings" for w in shown):
            for opener in find_all(app, lambda a: a.getRoleName() == "push button" and a.name == "Open Settings"
                                   and showing(a)):
                RECORD.start()
                if do_action(opener, ("Press",)):
                    settings = wait_for_window(app, "Settings")
                    events = RECORD.stop(lambda: settings is not None and focused_objects(settings))
                    problems.extend((name, p) for p in RECORD.problems(events, "Opening Settings"))
                    if settings is None:
                        problems.append((name, "Open Settings opened no Settings window"))
                    else:
                        problems.extend(read_all(settings, name, dump_folder))
                        # Its About tab's contact: no mail program here, so the alert with the
                        # address and the mail's text to copy.
                        for tab in find_all(settings, lambda a: a.getRoleName() == "page tab" and a.name == "About"):
                            do_action(tab, ("Press",))
                        problems.extend(alert_after(app, settings, name, "Settings", "Contact the author",
                                                    dump_folder))
                        # A desktop whose mail handler is a chooser of its own, cancelled: the
                        # same alert, once the chooser closed, and nothing said while it is up.
                        register_mail_chooser()
                        problems.extend(alert_after(
                            app, settings, name, "Settings with the desktop's mail chooser", "Contact the author",
                            dump_folder, lambda: cancel_chooser(app, settings, "Settings with the desktop's mail chooser")))
                        if x_windows_named(CHOOSER_TITLE):
                            problems.append(("Settings with the desktop's mail chooser",
                                             "the desktop's mail chooser came up again after it was cancelled"))
                    break

    # The same element on each page a window switches to is one problem, named where first met.
    seen = set()
    unique = []
    for what, problem in problems:
        if problem not in seen:
            seen.add(problem)
            unique.append(f"{what}: {problem}")
    problems = unique
    for problem in problems:
        print(problem)
    print(f"{len(problems)} problem(s); the trees are in {dump_folder}")
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
