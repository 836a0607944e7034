#!/usr/bin/env bash
# scripts/check-includes passes on this repository, and on a small tree it
# fails exactly when one injected include lies outside its back-end's rooms,
# naming the file.
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
check="$root/scripts/check-includes"
fail=0

if ! out=$("$check" "$root" 2>&1); then
    echo "the repository itself fails: $out"
    fail=1
fi

# want path include: want is "pass" or "fail".
cases=(
    "fail src/node/display.h <X11/Xlib.h>"
    "fail src/desk/permissions.cpp <X11/Xlib.h>"
    "fail src/app/hostmode.cpp <X11/extensions/XTest.h>"
    "fail tests/node/fake.h \"X11/Xutil.h\""
    "fail bench/capture/main.cpp <X11/Xlib.h>"
    "fail src/node/clip/board.h <QClipboard>"
    "fail src/app/hostmode.cpp <QtCore/QString>"
    "fail src/grab/x11source.cpp <QImage>"
    "fail src/node/sound/mixer.h <pulse/pulseaudio.h>"
    "fail src/host/x11display.cpp <pulse/simple.h>"
    "pass src/x11/own.h <X11/Xlib.h>"
    "pass src/grab/x11image.h <X11/extensions/XShm.h>"
    "pass src/host/x11input.cpp <X11/extensions/XTest.h>"
    "pass tests/host/xwatch.h <X11/Xlib.h>"
    "pass src/app/ui/window.cpp <QMainWindow>"
    "pass src/clip/qtboard.cpp <QMimeData>"
    "pass src/app/main.cpp <QApplication>"
    "pass src/sound/pulse.cpp <pulse/pulseaudio.h>"
    "pass src/node/queue.cpp <queue>"
)
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
for c in "${cases[@]}"; do
    read -r want path header <<<"$c"
    rm -rf "${tree:?}"/*
    mkdir -p "$tree/$(dirname "$path")"
    printf '#pragma once\n\n#include <string>\n  #  include %s\n' "$header" >"$tree/$path"
    if out=$("$check" "$tree" 2>&1); then got=pass; else got=fail; fi
    if [[ $got != "$want" ]]; then
        echo "$path with $header: $got, want $want: $out"
        fail=1
    elif [[ $want == fail && $out != *"$path:4:"* ]]; then
        echo "$path with $header: the report does not name the line: $out"
        fail=1
    fi
done
exit $fail
