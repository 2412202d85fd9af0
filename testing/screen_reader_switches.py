#!/usr/bin/python3
"""Switches the main window's channel pages as a screen reader's user does (into the list, then
Down to each channel) and checks the events each switch sends the reader: a page is built before it
shows, not told piece by piece as it shows (see screen_reader_read.EventRecord). Then off the list
and back: the channel is told as the focus again. Ends with status
1 when a switch sent such events or did not come, 2 when the program never came up."""

import sys
import time

import screen_reader_read as reader

# The channels load once the keychain has answered: bounded for a loaded machine.
LOAD_SECONDS = 60


def wait_for(condition, seconds):
    deadline = time.monotonic() + seconds
    while not condition() and time.monotonic() < deadline:
        time.sleep(0.1)
    return condition()


def menu_bar_focus(app, window):
    """F10 opens the window's first menu and Down chooses its first item: that item reports the
    focus, neither the menu bar nor the open menu's title in it (Qt has both report it too).
    Escape closes it again."""
    bars = reader.find_all(window, lambda a: a.getRoleName() == "menu bar" and reader.showing(a))
    if not bars:
        return ["the main window shows no menu bar"]
    bar = bars[0]
    parts = [bar] + reader.children(bar)
    reader.activate(window)
    reader.xdotool("key", "F10")
    # F10 opens the menu with none of its items chosen: Down chooses the first.
    wait_for(lambda: any(reader.showing(m) for t in parts[1:] for m in reader.children(t)), reader.FOCUS_SECONDS)
    reader.xdotool("key", "Down")

    # Qt tells a menu as a child of its title, not as a window of the program's.
    def focused_items():
        return [o for o in reader.focused_objects(window) if "menu item" in o.getRoleName() and o not in parts]
    problems = []
    if not wait_for(focused_items, reader.FOCUS_SECONDS):
        problems.append(f"F10 and Down chose no menu item that reports the focus; the focus is reported by "
                        f"{[(o.getRoleName(), o.name) for o in reader.focused_objects(window)]}")
    else:
        also = [o for o in reader.focused_objects(window) if o in parts]
        if also:
            problems.append(f"with a menu open the menu bar reports the focus too: "
                            f"{[(o.getRoleName(), o.name) for o in also]}")
    reader.xdotool("key", "Escape")
    wait_for(lambda: not focused_items(), reader.FOCUS_SECONDS)
    return problems


def main():
    record = reader.EventRecord()
    app = reader.application("Tunestead")
    if app is None:
        print("Tunestead never came up on the accessibility bus", file=sys.stderr)
        sys.exit(2)
    window = reader.wait_for_window(app, "Tunestead (BETA)")
    if window is None:
        print("the main window never showed", file=sys.stderr)
        sys.exit(2)
    # A launch with a permission not yet granted opens Settings over it: closed as its user does.
    settings = reader.wait_for_window(app, "Settings")
    if settings is not None:
        reader.activate(settings)
        reader.xdotool("key", "Escape")
        wait_for(lambda: not reader.showing(settings), reader.FOCUS_SECONDS)
    lists = reader.find_all(window, lambda a: a.getRoleName() == "list" and a.name == "Channels" and reader.showing(a))
    if not lists or not wait_for(lambda: lists[0].childCount > 1, LOAD_SECONDS):
        print(f"the channel list never held channels within {LOAD_SECONDS} s", file=sys.stderr)
        sys.exit(1)
    channels = lists[0]
    reader.activate(window)
    first = channels.getChildAtIndex(0)
    reader.click(first)
    problems = []
    if not wait_for(lambda: first in reader.focused_objects(window), reader.FOCUS_SECONDS):
        problems.append(f"a click on {first.name!r} gave it no focus")
    for index in range(1, channels.childCount):
        item = channels.getChildAtIndex(index)
        record.start()
        reader.xdotool("key", "Down")
        events = record.stop(lambda: item in reader.focused_objects(window))
        if item not in reader.focused_objects(window):
            problems.append(f"Down did not reach {item.name!r}")
            break
        problems += record.problems(events, f"Down to {item.name!r}")
    # Off the list and back: the item the keys act on is told as the focus again, and reports
    # the focus only while the list has it.
    current = channels.getChildAtIndex(channels.childCount - 1)
    reader.xdotool("key", "Tab")
    if not wait_for(lambda: reader.focused_objects(window) and current not in reader.focused_objects(window),
                    reader.FOCUS_SECONDS):
        problems.append(f"after Tab off the list {current.name!r} still reports the focus")
    record.start()
    reader.xdotool("key", "shift+Tab")
    events = record.stop(lambda: current in reader.focused_objects(window))
    if not any(source == current and (kind == "focus:" or (kind == "object:state-changed:focused" and detail))
               for kind, detail, source in events):
        problems.append(f"Shift+Tab back into the list did not tell {current.name!r} as the focus: "
                        f"{[(kind, record.describe(source)) for kind, detail, source in events]}")
    problems += menu_bar_focus(app, window)
    for problem in problems:
        print(problem)
    print(f"{len(problems)} problem(s) in {channels.childCount - 1} switches of the channel pages")
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
