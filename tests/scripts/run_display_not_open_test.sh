#!/usr/bin/env bash
# scripts/run on a display where a server answers and that still does not
# open: one line on standard error saying why, as the program says it (a
# screen the server has not, the server's own reason for turning the program
# away, no answer within the program's start limit), exit status 1, and
# nothing built or made in HOME. run_dead_display_test.sh has no server at all.
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
tmp=$(mktemp -d)
pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    done
    rm -rf "$tmp"
}
trap cleanup EXIT
fail=0

# An Xvfb of its own, with the arguments given; sets number to its display
# once it takes connections (empty when it did not start).
number=
start_xvfb() {
    local fifo=$tmp/displayfd
    rm -f "$fifo"
    mkfifo "$fifo"
    Xvfb -displayfd 3 -nolisten tcp "$@" 3>"$fifo" >/dev/null 2>&1 &
    pids+=($!)
    number=
    read -r number <"$fifo"
    [[ -n $number ]]
}

# An Xauthority record matching every display: family, address, number,
# name and data, each but the first behind a big-endian 16-bit length.
auth_entry() {
    local name=$1 data=$2
    printf '\xff\xff\x00\x00\x00\x00'
    printf "\\x00\\x$(printf %02x ${#name})%s" "$name"
    printf "\\x00\\x$(printf %02x ${#data})%s" "$data"
}

check() {
    local what=$1 want=$2
    shift 2
    local home=$tmp/home out=$tmp/out err=$tmp/err rc
    rm -rf "$home"
    mkdir -p "$home"
    env -i PATH="$PATH" HOME="$home" XDG_CONFIG_HOME="$home/.config" \
        ZM_RUN_BUILD="$tmp/build" "$@" bash "$root/scripts/run" >"$out" 2>"$err"
    rc=$?
    if [[ $rc -ne 1 ]]; then echo "$what: exit status $rc, want 1"; fail=1; fi
    if [[ -s $out ]]; then echo "$what: wrote to standard output: $(cat "$out")"; fail=1; fi
    if [[ $(wc -l <"$err") -ne 1 ]] || ! grep -qF -- "$want" "$err"; then
        echo "$what: want one line saying \"$want\", got: $(cat "$err")"
        fail=1
    fi
    if [[ -e $tmp/build ]]; then echo "$what: built"; fail=1; fi
    if [[ -n $(ls -A "$home") ]]; then echo "$what: made $(ls -A "$home") in HOME"; fail=1; fi
}

cookie=kkkkkkkkkkkkkkkk
auth_entry MIT-MAGIC-COOKIE-1 "$cookie" >"$tmp/cookie"
{
    auth_entry XDM-AUTHORIZATION-1 rhorhorhkeykeyke
    auth_entry MIT-MAGIC-COOKIE-1 "$cookie"
} >"$tmp/xdm"
start_xvfb || { echo "no Xvfb"; exit 1; }
open=$number
start_xvfb -auth "$tmp/cookie" || { echo "no Xvfb"; exit 1; }
locked=$number

# A display that takes the connection and never answers: the first free
# number from 5200 on, told through a pipe once it listens.
mkfifo "$tmp/silent"
python3 -c '
import os, socket, sys, time
listening = None
with open(sys.argv[1], "w") as told:
    for n in range(5200, 5300):
        path = "/tmp/.X11-unix/X%d" % n
        if os.path.exists(path):
            continue
        s = socket.socket(socket.AF_UNIX)
        try:
            s.bind("\0" + path)
        except OSError:
            continue
        s.listen(4)
        listening = s
        told.write("%d\n" % n)
        break
if listening:
    time.sleep(600)
' "$tmp/silent" &
pids+=($!)
silent=
read -r silent <"$tmp/silent"
[[ -n $silent ]] || { echo "no display to listen on"; exit 1; }

check "no such screen" "DISPLAY=:$open.1 has no such screen" DISPLAY=":$open.1"
check "negative screen" "DISPLAY=:$open.-1 has no such screen" DISPLAY=":$open.-1"
check "no cookie" "does not let this program in: Authorization required" \
    DISPLAY=":$locked" XAUTHORITY="$tmp/none"
check "XDM key" "does not let this program in: Authorization protocol not supported by server" \
    DISPLAY=":$locked" XAUTHORITY="$tmp/xdm"
check "silent" "DISPLAY=:$silent did not answer within 10 s" DISPLAY=":$silent"
exit $fail
