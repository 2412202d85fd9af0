#!/usr/bin/python3
"""Presses Return in every channel page's token and key field as a keyboard user does, through the
X server, with a window manager and Orca running, and checks that it did what the field's button
does: the token reached the service (a fake ListenBrainz on 127.0.0.1 that answers as the real one
documents) or the key the keyring. Each channel is switched on through its check box's action, as
a reader's "activate" does, and its field is reached with Tab.

    token_fields_return.py <speech log> <tunestead> <program log> <settings file>

Ends with status 1 when a Return did nothing, 2 when the program or Orca never came up."""

import http.server
import json
import os
import re
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import orca_speech  # noqa: E402
import screen_reader_read as reader  # noqa: E402

START_SECONDS = 120
STEP_SECONDS = 30


class Failure(Exception):
    pass


class FakeListenBrainz(http.server.BaseHTTPRequestHandler):
    """GET /1/validate-token as ListenBrainz documents it: 200 with the user's name for a token."""

    seen = []

    def do_GET(self):
        FakeListenBrainz.seen.append((self.path, self.headers.get("Authorization", "")))
        if self.path.endswith("/1/validate-token"):
            body = {"code": 200, "message": "Token valid.", "valid": True, "user_name": "alice"}
            status = 200
        else:
            body = {"code": 404, "error": "Not found"}
            status = 404
        data = json.dumps(body).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *arguments):
        pass


def wait_for(condition, seconds=STEP_SECONDS):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        found = condition()
        if found:
            return found
        time.sleep(0.1)
    return condition()


def shown(window, role, name):
    found = reader.find_all(window, lambda a: a.getRoleName() == role and re.search(name, a.name or "")
                            and reader.showing(a))
    return found[0] if found else None


def focused(window):
    return reader.focus_holder(reader.focused_objects(window))


def add_channel(speech, window, type_name):
    """Through the add-channel menu, with the keys: Orca says each entry as it is chosen."""
    add = shown(window, "push button", r"^Add a new channel$")
    if add is None:
        raise Failure("no add-channel button")
    channels = shown(window, "list", r"^Channels$")
    reader.click(reader.children(channels)[0])
    tab_to(window, add)
    speech.at = len(speech.lines())
    reader.xdotool("key", "--clearmodifiers", "space")
    said = [speech.next_words("the add-channel menu opening")] + speech.following("the add-channel menu")
    # Its entry is said, as Orca says a menu's entry; not the window.
    if any(re.search(r"\bframe\.$", words) for words in said) or not re.match(r"^[A-Z]", said[0]):
        raise Failure(f"opening the add-channel menu was not said as its entry: {said}")
    for _ in range(16):
        if any(words.startswith(type_name + " ") or words.startswith(type_name + ".") for words in said):
            break
        reader.xdotool("key", "--clearmodifiers", "Down")
        said = [speech.next_words("the next entry")] + speech.following("the next entry")
    else:
        raise Failure(f"Down never reached the {type_name} entry")
    reader.xdotool("key", "--clearmodifiers", "Return")
    if not wait_for(lambda: any((c.name or "").startswith(type_name) for c in reader.children(channels))):
        raise Failure(f"the add-channel menu added no {type_name}")


def tab_to(window, field, limit=16):
    """Tab from where the focus is until the field has it."""
    for _ in range(limit):
        if field in focused(window):
            return
        reader.xdotool("key", "--clearmodifiers", "Tab")
        before = reader.focus_key(reader.focused_objects(window))
        reader.wait_for_focus_change(window, before)
    if field not in focused(window):
        raise Failure(f"{limit} presses of Tab never reached {field.name!r}")


def check_page(app, window, case):
    channel, field_name, server_field, proof = case
    channels = shown(window, "list", r"^Channels$")
    item = wait_for(lambda: next((c for c in reader.children(channels) if (c.name or "").startswith(channel)), None))
    if item is None:
        raise Failure(f"the channel list holds no {channel}")
    reader.click(item)
    toggle = wait_for(lambda: shown(window, "check box", r"^Enable .*(scrobbling|posting)|^Enable "))
    if toggle is None:
        raise Failure(f"the {channel} page shows no switch")
    # Switched on through its action, as a reader's "activate" does: the page shows its field.
    if not reader.states(toggle).contains(reader.pyatspi.STATE_CHECKED):
        reader.do_action(toggle, {"Toggle", "toggle", "Press", "press"})
    if server_field:
        # The server's address first: the token section shows once the page has one.
        address = wait_for(lambda: shown(window, "text", "^" + re.escape(server_field) + "$"))
        if address is None:
            raise Failure(f"{channel}: switched on through its action, the page shows no {server_field!r} field")
        address.queryComponent().grabFocus()
        wait_for(lambda: address in focused(window))
        reader.xdotool("key", "--clearmodifiers", "ctrl+a")
        reader.xdotool("type", "--delay", "15", os.environ["TUNESTEAD_FAKE_SERVER"])
        reader.xdotool("key", "--clearmodifiers", "Tab")
    field = wait_for(lambda: shown(window, "password text", "^" + re.escape(field_name) + "$"))
    if field is None:
        raise Failure(f"{channel}: switched on through its action, the page shows no {field_name!r} field")
    if not server_field:
        toggle.queryComponent().grabFocus()
        wait_for(lambda: toggle in focused(window))
    tab_to(window, field)
    token = f"token-of-{len(FakeListenBrainz.seen)}-{channel.split()[0].lower()}"
    reader.xdotool("type", "--delay", "15", token)
    reader.xdotool("key", "--clearmodifiers", "Return")
    if proof == "request":
        expected = "Token " + token
        if not wait_for(lambda: any(header == expected for _, header in FakeListenBrainz.seen)):
            raise Failure(f"{channel}: Return in {field_name!r} sent no request with the token; "
                          f"the server saw {FakeListenBrainz.seen}")
    if not wait_for(lambda: shown(window, "push button", r"^Disconnect$")):
        raise Failure(f"{channel}: after Return in {field_name!r} the page does not show the stored "
                      f"{'account' if proof == 'request' else 'key'}")


CASES = [
    # channel in the list (added first when absent), its field, a server address field, the proof
    ("ListenBrainz", "User Token", None, "request"),
    ("ListenBrainz-compatible", "User Token", "API Base URL", "request"),
    ("Maloja", "API Key", "Base URL", "keyring"),
]


def main():
    speech = orca_speech.Speech(sys.argv[1])
    program, program_log, settings_file = sys.argv[2], sys.argv[3], sys.argv[4]
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), FakeListenBrainz)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    address = f"http://127.0.0.1:{server.server_address[1]}"
    os.environ["TUNESTEAD_FAKE_SERVER"] = address
    with open(settings_file, "w") as settings:
        settings.write(f"[General]\nhasSeenWelcomeWindow=true\nlistenBrainzAPIBaseURL={address}\n")
    try:
        speech.wait_for(r"^Screen reader on\.$", "Orca starting", START_SECONDS)
    except orca_speech.Failure as failure:
        print(failure, file=sys.stderr)
        sys.exit(2)
    with open(program_log, "w") as output:
        running = subprocess.Popen([program], stdout=output, stderr=subprocess.STDOUT)
        try:
            app = reader.application("Tunestead")
            window = app and reader.wait_for_window(app, "Tunestead (BETA)")
            if window is None:
                print("the main window never showed", file=sys.stderr)
                sys.exit(2)
            settings_window = reader.wait_for_window(app, "Settings")
            if settings_window is not None:
                reader.activate(settings_window)
                reader.xdotool("key", "Escape")
                wait_for(lambda: not reader.showing(settings_window))
            reader.activate(window)
            channels = shown(window, "list", r"^Channels$")
            if channels is None or not wait_for(lambda: channels.childCount > 1, START_SECONDS):
                raise Failure("the channel list never held channels")
            for case in CASES:
                if not any((c.name or "").startswith(case[0]) for c in reader.children(channels)):
                    add_channel(speech, window, case[0])
                check_page(app, window, case)
        except Failure as failure:
            print(f"Return did not do what the button does: {failure}", file=sys.stderr)
            sys.exit(1)
        finally:
            running.terminate()
            try:
                running.wait(timeout=30)
            except subprocess.TimeoutExpired:
                running.kill()
            server.shutdown()
    print(f"Return in every token and key field did what its button does: {[c[0] for c in CASES]}")


if __name__ == "__main__":
    main()
