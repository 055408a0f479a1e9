#!/usr/bin/env bash
# Fuzzes both programs' containers and codec: builds every fuzz/*_fuzz.cpp
# target (restoring from arbitrary bytes; compressing arbitrary inputs through
# the programs' own recognition and restoring them) with clang, libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer, seeds each from
# fuzz/seeds/<target>/ (kept files, crash regressions included) and from the
# small valid files that make_seeds writes, and runs each target for its share
# of SECONDS. Any crash, leak, timeout, excess memory or broken round trip
# fails the script, and so does anything it needs that is missing (a tool, a
# target, a seed corpus).
#
# Usage: scripts/fuzz.sh [SECONDS]   (default 60)
# FUZZ_BUILD_DIR chooses the build directory (default build/fuzz).
set -euo pipefail
cd "$(dirname "$0")/.."

die() {
  echo "fuzz: $*" >&2
  exit 1
}

seconds="${1:-60}"
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -lt 1 ]; then
  die "SECONDS must be a whole number above 0, not '$seconds'"
fi
build="${FUZZ_BUILD_DIR:-build/fuzz}"

for tool in clang++ cmake ninja; do
  command -v "$tool" >/dev/null || die "$tool is missing (scripts/test.sh installs it)"
done

targets=()
for source in fuzz/*_fuzz.cpp; do
  [ -f "$source" ] || continue
  targets+=("$(basename "$source" .cpp)")
done
[ ${#targets[@]} -gt 0 ] || die "no fuzz/*_fuzz.cpp targets"

CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DTARNEL_FUZZ=ON \
  -DTARNEL_TESTS=OFF -DTARNEL_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null ||
  die "configuring $build failed"
ninja -C "$build" make_seeds "${targets[@]}" || die "building the targets failed"
for target in make_seeds "${targets[@]}"; do
  [ -x "$build/fuzz/$target" ] || die "$build/fuzz/$target was not built"
done

generated="$build/seeds"
rm -rf "$generated"
"$build/fuzz/make_seeds" "$generated" || die "make_seeds failed"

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
  [ ${#seeds[@]} -gt 0 ] || die "$target has no seeds (fuzz/seeds/$target/ or make_seeds)"
  log="$build/$target.log"
  echo "fuzz: $target for ${share}s (seeds: ${seeds[*]})"
  if ! "$build/fuzz/$target" -max_total_time="$share" -rss_limit_mb=2048 -timeout=10 \
    -artifact_prefix="$artifacts/$target-" "$corpus" "${seeds[@]}" >"$log" 2>&1; then
    tail -n 60 "$log"
    die "$target FAILED; the input is in $artifacts/ (keep it in fuzz/seeds/$target/)"
  fi
  summary=$(grep -E '^#[0-9]+\s+DONE' "$log" | tail -n 1) ||
    die "$target ended without its summary line; see $log"
  echo "$summary"
done
echo "fuzz: all targets ran clean"
