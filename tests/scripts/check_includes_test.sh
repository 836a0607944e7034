#!/usr/bin/env bash
# scripts/check-includes passes on this repository, and on a small tree it
# fails exactly when one injected include lies outside its back-end's rooms
# or goes against the arrows between the project's rooms, naming the file.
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
    "fail src/node/displayctl.h <X11/Xlib.h>"
    "fail src/desk/permissions.cpp <X11/Xlib.h>"
    "fail src/app/host/hostmode.cpp <X11/extensions/XTest.h>"
    "fail tests/node/screen/screenfakes.h \"X11/Xutil.h\""
    "fail bench/capture/main.cpp <X11/Xlib.h>"
    "fail src/node/clip/board.h <QClipboard>"
    "fail src/app/host/hostmode.cpp <QtCore/QString>"
    "fail src/grab/x11source.cpp <QImage>"
    "fail src/node/cmd/volumectl.h <pulse/pulseaudio.h>"
    "fail src/host/x11display.cpp <pulse/simple.h>"
    "pass src/x11/own.h <X11/Xlib.h>"
    "pass src/grab/x11image.h <X11/extensions/XShm.h>"
    "pass src/host/x11input.cpp <X11/extensions/XTest.h>"
    "pass tests/host/xwatch.h <X11/Xlib.h>"
    "pass src/app/ui/mainwindow.cpp <QMainWindow>"
    "pass src/clip/qtboard.cpp <QMimeData>"
    "pass src/app/main.cpp <QApplication>"
    "pass src/sound/pulse.cpp <pulse/pulseaudio.h>"
    "pass src/node/tasks.cpp <queue>"
    # The arrows between the project's rooms.
    "fail src/node/screen/server.cpp \"app/host/hostmode.h\""
    "fail src/node/cmd/server.h \"app/ui/dialogs.h\""
    "fail src/node/displayctl.h \"host/x11display.h\""
    "fail src/node/screen/framesource.cpp \"grab/capturer.h\""
    "fail src/node/screen/sharedcapture.cpp \"x11/own.h\""
    "fail src/node/sound/server.cpp \"sound/player.h\""
    "fail src/node/clip/image.cpp \"clip/qtboard.h\""
    "fail src/node/hostenv.cpp \"platform/x11platform.h\""
    "fail src/node/screen/videopath.h \"vcodec/encoder.h\""
    "fail src/node/screen/streamloop.cpp \"vcodec/decoder.h\""
    "fail src/node/screen/frame.cpp \"vcodec/libav.h\""
    "fail src/x11/display.cpp \"app/host/hostmode.h\""
    "fail src/grab/capturer.cpp \"app/options.h\""
    "fail src/host/x11input.cpp \"app/init.h\""
    "fail src/sound/player.cpp \"app/remote/remote.h\""
    "fail src/clip/qtboard.cpp \"app/ui/qtmainthread.h\""
    "fail src/platform/x11platform.cpp \"app/host/hostmode.h\""
    "fail src/vcodec/decoder.cpp \"app/remote/streamkeeper.h\""
    "fail src/base/log.cpp \"proto/identity.h\""
    "fail src/base/json.h \"node/settings.h\""
    "fail src/base/net.cpp \"desk/paths.h\""
    "fail src/base/text.cpp \"app/text/catalogue.h\""
    "fail src/proto/handshake.cpp \"node/settings.h\""
    "fail src/proto/identity.cpp \"desk/paths.h\""
    "fail src/proto/listen.cpp \"app/init.h\""
    "pass src/node/screen/videopath.h \"node/screen/videoencoder.h\""
    "pass src/node/settings.cpp \"desk/paths.h\""
    "pass src/node/dial/link.cpp \"proto/handshake.h\""
    "pass src/host/x11display.h \"node/displayctl.h\""
    "pass src/vcodec/encoder.h \"node/screen/videoencoder.h\""
    "pass src/platform/x11platform.cpp \"host/x11display.h\""
    "pass src/app/main.cpp \"platform/qt/desktop.h\""
    "pass src/app/host/hostmode.h \"node/platform/platform.h\""
    "fail src/app/console/selftest.cpp \"x11/display.h\""
    "fail src/app/remote/streamkeeper.cpp \"grab/capturer.h\""
    "fail src/app/init.cpp \"host/x11input.h\""
    "fail src/app/remote/remote.cpp \"sound/player.h\""
    "fail src/app/ui/textboard.cpp \"clip/qtboard.h\""
    "fail src/app/host/hostmode.cpp \"platform/x11platform.h\""
    "fail src/app/ui/nativemain.cpp \"platform/qt/desktop.h\""
    "fail src/app/main.cpp \"host/x11input.h\""
    "fail src/app/main.cpp \"vcodec/encoder.h\""
    "fail src/app/ui/remoteview.cpp \"vcodec/decoder.h\""
    "fail src/app/ui/surface.cpp \"vcodec/libav.h\""
    "fail src/view/picture.cpp \"app/ui/surface.h\""
    "fail src/desk/permissions.h \"node/platform/displaylook.h\""
    "fail src/desk/paths.cpp \"proto/identity.h\""
    "fail src/lang/lang.cpp \"node/settings.h\""
    "fail src/dcjpeg/encode.cpp \"view/picture.h\""
    "fail src/x11/display.cpp \"host/monitors.h\""
    "pass src/app/ui/surface.h \"view/picture.h\""
    "pass src/app/ui/surface.cpp \"vcodec/nv12.h\""
    "pass src/view/streampainter.h \"node/screen/streamclient.h\""
    "pass src/desk/permissions.cpp \"desk/paths.h\""
    "pass src/desk/permissions.cpp \"base/format.h\""
    "pass src/lang/lang.cpp \"lang/lang.h\""
    "pass src/dcjpeg/encode.cpp \"dcjpeg/tables.h\""
    "pass src/x11/display.cpp \"x11/trap.h\""
    "pass src/x11/monitors.cpp \"base/rect.h\""
    "pass src/proto/handshake.cpp \"base/error.h\""
    "pass src/proto/handshake.cpp \"proto/aead.h\""
    "pass src/base/log.cpp \"base/format.h\""
    "pass tests/node/cmd/cmdfakes.h \"app/options.h\""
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

# Include loops: planted files that include each other in a loop are
# refused, naming each include of the loop; a one-way chain passes.
# want "files..." where each file is path=included.
loops=(
    "fail src/node/cmd/a.h=node/clip/b.h src/node/clip/b.h=node/cmd/a.h"
    "fail src/grab/a.h=grab/b.h src/grab/b.cpp=grab/c.h src/grab/c.h=grab/a.h"
    "pass src/node/clip/b.h=node/cmd/a.h src/node/cmd/a.h=node/c.h src/node/c.h=base/d.h"
    "pass src/app/main.cpp=app/ui/w.h src/app/ui/w.h=app/api.h src/app/api.h=base/d.h"
)
for c in "${loops[@]}"; do
    read -r want files <<<"$c"
    rm -rf "${tree:?}"/*
    mkdir -p "$tree/src/base"
    : >"$tree/src/base/d.h"
    for f in $files; do
        path=${f%%=*} inc=${f#*=}
        mkdir -p "$tree/$(dirname "$path")" "$tree/src/$(dirname "$inc")"
        [[ -e $tree/src/$inc ]] || : >"$tree/src/$inc"
        printf '#pragma once\n\n#include "%s"\n' "$inc" >>"$tree/$path"
    done
    if out=$("$check" "$tree" 2>&1); then got=pass; else got=fail; fi
    if [[ $got != "$want" ]]; then
        echo "loop case $files: $got, want $want: $out"
        fail=1
    elif [[ $want == fail ]]; then
        for f in $files; do
            if [[ $out != *"${f%%=*}:3"* ]]; then
                echo "loop case $files: the report does not name ${f%%=*}: $out"
                fail=1
            fi
        done
    fi
done
exit $fail
