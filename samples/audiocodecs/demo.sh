#!/usr/bin/env bash
# Runs the codec sample on the committed 8 kHz speech clip.
build=$1 out=$2
root=$(cd "$(dirname "$0")/../.." && pwd)
win() { printf 'Z:%s' "$1" | tr / '\\'; }
"$build/winerun" "$build/bin/audiocodecs.exe" "$(win "$out")" "$(win "$root/speechcoder/eval/speech8k.raw")"
