#!/bin/sh
# Runs a test program as a client of a GNOME Shell (mutter) session of its own: headless under
# Wayland, or with --x11 as the window manager of an X display of its own (Xvfb); a private
# runtime folder, session bus and (empty) system bus, which the shell needs.
#   run_under_gnome_shell.sh [--x11] <program> [arguments...]
set -eu
command -v gnome-shell >/dev/null || { echo "gnome-shell is not installed: scripts/setup installs it" >&2; exit 1; }
# The folders come first: the session bus starts the settings service (dconf) with them.
if [ -z "${TUNESTEAD_GNOME_SESSION:-}" ]; then
    TUNESTEAD_GNOME_SESSION=$(mktemp -d)
    export TUNESTEAD_GNOME_SESSION
    chmod 700 "$TUNESTEAD_GNOME_SESSION"
    export XDG_RUNTIME_DIR="$TUNESTEAD_GNOME_SESSION/runtime" HOME="$TUNESTEAD_GNOME_SESSION/home"
    export XDG_CONFIG_HOME="$HOME/config" XDG_DATA_HOME="$HOME/share" XDG_CACHE_HOME="$HOME/cache"
    mkdir -p "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"
    chmod 700 "$XDG_RUNTIME_DIR"
    status=0
    dbus-run-session -- sh "$0" "$@" || status=$?
    rm -rf "$TUNESTEAD_GNOME_SESSION"
    exit "$status"
fi

base=$TUNESTEAD_GNOME_SESSION
x11=false
if [ "${1:-}" = --x11 ]; then
    x11=true
    shift
fi
shell=""
bus=""
xserver=""
cleanup() {
    if [ -n "$shell" ]; then
        kill "$shell" 2>/dev/null || true
        wait "$shell" 2>/dev/null || true
    fi
    if [ -n "$xserver" ]; then
        kill "$xserver" 2>/dev/null || true
        wait "$xserver" 2>/dev/null || true
    fi
    if [ -n "$bus" ]; then
        kill "$bus" 2>/dev/null || true
    fi
}
trap cleanup EXIT

cat > "$base/system.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN" "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$base/system_bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/><allow user="*"/></policy>
</busconfig>
CONF
dbus-daemon --config-file="$base/system.conf" --fork --print-pid > "$base/bus.pid"
bus=$(cat "$base/bus.pid")
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$base/system_bus"
# An extension of the test's own turns on the shell's unsafe mode, in which org.gnome.Shell.Eval
# answers: the test makes the shell's virtual input devices through it.
extension="$XDG_DATA_HOME/gnome-shell/extensions/unsafe-mode@tunestead.test"
mkdir -p "$extension"
echo '{"uuid": "unsafe-mode@tunestead.test", "name": "Unsafe mode", "description": "For tests", "shell-version": ["43"]}' \
    > "$extension/metadata.json"
echo 'function init() { return { enable() { global.context.unsafe_mode = true; }, disable() {} }; }' \
    > "$extension/extension.js"
gsettings set org.gnome.shell disable-user-extensions false
gsettings set org.gnome.shell enabled-extensions "['unsafe-mode@tunestead.test']"
export XDG_CURRENT_DESKTOP=GNOME LIBGL_ALWAYS_SOFTWARE=1

# Waits until the command after the first three arguments succeeds, while the process `$2` runs
# (seconds on a loaded machine); otherwise says `$1` with the log `$3` and ends the run.
wait_until() {
    what=$1 process=$2 log=$3
    shift 3
    tries=0
    until "$@"; do
        tries=$((tries + 1))
        if [ "$tries" -gt 600 ] || ! kill -0 "$process" 2>/dev/null; then
            echo "$what:" >&2
            cat "$log" >&2
            exit 1
        fi
        sleep 0.1
    done
}

# Under X11 it opens in the overview: the test's windows are shown on the desktop once it has
# closed, which the shell's own word (through the unsafe mode's Eval) tells.
overview_closed() {
    gdbus call --session --dest org.gnome.Shell --object-path /org/gnome/Shell --method org.gnome.Shell.Eval \
        'Main.overview.hide(); Main.layoutManager._startingUp || Main.overview.visible' 2>/dev/null \
        | grep -q "(true, 'false')"
}

if $x11; then
    command -v Xvfb >/dev/null || { echo "Xvfb is not installed: scripts/setup installs it" >&2; exit 1; }
    Xvfb -displayfd 3 -screen 0 1280x1024x24 +extension GLX +extension RANDR -nolisten tcp \
        3> "$base/display" > "$base/xvfb.log" 2>&1 &
    xserver=$!
    wait_until "Xvfb did not start" "$xserver" "$base/xvfb.log" test -s "$base/display"
    export DISPLAY=":$(cat "$base/display")" XDG_SESSION_TYPE=x11
    unset WAYLAND_DISPLAY
    gnome-shell --x11 --replace > "$base/shell.log" 2>&1 &
    shell=$!
    wait_until "GNOME Shell did not start" "$shell" "$base/shell.log" overview_closed
    status=0
    QT_QPA_PLATFORM=xcb "$@" || status=$?
else
    export XDG_SESSION_TYPE=wayland
    gnome-shell --wayland --headless --no-x11 --virtual-monitor 1280x800 --wayland-display=tunestead-test \
        > "$base/shell.log" 2>&1 &
    shell=$!
    wait_until "GNOME Shell did not start" "$shell" "$base/shell.log" test -S "$XDG_RUNTIME_DIR/tunestead-test"
    status=0
    WAYLAND_DISPLAY=tunestead-test QT_QPA_PLATFORM=wayland "$@" || status=$?
fi
if [ "$status" -ne 0 ]; then
    echo "GNOME Shell said:" >&2
    tail -n 40 "$base/shell.log" >&2
fi
exit "$status"
