#!/bin/sh
# Starts the program and the widget with the accessibility bus up, as a desktop with a screen
# reader has them, and reads their windows over AT-SPI. Runs on the X display the caller provides
# (xvfb-run), with private folders and a session bus of its own.
#   read_under_screen_reader.sh <screen_reader_read.py> <dump folder> <tunestead> <tunestead-widget>
set -eu
if [ -z "${TUNESTEAD_SCREEN_READER_SESSION:-}" ]; then
    # The private folders first, so that what the session bus starts (the keyring) uses them.
    home=$(mktemp -d)
    trap 'rm -rf "$home"' EXIT
    export HOME="$home"
    export XDG_RUNTIME_DIR="$home/runtime"
    export XDG_CONFIG_HOME="$home/config"
    export XDG_DATA_HOME="$home/share"
    export XDG_CACHE_HOME="$home/cache"
    export TUNESTEAD_DATA_DIR="$home/data"
    mkdir -p "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME/tunestead" "$TUNESTEAD_DATA_DIR"
    chmod 700 "$XDG_RUNTIME_DIR"
    status=0
    TUNESTEAD_SCREEN_READER_SESSION=1 dbus-run-session -- sh "$0" "$@" || status=$?
    exit "$status"
fi
reader=$1
dump=$2
program=$3
widget=$4
home=$HOME

pids=""
cleanup() {
    for pid in $pids; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
}
trap cleanup EXIT
rm -rf "$dump/first-launch" "$dump/later-launch"
mkdir -p "$dump"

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

# A window manager, so that a window can be activated as on a desktop.
openbox > "$home/openbox.log" 2>&1 &
pids="$! $pids"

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

# A later launch: the main window, and the widget beside it.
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
