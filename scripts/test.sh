#!/usr/bin/env bash
# Runs every test: installs the build and test tools when missing, checks the
# formatting, builds with AddressSanitizer and UndefinedBehaviorSanitizer and
# warnings as errors, runs the unit, round-trip and end-to-end tests, runs
# them again on the optimised build and under ThreadSanitizer, then fuzzes
# both programs' containers.
# Every step must run: a missing tool, script or test fails the run with a
# line that names it.
set -euo pipefail
cd "$(dirname "$0")/.."

die() {
  echo "test.sh: $*" >&2
  exit 1
}
trap 'echo "test.sh: FAILED (line $LINENO): $BASH_COMMAND" >&2' ERR

for script in scripts/install-missing.sh scripts/fuzz.sh; do
  [ -f "$script" ] || die "$script is missing"
done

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

source_dirs=(codec containers front tests fuzz bench)
for dir in "${source_dirs[@]}"; do
  [ -d "$dir" ] || die "$dir/ is missing"
done
sources=()
while IFS= read -r -d '' file; do
  sources+=("$file")
done < <(find "${source_dirs[@]}" \( -name '*.cpp' -o -name '*.hpp' \) -print0)
[ ${#sources[@]} -gt 0 ] || die "no sources found to check the formatting of"
clang-format --dry-run --Werror "${sources[@]}"

cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DTARNEL_SANITIZE=ON -DTARNEL_WERROR=ON -DTARNEL_BENCH=ON
ninja -C build/test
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
