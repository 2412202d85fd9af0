#!/bin/sh
# Starts Tunestead on the X display the caller provides (xvfb-run), with private folders and no
# session bus, waits until it shows something, saves a screenshot and ends it again.
#   launch_under_xvfb.sh <tunestead> <tunestead_screen_grab> <screenshot.png>
set -eu
program=$1
grab=$2
screenshot=$3

home=$(mktemp -d)
runtime=$(mktemp -d)
chmod 700 "$runtime"
pid=""
cleanup() {
    if [ -n "$pid" ]; then
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    fi
    rm -rf "$home" "$runtime"
}
trap cleanup EXIT

export HOME="$home"
export XDG_RUNTIME_DIR="$runtime"
export XDG_CONFIG_HOME="$home/config"
export XDG_DATA_HOME="$home/share"
export XDG_CACHE_HOME="$home/cache"
export TUNESTEAD_DATA_DIR="$home/data"
export DBUS_SESSION_BUS_ADDRESS="unix:path=$runtime/no-bus"
mkdir -p "$XDG_CONFIG_HOME/tunestead"
# A later launch: the main window, without the welcome window in front of it.
printf '[General]\nhasSeenWelcomeWindow=true\n' > "$XDG_CONFIG_HOME/tunestead/settings.ini"

"$program" > "$home/tunestead.log" 2>&1 &
pid=$!
if ! "$grab" "$screenshot" 30; then
    cat "$home/tunestead.log" >&2
    exit 1
fi
if ! kill -0 "$pid" 2>/dev/null; then
    echo "tunestead ended early:" >&2
    cat "$home/tunestead.log" >&2
    exit 1
fi
