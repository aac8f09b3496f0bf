# Helpers of the Windows black-box tests, sourced by them.
#
# Each test runs in a network namespace of its own (fixed ports 8064/8065 do
# not clash with anything else on the machine) and with a Wine prefix of its
# own, so that a wineserver is started inside that namespace: the wineserver
# creates the sockets of the programs it runs. The prefix is a hard-linked
# copy of the warm shared one (scripts/windows/wine-run.sh makes it).

repo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

# Re-runs the calling script inside a new network namespace with loopback up.
# Exit 77 (skipped) when namespaces are not available.
enter_network_namespace() {
    if [ -n "${QEL_IN_NETNS:-}" ]; then
        return 0
    fi
    if ! unshare -n true 2>/dev/null; then
        echo "SKIP: cannot create a network namespace (needs root)"
        exit 77
    fi
    QEL_IN_NETNS=1 exec unshare -n bash -c 'ip link set lo up && exec bash "$0" "$@"' "$0" "$@"
}

# Makes a private prefix under $1 and exports WINEPREFIX and the quiet settings.
use_private_prefix() {
    local base=${QEL_WINE_SHARED_PREFIX:-$HOME/.cache/qelmediaserver/wine}
    WINEPREFIX=$base "$repo_root/scripts/windows/wine-run.sh" cmd /c exit >/dev/null 2>&1 || true
    local prefix=$1/prefix
    mkdir -p "$prefix/dosdevices"
    cp -al "$base/drive_c" "$prefix/"
    cp "$base"/*.reg "$base/.update-timestamp" "$prefix/"
    ln -s ../drive_c "$prefix/dosdevices/c:"
    ln -s / "$prefix/dosdevices/z:"
    export WINEPREFIX=$prefix
    export WINEDEBUG=-all
    export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
}

# The Windows form of a Linux path, through Wine's drive Z: (the root).
windows_path() {
    printf 'Z:%s' "${1//\//\\}"
}

# Ends the prefix's wineserver and with it every program it runs.
stop_wine() {
    if [ -n "${WINEPREFIX:-}" ]; then
        wineserver -k 2>/dev/null || true
        wineserver -w 2>/dev/null || true
    fi
}
