#!/usr/bin/python3
"""Reads a running program's windows over AT-SPI as a screen reader does (name, role,
description), checks what reaches the reader, and walks the program's windows through the
actions a screen reader offers: the menu bar's items, the settings window's tabs, the add
menu's channel types.

    screen_reader_read.py <dump folder> <application name> [<application name>...]

Writes each window's tree to <dump folder>/<window>.txt, prints every problem and ends with
status 1 when there is one (2 when an application never came up)."""

import os
import re
import sys
import time

import pyatspi

OBJECT_REPLACEMENT = "\ufffc"
MARKUP = re.compile(r"\[[^\]]+\]\([^)]*\)|\*\*\S[^*]*\*\*|</?[a-zA-Z][a-zA-Z0-9]*(\s[^>]*)?/?>|&(nbsp|amp|lt|gt|quot);")
SYMBOL_NAME = re.compile(
    r"\b[a-z][a-z0-9]*(\.(fill|circle|square|triangle|slash|badge|rectangle|ellipsis|plus|minus|xmark|checkmark"
    r"|exclamationmark|questionmark|info|arrow|up|down|left|right|forward|backward|clockwise|counterclockwise"
    r"|and|on|off))+\b")
WINDOW_ROLES = {"frame", "dialog", "window", "alert", "file chooser", "popup menu", "tool tip"}
INTERACTIVE_ROLES = {"push button", "check box", "radio button", "toggle button", "link", "menu item", "page tab",
                     "combo box", "spin button", "slider", "entry", "password text", "text", "list item",
                     "check menu item", "radio menu item", "tree item"}
WAIT_SECONDS = 20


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
    """The window's tree as lines, and what is wrong in it."""
    lines = []
    problems = []
    role = window.getRoleName()
    if role not in WINDOW_ROLES:
        problems.append(f'{what}: the window reads as "{role}", not as a window or dialog')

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
        text = text_of(acc)
        if text and OBJECT_REPLACEMENT in text:
            found.append("its text holds object replacement characters")
        for problem in found:
            problems.append(f"{what}: {path_of(acc, window)}: {problem}")
        for child in children(acc):
            visit(child, depth + 1)

    visit(window, 0)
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


def wait_for(condition, seconds=WAIT_SECONDS):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        found = condition()
        if found:
            return found
        time.sleep(0.2)
    return None


def find(acc, test, depth=0):
    if depth > 60:
        return None
    if test(acc):
        return acc
    for child in children(acc):
        found = find(child, test, depth + 1)
        if found:
            return found
    return None


def find_all(acc, test, depth=0):
    found = [acc] if test(acc) else []
    if depth < 60:
        for child in children(acc):
            found += find_all(child, test, depth + 1)
    return found


def press(acc):
    action = acc.queryAction()
    for i in range(action.nActions):
        if action.getName(i) in ("Press", "press", "Toggle", "click"):
            action.doAction(i)
            return True
    if action.nActions:
        action.doAction(0)
        return True
    return False


def window_titled(app, title_start):
    return wait_for(lambda: next((w for w in windows(app) if (w.name or "").startswith(title_start)), None))


def menu_item(app, name):
    """The menu bar's item `name`, in any of the application's windows."""
    for window in windows(app):
        bar = find(window, lambda a: a.getRoleName() == "menu bar")
        if not bar:
            continue
        item = find(bar, lambda a: a.getRoleName() == "menu item" and (a.name or "").replace("&", "") == name)
        if item:
            return item
    return None


def main():
    dump_folder = sys.argv[1]
    names = sys.argv[2:]
    os.makedirs(dump_folder, exist_ok=True)
    problems = []
    read = set()

    def read_all(app, label):
        for window in windows(app):
            what = f"{label}: {window.getRoleName()} {window.name}"
            if what not in read:
                read.add(what)
                problems.extend(read_window(window, what, dump_folder))

    for name in names:
        app = application(name)
        if app is None:
            print(f"{name}: never came up on the accessibility bus", file=sys.stderr)
            sys.exit(2)
        read_all(app, name)

        # The settings window through the menu bar, each of its tabs through the tab list.
        settings = menu_item(app, "Settings…")
        if settings:
            press(settings)
            window = window_titled(app, "Settings") or window_titled(app, "General")
            if not window:
                problems.append(f"{name}: the menu bar's Settings… opened no window")
            else:
                tabs = find(window, lambda a: a.getRoleName() == "page tab list")
                if tabs:
                    for index in range(tabs.childCount):
                        tab_name = tabs.getChildAtIndex(index).name
                        tabs.querySelection().selectChild(index)
                        time.sleep(0.5)
                        what = f"{name}: the settings window, tab {tab_name}"
                        problems.extend(read_window(window, what, dump_folder))
                else:
                    problems.append(f"{name}: the settings window has no tab list a reader can switch")
        # Each channel type the main window's add menu offers, added through the menu's items.
        add = None
        for window in windows(app):
            add = add or find(window, lambda a: a.getRoleName() in ("push button", "toggle button")
                              and (a.name or "").startswith("Add"))
        if add:
            main_window = add
            while main_window.parent is not None and main_window.getRoleName() not in WINDOW_ROLES \
                    and main_window.parent.getRoleName() != "application":
                main_window = main_window.parent
            offered = None
            done = set()
            while True:
                press(add)
                menu = wait_for(lambda: next((w for w in windows(app) if w.getRoleName() in ("popup menu", "menu", "window")
                                              and find(w, lambda a: a.getRoleName() == "menu item")), None), 5)
                if not menu:
                    problems.append(f"{name}: the add button opened no menu")
                    break
                items = find_all(menu, lambda a: a.getRoleName() == "menu item" and showing(a))
                if offered is None:
                    offered = [i.name for i in items]
                    problems.extend(read_window(menu, f"{name}: the add menu", dump_folder))
                left = [i for i in items if i.name not in done]
                if not left:
                    break
                item = left[0]
                done.add(item.name)
                press(item)
                time.sleep(1.0)
                problems.extend(read_window(main_window, f"{name}: the main window, a new {item.name} page",
                                            dump_folder))

    for problem in problems:
        print(problem)
    print(f"{len(problems)} problem(s); the trees are in {dump_folder}")
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
