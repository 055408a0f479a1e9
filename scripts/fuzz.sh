#!/usr/bin/env bash
# Fuzzes both programs' containers and codec: builds every fuzz/*_fuzz.cpp
# target (restoring from arbitrary bytes; compressing arbitrary inputs and
# restoring them) with clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, seeds each from fuzz/seeds/<target>/ (kept
# files, crash regressions included) and from the small valid files that
# make_seeds writes, and runs each target for its share of SECONDS. Any
# crash, leak, timeout or excess memory fails the script.
#
# Usage: scripts/fuzz.sh [SECONDS]   (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-60}"
build=build/fuzz

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DTARNEL_FUZZ=ON -DTARNEL_TESTS=OFF \
  -DTARNEL_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

targets=()
for source in fuzz/*_fuzz.cpp; do
  targets+=("$(basename "$source" .cpp)")
done
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz: no targets"
  exit 0
fi
ninja -C "$build" make_seeds "${targets[@]}"

generated="$build/seeds"
rm -rf "$generated"
"$build/fuzz/make_seeds" "$generated"

share=$((seconds / ${#targets[@]}))
[ "$share" -ge 1 ] || share=1
artifacts="$build/artifacts"
mkdir -p "$artifacts"

for target in "${targets[@]}"; do
  corpus="fuzz/corpus-$target"  # grows from run to run; not committed
  mkdir -p "$corpus"
  seeds=()
  [ -d "fuzz/seeds/$target" ] && seeds+=("fuzz/seeds/$target")
  [ -d "$generated/$target" ] && seeds+=("$generated/$target")
  log="$build/$target.log"
  echo "fuzz: $target for ${share}s (seeds: ${seeds[*]:-none})"
  if ! "$build/fuzz/$target" -max_total_time="$share" -rss_limit_mb=2048 -timeout=10 \
      -artifact_prefix="$artifacts/$target-" "$corpus" "${seeds[@]}" >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "fuzz: $target FAILED; the input is in $artifacts/ (keep it in fuzz/seeds/$target/)"
    exit 1
  fi
  grep -E '^(#[0-9]+\s+DONE|Done [0-9]+ runs)' "$log" | tail -n 1 || true
done
echo "fuzz: all targets ran clean"
