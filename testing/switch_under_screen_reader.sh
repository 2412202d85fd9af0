#!/bin/sh
# Starts the program on a later launch with the accessibility bus up and an open keyring, as a
# desktop with a screen reader has it, and checks what each switch of the main window's channel
# pages tells a reader. Runs on the X display the caller provides (xvfb-run), with private folders
# and a session bus of its own.
#   switch_under_screen_reader.sh <screen_reader_switches.py> <tunestead>
set -eu
. "$(dirname "$0")/accessible_session.sh"
in_private_session TUNESTEAD_SWITCH_SESSION "$@"
checker=$1
program=$2

start_accessible_desktop
# A login keyring that is open, so that the channels load as on a desktop.
echo -n test-password | gnome-keyring-daemon --unlock --components=secrets > "$HOME/keyring.log" 2>&1
printf '[General]\nhasSeenWelcomeWindow=true\n' > "$XDG_CONFIG_HOME/tunestead/settings.ini"
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
"$program" > "$HOME/program.log" 2>&1 &
pids="$! $pids"
status=0
/usr/bin/python3 "$checker" || status=$?
if [ "$status" -ne 0 ]; then
    echo "--- the program's output" >&2
    tail -n 20 "$HOME/program.log" >&2
fi
exit "$status"
