#!/usr/bin/env bash
# Runs every test: installs the build and test tools when missing, checks the
# formatting, builds with AddressSanitizer and UndefinedBehaviorSanitizer and
# warnings as errors, runs the unit, round-trip and end-to-end tests, runs
# them again on the optimised build and under ThreadSanitizer, then fuzzes
# both programs' containers.
# With --fast, the loop for editing: the formatting check, the same sanitizer
# build (build/test) and its tests of the tiers unit and stream only (the
# ctest labels of tests/CMakeLists.txt); no other build, no fuzzing.
# Every step must run: a missing tool, script or test fails the run with a
# line that names it.
set -Eeuo pipefail
cd "$(dirname "$0")/.."

die() {
  echo "test.sh: $*" >&2
  exit 1
}
trap 'echo "test.sh: FAILED (line $LINENO): $BASH_COMMAND" >&2' ERR

fast=false
case "$#:${1:-}" in
  0:) ;;
  1:--fast) fast=true ;;
  *) die "usage: scripts/test.sh [--fast]" ;;
esac

for script in scripts/install-missing.sh scripts/fuzz.sh; do
  [ -f "$script" ] || die "$script is missing"
done

# Checks the formatting of every source file.
check_formatting() {
  local source_dirs=(codec containers front tests fuzz bench)
  local dir file
  for dir in "${source_dirs[@]}"; do
    [ -d "$dir" ] || die "$dir/ is missing"
  done
  local sources=()
  while IFS= read -r -d '' file; do
    sources+=("$file")
  done < <(find "${source_dirs[@]}" \( -name '*.cpp' -o -name '*.hpp' \) -print0)
  [ ${#sources[@]} -gt 0 ] || die "no sources found to check the formatting of"
  clang-format --dry-run --Werror "${sources[@]}"
}

# The build with AddressSanitizer and UndefinedBehaviorSanitizer, warnings as
# errors and the benchmarks (which must keep compiling).
build_sanitized() {
  cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DTARNEL_SANITIZE=ON -DTARNEL_WERROR=ON -DTARNEL_BENCH=ON
  ninja -C build/test
}

if $fast; then
  bash scripts/install-missing.sh g++ cmake ninja-build libgtest-dev libbenchmark-dev clang-format
  for tool in cmake ninja ctest clang-format; do
    command -v "$tool" >/dev/null || die "$tool is missing after installing the packages"
  done
  check_formatting
  build_sanitized
  ctest --test-dir build/test --output-on-failure --no-tests=error -j2 -L '^(unit|stream)$'
  echo "The unit and stream tests passed (scripts/test.sh without --fast runs every test)."
  exit 0
fi

bash scripts/install-missing.sh g++ cmake ninja-build libgtest-dev libbenchmark-dev clang \
  clang-format sox libsox-fmt-all ffmpeg espeak-ng groff-base

# The fuzz targets link clang's own libFuzzer and sanitizer runtimes, which
# Debian ships per clang version (libclang-rt-<major>-dev): take the one of
# the clang installed, whichever version the release has.
command -v clang++ >/dev/null || die "clang++ is missing after installing clang"
clang_major=$(clang++ --version | sed -n 's/.*clang version \([0-9][0-9]*\).*/\1/p' | head -n 1)
[ -n "$clang_major" ] || die "cannot tell the version of clang++ from: $(clang++ --version | head -n 1)"
bash scripts/install-missing.sh "libclang-rt-$clang_major-dev"

probe=$(mktemp -d)
printf '%s\n' '#include <cstddef>' '#include <cstdint>' \
  'extern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }' >"$probe/probe.cpp"
if ! clang++ -fsanitize=fuzzer,address,undefined "$probe/probe.cpp" -o "$probe/probe" 2>"$probe/log"; then
  cat "$probe/log" >&2
  rm -rf "$probe"
  die "clang++ $clang_major cannot link a libFuzzer target (libclang-rt-$clang_major-dev installed?)"
fi
rm -rf "$probe"

for tool in cmake ninja ctest clang-format; do
  command -v "$tool" >/dev/null || die "$tool is missing after installing the packages"
done

check_formatting

build_sanitized
ctest --test-dir build/test --output-on-failure --no-tests=error -j2

# The optimised build as users get it: some warnings only appear at -O3, and
# the tests run once more on optimised code.
cmake -S . -B build/release-test -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DTARNEL_WERROR=ON -DTARNEL_BENCH=ON
ninja -C build/release-test
ctest --test-dir build/release-test --output-on-failure --no-tests=error -j2

# The worker threads of both programs and the signal paths under
# ThreadSanitizer: every test once more, the threaded pipelines included.
cmake -S . -B build/tsan-test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTARNEL_TSAN=ON -DTARNEL_WERROR=ON
ninja -C build/tsan-test
TSAN_OPTIONS="halt_on_error=1" ctest --test-dir build/tsan-test --output-on-failure \
  --no-tests=error -j2

# Run through bash: a lost execute bit must not skip the fuzzing.
bash scripts/fuzz.sh "${FUZZ_SECONDS:-60}"
echo "All tests passed."
