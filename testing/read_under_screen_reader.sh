#!/bin/sh
# Starts the program and the widget with the accessibility bus up, as a desktop with a screen
# reader has them, and reads their windows over AT-SPI. Runs on the X display the caller provides
# (xvfb-run), with private folders and a session bus of its own.
#   read_under_screen_reader.sh <screen_reader_read.py> <dump folder> <tunestead> <tunestead-widget>
set -eu
. "$(dirname "$0")/accessible_session.sh"
in_private_session TUNESTEAD_SCREEN_READER_SESSION "$@"
reader=$1
dump=$2
program=$3
widget=$4
home=$HOME

rm -rf "$dump/first-launch" "$dump/later-launch"
mkdir -p "$dump"

start_accessible_desktop

export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
status=0
# Reads what the program shows, then ends it: $1 names the pass, the rest the applications.
read_pass() {
    pass=$1
    shift
    /usr/bin/python3 "$reader" "$dump/$pass" "$@" || status=1
    for pid in $running; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    running=""
}

# The first launch: the welcome window (and whatever else opens with it).
"$program" > "$home/first.log" 2>&1 &
running="$!"
pids="$! $pids"
read_pass first-launch Tunestead

# A later launch: the main window, and the widget beside it, with an open login keyring, so that
# the channels load as on a desktop and each channel's page is walked.
echo -n test-password | gnome-keyring-daemon --unlock --components=secrets > "$home/keyring.log" 2>&1
printf '[General]\nhasSeenWelcomeWindow=true\n' > "$XDG_CONFIG_HOME/tunestead/settings.ini"
"$program" > "$home/program.log" 2>&1 &
running="$!"
pids="$! $pids"
"$widget" > "$home/widget.log" 2>&1 &
running="$! $running"
pids="$! $pids"
read_pass later-launch Tunestead "Now Playing"

if [ "$status" -ne 0 ]; then
    echo "--- the program's output" >&2
    tail -n 20 "$home/first.log" "$home/program.log" "$home/widget.log" >&2
fi
exit "$status"
