#!/bin/sh
# Starts the program under a window manager with the accessibility bus, an open keyring and Orca
# running, as a desktop with a screen reader has them, and has the driver press keys through the
# X server. Runs on the X display the caller provides (xvfb-run), with private folders and a
# session bus of its own.
#   return_under_desktop.sh <token_fields_return.py> <speech log folder> <tunestead> <window manager>
set -eu
. "$(dirname "$0")/accessible_session.sh"
in_private_session TUNESTEAD_RETURN_SESSION "$@"
driver=$1
logs=$2
program=$3
manager=$4
mkdir -p "$logs"
rm -f "$logs/speech.log" "$logs/orca.log" "$logs/program.log"
require orca speech-dispatcher xdotool gnome-keyring-daemon

start_accessible_desktop "$manager"
# A login keyring that is open, so that the channels load and store as on a desktop.
echo -n test-password | gnome-keyring-daemon --unlock --components=secrets > "$HOME/keyring.log" 2>&1
start_orca "$logs/speech.log" "$logs/orca.log" "$(dirname "$0")/orca_apart.py"
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
status=0
/usr/bin/python3 "$driver" "$logs/speech.log" "$program" "$logs/program.log" "$XDG_CONFIG_HOME/tunestead/settings.ini" \
    || status=$?
if [ "$status" -ne 0 ]; then
    echo "--- the program's output" >&2
    tail -n 30 "$logs/program.log" >&2 || true
fi
exit "$status"
