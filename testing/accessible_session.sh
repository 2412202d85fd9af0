# Sourced by the scripts that run the program as a screen reader's user has it: private folders
# and a session bus of their own, the accessibility bus and a window manager in it.
#
#   in_private_session MARK "$@"   the first time (MARK unset): makes the private folders and
#                                  runs the calling script again inside its own dbus-run-session
#                                  with MARK set, then exits with its status; the second time it
#                                  returns, and the script goes on in its session.
#   start_accessible_desktop [WM]  the accessibility bus (waited for) and a window manager, openbox
#                                  unless WM names another (xfwm4); both end with the script, as
#                                  does every process id the script adds to $pids.
#   require TOOL...                ends the script, saying which, unless every tool is installed.
#   start_orca SPEECH_LOG ORCA_LOG ORCA_APART
#                                  Orca, started by ORCA_APART (testing/orca_apart.py) apart from
#                                  any other on the machine, speaking nowhere audible; each line it
#                                  says goes to SPEECH_LOG as it says it, its own output to ORCA_LOG.

. "$(dirname "$0")/own_desktop.sh"

in_private_session() {
    mark=$1
    shift
    eval "inside=\${$mark:-}"
    if [ -n "$inside" ]; then
        return 0
    fi
    # The private folders first, so that what the session bus starts (the keyring) uses them.
    home=$(mktemp -d)
    trap 'rm -rf "$home"' EXIT
    export HOME="$home"
    export XDG_RUNTIME_DIR="$home/runtime"
    export XDG_CONFIG_HOME="$home/config"
    export XDG_DATA_HOME="$home/share"
    export XDG_CACHE_HOME="$home/cache"
    export TUNESTEAD_DATA_DIR="$home/data"
    mkdir -p "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME/tunestead" "$XDG_DATA_HOME" "$TUNESTEAD_DATA_DIR"
    chmod 700 "$XDG_RUNTIME_DIR"
    # A desktop without the host's handlers: the links, mails and folders the program opens meet
    # only those the script puts in $XDG_DATA_HOME/applications (or none).
    own_desktop "$home/desktop"
    status=0
    env "$mark=1" dbus-run-session -- sh "$0" "$@" || status=$?
    exit "$status"
}

pids=""
end_started() {
    for pid in $pids; do
        kill "$pid" 2>/dev/null || true
    done
    # xfwm4 at times stays on SIGTERM once the bus it spoke to is gone: what has not ended
    # within 5 s is killed.
    for pid in $pids; do
        i=0
        while [ "$i" -lt 50 ]; do
            case $(ps -o stat= -p "$pid" 2>/dev/null) in
            "" | Z*) break ;;
            esac
            i=$((i + 1))
            sleep 0.1
        done
        kill -KILL "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
}

require() {
    for tool in "$@"; do
        if ! command -v "$tool" >/dev/null; then
            echo "$tool is missing: scripts/setup installs it" >&2
            exit 1
        fi
    done
}

start_accessible_desktop() {
    manager=${1:-openbox}
    trap end_started EXIT
    require /usr/libexec/at-spi-bus-launcher dbus-send "$manager"
    /usr/libexec/at-spi-bus-launcher --launch-immediately > "$HOME/bus.log" 2>&1 &
    pids="$! $pids"
    i=0
    until dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null 2>&1; do
        i=$((i + 1))
        if [ "$i" -gt 300 ]; then
            echo "the accessibility bus did not come up within 30 s:" >&2
            cat "$HOME/bus.log" >&2
            exit 1
        fi
        sleep 0.1
    done
    # A window manager, so that a window can be activated as on a desktop.
    case "$manager" in
    # XFCE's, as its session starts it, without a session manager to register with.
    xfwm4) xfwm4 --compositor=off --sm-client-disable > "$HOME/$manager.log" 2>&1 & ;;
    *) "$manager" > "$HOME/$manager.log" 2>&1 & ;;
    esac
    pids="$! $pids"
}

start_orca() {
    # Speech goes nowhere audible: speech-dispatcher's dummy module. What Orca says is read from
    # its own speech logger, which its customizations write to a file as it speaks.
    mkdir -p "$XDG_CONFIG_HOME/speech-dispatcher" "$HOME/orca"
    cat > "$XDG_CONFIG_HOME/speech-dispatcher/speechd.conf" <<CONF
AddModule "dummy" "sd_dummy" ""
DefaultModule dummy
CONF
    cat > "$HOME/orca/orca-customizations.py" <<PY
import logging
_handler = logging.FileHandler("$1")
_handler.setFormatter(logging.Formatter("%(message)s"))
logging.getLogger("speech").addHandler(_handler)
PY
    # Apart from any other Orca on the machine: Orca's own start ends every reader of the user's,
    # in every session, or gives way to one.
    /usr/bin/python3 "$3" -u "$HOME/orca" > "$2" 2>&1 &
    pids="$! $pids"
}
