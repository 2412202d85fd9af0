#!/bin/sh
# Runs the program under the real Orca, headless: the accessibility bus, a window manager, an
# unlocked keyring, speech-dispatcher's dummy output and Orca writing what it says to a file; then
# drives the program with the keyboard and checks what Orca said. Runs on the X display the
# caller provides (xvfb-run), with private folders and a session bus of its own.
#   speak_under_orca.sh <orca_speech.py> <speech log folder> <tunestead>
set -eu
. "$(dirname "$0")/accessible_session.sh"
in_private_session TUNESTEAD_ORCA_SESSION "$@"
driver=$1
logs=$2
program=$3
home=$HOME
mkdir -p "$logs"
rm -f "$logs/speech.log" "$logs/orca.log" "$logs/program.log"

require orca speech-dispatcher xdotool gnome-keyring-daemon
start_accessible_desktop
# A login keyring that is open, so that the channels load as on a desktop.
echo -n test-password | gnome-keyring-daemon --unlock --components=secrets > "$home/keyring.log" 2>&1

start_orca "$logs/speech.log" "$logs/orca.log" "$(dirname "$0")/orca_apart.py"

export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
status=0
/usr/bin/python3 "$driver" "$logs/speech.log" "$program" "$logs/program.log" || status=$?
if [ "$status" -ne 0 ]; then
    echo "--- what Orca said" >&2
    cat "$logs/speech.log" >&2 || true
    echo "--- the program's output" >&2
    tail -n 20 "$logs/program.log" >&2 || true
fi
exit "$status"
