#!/bin/sh
# Runs the program under the real Orca, headless: the accessibility bus, a window manager, an
# unlocked keyring, speech-dispatcher's dummy output and Orca writing what it says to a file; then
# drives the program with the keyboard and checks what Orca said. Runs on the X display the
# caller provides (xvfb-run), with private folders and a session bus of its own.
#   speak_under_orca.sh <orca_speech.py> <speech log folder> <tunestead>
set -eu
if [ -z "${TUNESTEAD_ORCA_SESSION:-}" ]; then
    home=$(mktemp -d)
    trap 'rm -rf "$home"' EXIT
    export HOME="$home"
    export XDG_RUNTIME_DIR="$home/runtime"
    export XDG_CONFIG_HOME="$home/config"
    export XDG_DATA_HOME="$home/share"
    export XDG_CACHE_HOME="$home/cache"
    export TUNESTEAD_DATA_DIR="$home/data"
    mkdir -p "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME/tunestead" "$XDG_CONFIG_HOME/speech-dispatcher" "$XDG_DATA_HOME" \
        "$TUNESTEAD_DATA_DIR"
    chmod 700 "$XDG_RUNTIME_DIR"
    status=0
    TUNESTEAD_ORCA_SESSION=1 dbus-run-session -- sh "$0" "$@" || status=$?
    exit "$status"
fi
driver=$1
logs=$2
program=$3
home=$HOME
mkdir -p "$logs"
rm -f "$logs/speech.log" "$logs/orca.log" "$logs/program.log"

for tool in orca speech-dispatcher xdotool openbox gnome-keyring-daemon; do
    if ! command -v "$tool" >/dev/null; then
        echo "$tool is missing: scripts/setup installs it" >&2
        exit 1
    fi
done

pids=""
cleanup() {
    for pid in $pids; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
}
trap cleanup EXIT

/usr/libexec/at-spi-bus-launcher --launch-immediately > "$home/bus.log" 2>&1 &
pids="$!"
i=0
until dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null 2>&1; do
    i=$((i + 1))
    if [ "$i" -gt 300 ]; then
        echo "the accessibility bus did not come up within 30 s:" >&2
        cat "$home/bus.log" >&2
        exit 1
    fi
    sleep 0.1
done

openbox > "$home/openbox.log" 2>&1 &
pids="$! $pids"
# A login keyring that is open, so that the channels load as on a desktop.
echo -n test-password | gnome-keyring-daemon --unlock --components=secrets > "$home/keyring.log" 2>&1

# Speech goes nowhere audible: speech-dispatcher's dummy module. What Orca says is read from its
# own speech logger, which its customizations write to a file as it speaks.
cat > "$XDG_CONFIG_HOME/speech-dispatcher/speechd.conf" <<CONF
AddModule "dummy" "sd_dummy" ""
DefaultModule dummy
CONF
mkdir -p "$home/orca"
cat > "$home/orca/orca-customizations.py" <<PY
import logging
_handler = logging.FileHandler("$logs/speech.log")
_handler.setFormatter(logging.Formatter("%(message)s"))
logging.getLogger("speech").addHandler(_handler)
PY
orca --replace -u "$home/orca" > "$logs/orca.log" 2>&1 &
pids="$! $pids"

export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
status=0
/usr/bin/python3 "$driver" "$logs/speech.log" "$program" "$logs/program.log" || status=$?
if [ "$status" -ne 0 ]; then
    echo "--- what Orca said" >&2
    cat "$logs/speech.log" >&2 || true
    echo "--- the program's output" >&2
    tail -n 20 "$logs/program.log" >&2 || true
fi
exit "$status"
