#!/usr/bin/env bash
# Runs every test: installs the build and test tools when missing, checks the
# formatting, builds with AddressSanitizer and UndefinedBehaviorSanitizer and
# warnings as errors, runs the unit, round-trip and end-to-end tests, runs
# them again on the optimised build, then fuzzes both programs' containers.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-missing.sh g++ cmake ninja-build libgtest-dev libbenchmark-dev clang \
  libclang-rt-14-dev clang-format sox libsox-fmt-all ffmpeg espeak-ng

find codec containers front tests fuzz bench -name '*.cpp' -o -name '*.hpp' |
  xargs clang-format --dry-run --Werror

cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DTARNEL_SANITIZE=ON -DTARNEL_WERROR=ON -DTARNEL_BENCH=ON
ninja -C build/test
ctest --test-dir build/test --output-on-failure -j2

# The optimised build as users get it: some warnings only appear at -O3, and
# the tests run once more on optimised code.
cmake -S . -B build/release-test -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DTARNEL_WERROR=ON -DTARNEL_BENCH=ON
ninja -C build/release-test
ctest --test-dir build/release-test --output-on-failure -j2

if [ -x scripts/fuzz.sh ]; then
  scripts/fuzz.sh "${FUZZ_SECONDS:-60}"
fi
echo "All tests passed."
