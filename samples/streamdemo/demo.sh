#!/usr/bin/env bash
# Streams a clip from the stand-in server through mcistream.dll; what the
# driver played is saved as streamdemo.wav.
build=$1 out=$2
win() { printf 'Z:%s' "$1" | tr / '\\'; }
"$build/winerun" "$build/bin/streamdemo.exe" "$(win "$out")"
