#!/bin/sh
# Starts the widget program on the X display the caller provides (xvfb-run), over a shared suite
# that holds a record, in private folders; saves a screenshot once it shows and ends it again.
#   launch_under_xvfb.sh <tunestead-widget> <tunestead_screen_grab> <screenshot.png>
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
export TUNESTEAD_DATA_DIR="$home/data"
export DBUS_SESSION_BUS_ADDRESS="unix:path=$runtime/no-bus"
mkdir -p "$TUNESTEAD_DATA_DIR"
printf '%s' '{"nowPlayingWidgetData": {"title": "Harder", "artist": "Daft Punk", "albumTitle": "Discovery",
  "releaseYear": 2001, "recognizedAt": 736257600, "trackID": "6F1C2A3B-0000-4000-8000-00000000ABCD"}}' \
    > "$TUNESTEAD_DATA_DIR/group.org.tunestead.Tunestead.json"

"$program" --size medium > "$home/widget.log" 2>&1 &
pid=$!
if ! "$grab" "$screenshot" 30; then
    cat "$home/widget.log" >&2
    exit 1
fi
if ! kill -0 "$pid" 2>/dev/null; then
    echo "tunestead-widget ended early:" >&2
    cat "$home/widget.log" >&2
    exit 1
fi
