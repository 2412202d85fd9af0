# Sourced: gives what starts after it a desktop of its own, so that the handlers the host has
# installed (a mail program, a file manager, an editor, XFCE's or KDE's helpers, which xdg-open and
# xdg-email find in the data folders' desktop files) cannot change what a test sees. Everything else
# in the host's data and config folders stays: icons, MIME types, GSettings schemas, D-Bus
# services, the panels' and window managers' own configs.
#
#   own_desktop FOLDER   XDG_DATA_DIRS: FOLDER/share first, for the handlers a test means (its
#                        applications/ holds none at first), then the host's data folders without
#                        their applications/; XDG_CONFIG_DIRS: the host's config folders without
#                        their mimeapps lists and XFCE's preferred helpers. No desktop is named
#                        (XDG_CURRENT_DESKTOP and the session's marks unset) and no browser
#                        (BROWSER=false), so xdg-open finds none on the PATH either.

# Links each entry of $1 into the new folder $2 but those named in the rest (paths relative to $1);
# a folder holding one of those is made anew the same way, one level down.
mirror_without() {
    from=$1
    to=$2
    shift 2
    mkdir -p "$to"
    for entry in "$from"/* "$from"/.[!.]*; do
        [ -e "$entry" ] || continue
        name=${entry#"$from"/}
        left=0
        inner=""
        for excluded in "$@"; do
            case "$excluded" in
                "$name") left=1 ;;
                "$name"/*) inner="$inner ${excluded#"$name"/}" ;;
            esac
        done
        for pattern in $mirror_patterns; do
            # shellcheck disable=SC2254
            case "$name" in $pattern) left=1 ;; esac
        done
        if [ "$left" = 1 ]; then
            continue
        elif [ -n "$inner" ] && [ -d "$entry" ]; then
            # shellcheck disable=SC2086
            (mirror_without "$entry" "$to/$name" $inner)
        else
            ln -s "$entry" "$to/$name"
        fi
    done
}

own_desktop() {
    root=$1
    mkdir -p "$root/share/applications"
    data="$root/share"
    i=0
    for folder in $(echo "${XDG_DATA_DIRS:-/usr/local/share:/usr/share}" | tr ':' ' '); do
        [ -d "$folder" ] || continue
        i=$((i + 1))
        mirror_patterns="" mirror_without "$folder" "$root/data-$i" applications
        data="$data:$root/data-$i"
    done
    config=""
    i=0
    for folder in $(echo "${XDG_CONFIG_DIRS:-/etc/xdg}" | tr ':' ' '); do
        [ -d "$folder" ] || continue
        i=$((i + 1))
        mirror_patterns="mimeapps.list *-mimeapps.list" mirror_without "$folder" "$root/config-$i" xfce4/helpers.rc
        config="${config:+$config:}$root/config-$i"
    done
    export XDG_DATA_DIRS="$data"
    export XDG_CONFIG_DIRS="${config:-$root/config-none}"
    mkdir -p "$root/config-none"
    unset XDG_CURRENT_DESKTOP XDG_SESSION_DESKTOP DESKTOP_SESSION KDE_FULL_SESSION KDE_SESSION_VERSION \
        GNOME_DESKTOP_SESSION_ID MATE_DESKTOP_SESSION_ID
    export BROWSER=false
}
