#!/bin/sh
# Starts a Tunestead program on the X display the caller provides (xvfb-run), with private
# folders and no session bus, waits until it shows something, saves a screenshot and ends it.
#   launch_under_xvfb.sh <tunestead_screen_grab> <screenshot.png> <program> [arguments...]
# With TUNESTEAD_XVFB_SUITE naming a file, that file is the shared suite of the data folder.
# With TUNESTEAD_XVFB_DESKTOP_ENTRY naming the program's desktop entry, a window of the program
# must carry the entry's StartupWMClass as its WM_CLASS, by which X11 desktops tie it to the entry.
set -eu
grab=$1
screenshot=$2
program=$3
shift 3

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
mkdir -p "$XDG_CONFIG_HOME/tunestead" "$TUNESTEAD_DATA_DIR"
# A later launch: the main window, without the welcome window in front of it.
printf '[General]\nhasSeenWelcomeWindow=true\n' > "$XDG_CONFIG_HOME/tunestead/settings.ini"
if [ -n "${TUNESTEAD_XVFB_SUITE:-}" ]; then
    cp "$TUNESTEAD_XVFB_SUITE" "$TUNESTEAD_DATA_DIR/group.org.tunestead.Tunestead.json"
fi

"$program" "$@" > "$home/program.log" 2>&1 &
pid=$!
if ! "$grab" "$screenshot" 30; then
    cat "$home/program.log" >&2
    exit 1
fi
if ! kill -0 "$pid" 2>/dev/null; then
    echo "$(basename "$program") ended early:" >&2
    cat "$home/program.log" >&2
    exit 1
fi
if [ -n "${TUNESTEAD_XVFB_DESKTOP_ENTRY:-}" ]; then
    class=$(sed -n 's/^StartupWMClass=//p' "$TUNESTEAD_XVFB_DESKTOP_ENTRY")
    if [ -z "$class" ]; then
        echo "$TUNESTEAD_XVFB_DESKTOP_ENTRY has no StartupWMClass: X11 desktops tie no window to it" >&2
        exit 1
    fi
    if ! xdotool search --all --pid "$pid" --class "^$class\$" >/dev/null; then
        echo "No window of $(basename "$program") has the class \"$class\" that $TUNESTEAD_XVFB_DESKTOP_ENTRY names:" >&2
        xdotool search --pid "$pid" --name . 2>/dev/null | while read -r window; do xprop -id "$window" WM_CLASS >&2; done
        exit 1
    fi
fi
