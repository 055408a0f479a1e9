#!/usr/bin/env bash
# Builds tarnel and tarnelx (Release) and runs the main job on the bundled
# sound samples/demo.wav: compress it, restore it, and compare the restored
# file with the original byte for byte.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-missing.sh g++ cmake ninja-build

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARNEL_TESTS=OFF >/dev/null
ninja -C build/release tarnel tarnelx

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp samples/demo.wav "$work/demo.wav"
cd "$work"
"$OLDPWD/build/release/tarnel" demo.wav
"$OLDPWD/build/release/tarnelx" demo.wv restored.wav
cmp demo.wav restored.wav
echo "demo.wav: $(stat -c %s demo.wav) bytes, demo.wv: $(stat -c %s demo.wv) bytes; restored byte for byte."
