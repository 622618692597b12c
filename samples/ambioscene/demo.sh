#!/usr/bin/env bash
# Registers the 3D-audio library as an installer would, then renders the scene.
build=$1 out=$2
win() { printf 'Z:%s' "$1" | tr / '\\'; }
"$build/winerun" regsvr32.exe /s "$(win "$build/bin/ambio.dll")" || exit 1
"$build/winerun" "$build/bin/ambioscene.exe" "$(win "$out")"
