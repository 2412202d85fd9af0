#!/bin/sh
# Runs a test program as a client of a headless sway (wlroots) session of its own: a private
# runtime folder and session bus. sway refuses to run as root, so as root it runs as a mapped user.
#   run_under_sway.sh <program> [arguments...]
set -eu
command -v sway >/dev/null || { echo "sway is not installed: scripts/setup installs it" >&2; exit 1; }
if [ -z "${TUNESTEAD_SWAY_SESSION:-}" ]; then
    TUNESTEAD_SWAY_SESSION=$(mktemp -d)
    export TUNESTEAD_SWAY_SESSION
    chmod 755 "$TUNESTEAD_SWAY_SESSION"
    export XDG_RUNTIME_DIR="$TUNESTEAD_SWAY_SESSION/runtime" HOME="$TUNESTEAD_SWAY_SESSION/home"
    mkdir -p "$XDG_RUNTIME_DIR" "$HOME"
    chmod 700 "$XDG_RUNTIME_DIR"
    status=0
    dbus-run-session -- sh "$0" "$@" || status=$?
    rm -rf "$TUNESTEAD_SWAY_SESSION"
    exit "$status"
fi

base=$TUNESTEAD_SWAY_SESSION
sway_pid=""
cleanup() {
    if [ -n "$sway_pid" ]; then
        kill "$sway_pid" 2>/dev/null || true
        wait "$sway_pid" 2>/dev/null || true
    fi
}
trap cleanup EXIT

printf 'output HEADLESS-1 resolution 1280x800\nxwayland disable\n' > "$base/sway.conf"
export WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman XDG_SESSION_TYPE=wayland
if [ "$(id -u)" = 0 ]; then
    unshare --map-user=1000 --map-group=1000 sway -c "$base/sway.conf" > "$base/sway.log" 2>&1 &
else
    sway -c "$base/sway.conf" > "$base/sway.log" 2>&1 &
fi
sway_pid=$!
tries=0
display=""
until [ -n "$display" ]; do
    display=$(cd "$XDG_RUNTIME_DIR" && ls wayland-* 2>/dev/null | grep -v '\.lock$' | head -n 1 || true)
    tries=$((tries + 1))
    if [ -z "$display" ] && { [ "$tries" -gt 600 ] || ! kill -0 "$sway_pid" 2>/dev/null; }; then
        echo "sway did not start:" >&2
        cat "$base/sway.log" >&2
        exit 1
    fi
    [ -n "$display" ] || sleep 0.1
done
status=0
WAYLAND_DISPLAY=$display QT_QPA_PLATFORM=wayland "$@" || status=$?
if [ "$status" -ne 0 ]; then
    echo "sway said:" >&2
    tail -n 40 "$base/sway.log" >&2
fi
exit "$status"
