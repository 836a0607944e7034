#!/usr/bin/env bash
# scripts/run without an X display: one line on standard error naming DISPLAY,
# exit status 2, and nothing made in HOME (no settings folder, no key), for no
# DISPLAY at all, an empty one, and a Wayland-only session.
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
fail=0

check() {
    local what=$1
    shift
    local out err rc
    out=$(mktemp) err=$(mktemp)
    env -i PATH="$PATH" HOME="$home" XDG_CONFIG_HOME="$home/.config" "$@" \
        bash "$root/scripts/run" >"$out" 2>"$err"
    rc=$?
    if [[ $rc -ne 2 ]]; then echo "$what: exit status $rc, want 2"; fail=1; fi
    if [[ -s $out ]]; then echo "$what: wrote to standard output: $(cat "$out")"; fail=1; fi
    if [[ $(wc -l <"$err") -ne 1 ]] || ! grep -q 'DISPLAY' "$err"; then
        echo "$what: want one line naming DISPLAY, got: $(cat "$err")"
        fail=1
    fi
    if [[ -n $(ls -A "$home") ]]; then echo "$what: made $(ls -A "$home") in HOME"; fail=1; fi
    rm -f "$out" "$err"
}

check "no DISPLAY"
check "empty DISPLAY" DISPLAY=
check "Wayland only" DISPLAY= WAYLAND_DISPLAY=wayland-0 XDG_SESSION_TYPE=wayland
exit $fail
