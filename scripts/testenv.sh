# Private display (and later sound server) for tests; sourced by scripts/test.

zm_free_display() {
    local n
    for n in $(seq 90 190); do
        if [[ ! -e /tmp/.X11-unix/X$n && ! -e /tmp/.X$n-lock ]]; then
            echo "$n"
            return 0
        fi
    done
    return 1
}

zm_testenv_start() {
    local n
    n=$(zm_free_display) || { echo "no free X display" >&2; return 1; }
    Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp -noreset >/tmp/zm-xvfb-$n.log 2>&1 &
    ZM_XVFB_PID=$!
    local i
    for i in $(seq 1 100); do
        [[ -e /tmp/.X11-unix/X$n ]] && break
        sleep 0.05
    done
    if [[ ! -e /tmp/.X11-unix/X$n ]]; then
        echo "Xvfb :$n did not start" >&2
        cat /tmp/zm-xvfb-$n.log >&2
        return 1
    fi
    export DISPLAY=":$n"
    # Tests never touch the user's own settings.
    ZM_SAVED_HOME=$HOME
    ZM_TEST_HOME=$(mktemp -d /tmp/zm-home.XXXXXX)
    export HOME="$ZM_TEST_HOME" XDG_CONFIG_HOME="$ZM_TEST_HOME/.config" XDG_STATE_HOME="$ZM_TEST_HOME/.local/state"
    # No session bus here: without this, Qt's D-Bus thread in every window
    # process autolaunches one, forking from a threaded, sanitized process;
    # the child has hung on an allocator lock, and its parent with it (a
    # window that never mapped, a program that never ended).
    export DBUS_SESSION_BUS_ADDRESS=disabled:
}

zm_testenv_stop() {
    if [[ -n "${ZM_XVFB_PID:-}" ]]; then
        kill "$ZM_XVFB_PID" 2>/dev/null
        wait "$ZM_XVFB_PID" 2>/dev/null
    fi
    [[ -n "${ZM_TEST_HOME:-}" ]] && rm -rf "$ZM_TEST_HOME"
    if [[ -n "${ZM_SAVED_HOME:-}" ]]; then
        export HOME=$ZM_SAVED_HOME
        unset XDG_CONFIG_HOME XDG_STATE_HOME
    fi
}
