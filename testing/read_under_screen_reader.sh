#!/bin/sh
# Starts the program and the widget with the accessibility bus up, as a desktop with a screen
# reader has them, and reads their windows over AT-SPI. Runs on the X display and session bus the
# caller provides (xvfb-run, dbus-run-session), with private folders.
#   read_under_screen_reader.sh <screen_reader_read.py> <dump folder> <tunestead> <tunestead-widget>
set -eu
reader=$1
dump=$2
program=$3
widget=$4

home=$(mktemp -d)
runtime=$(mktemp -d)
chmod 700 "$runtime"
pids=""
cleanup() {
    for pid in $pids; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$home" "$runtime"
}
trap cleanup EXIT

export HOME="$home"
export XDG_RUNTIME_DIR="$runtime"
export XDG_CONFIG_HOME="$home/config"
export XDG_DATA_HOME="$home/share"
export XDG_CACHE_HOME="$home/cache"
export TUNESTEAD_DATA_DIR="$home/data"
mkdir -p "$XDG_CONFIG_HOME/tunestead" "$TUNESTEAD_DATA_DIR" "$dump"
# A later launch: the main window, without the welcome window in front of it (the in-process
# check reads the welcome window).
printf '[General]\nhasSeenWelcomeWindow=true\n' > "$XDG_CONFIG_HOME/tunestead/settings.ini"

launcher=/usr/libexec/at-spi-bus-launcher
if [ ! -x "$launcher" ]; then
    echo "at-spi-bus-launcher is missing: scripts/setup installs at-spi2-core" >&2
    exit 1
fi
"$launcher" --launch-immediately > "$home/bus.log" 2>&1 &
pids="$!"
i=0
until dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null 2>&1; do
    i=$((i + 1))
    if [ "$i" -gt 100 ]; then
        echo "the accessibility bus did not come up:" >&2
        cat "$home/bus.log" >&2
        exit 1
    fi
    sleep 0.1
done

export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
export QT_ACCESSIBILITY=1
"$program" > "$home/program.log" 2>&1 &
pids="$! $pids"
"$widget" > "$home/widget.log" 2>&1 &
pids="$! $pids"

status=0
/usr/bin/python3 "$reader" "$dump" Tunestead "Now Playing" || status=$?
if [ "$status" -ne 0 ]; then
    echo "--- the program's output" >&2
    tail -n 40 "$home/program.log" >&2
fi
exit "$status"
