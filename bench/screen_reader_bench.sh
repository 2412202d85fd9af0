#!/bin/sh
# What a screen reader's user waits for, under the real Orca (headless, speech to its log): runs
# the program on a first launch with the accessibility bus, a window manager, an open keyring and
# Orca, then screen_reader_bench.py measures opening Settings and switching the channel pages.
# Runs on the X display the caller provides (xvfb-run), with private folders and a session bus.
#   screen_reader_bench.sh <screen_reader_bench.py> <tunestead> [rounds]
set -eu
. "$(dirname "$0")/../testing/accessible_session.sh"
in_private_session TUNESTEAD_BENCH_SESSION "$@"
bench=$1
program=$2
rounds=${3:-3}

start_accessible_desktop
echo -n test-password | gnome-keyring-daemon --unlock --components=secrets > "$HOME/keyring.log" 2>&1
start_orca "$HOME/speech.log" "$HOME/orca.log" "$(dirname "$0")/../testing/orca_apart.py"

export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
status=0
/usr/bin/python3 "$bench" "$HOME/speech.log" "$program" "$HOME/program.log" "$rounds" || status=$?
if [ "$status" -ne 0 ]; then
    echo "--- what Orca said" >&2
    cat "$HOME/speech.log" >&2 || true
    echo "--- the program's output" >&2
    tail -n 20 "$HOME/program.log" >&2 || true
fi
exit "$status"
