#!/usr/bin/env bash
# scripts/run stops with one line and 1 when DISPLAY names no X server,
# before it builds anything; an unset DISPLAY stops it as before.
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
fail=0

# A display number nobody serves: no socket, no lock file.
n=90
while [[ -e /tmp/.X11-unix/X$n || -e /tmp/.X$n-lock ]]; do n=$((n + 1)); done
build=$(mktemp -d)
trap 'rm -rf "$build"' EXIT

out=$(DISPLAY=:$n ZM_RUN_BUILD="$build/b" "$root/scripts/run" 2>&1)
code=$?
if [[ $code -ne 1 ]]; then
    echo "dead display: exit $code, want 1: $out"
    fail=1
fi
if [[ "$out" != *"no X server answers on DISPLAY=:$n"* ]]; then
    echo "dead display: the line is missing: $out"
    fail=1
fi
if [[ -e "$build/b" ]]; then
    echo "dead display: a build was started"
    fail=1
fi

out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$root/scripts/run" 2>&1)
code=$?
if [[ $code -ne 2 || "$out" != *"DISPLAY is not set"* ]]; then
    echo "no display: exit $code: $out"
    fail=1
fi
exit $fail
