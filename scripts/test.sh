#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test (build/);
# then builds the fast tests of the parsers, models and channel and the fuzz
# targets once more with clang, AddressSanitizer and UndefinedBehaviorSanitizer
# (build-san/, no benchmarks), runs those tests there and each fuzz target for
# a short while, so that undefined behaviour or a broken fuzz target fails here.
#   PLIVORA_FUZZ_SECONDS   seconds per fuzz target (default 10)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh test
# Layout first: it takes a second and fails before a long build.
bash scripts/format-check.sh
jobs=$(nproc)

# Line tables are enough for a failing test's backtrace, and full debug
# information makes the build about a fifth slower and its links heavier.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
cmake --build build --parallel "$jobs"
# ctest starts and stops the PostgreSQL test cluster itself; this only catches an interrupted run.
trap 'bash scripts/pg-test-cluster.sh stop build/pg-cluster.uri' EXIT
ctest --test-dir build --output-on-failure --parallel "$jobs"

bash scripts/fuzz.sh --build-dir build-san --configure-only
cmake --build build-san --parallel "$jobs" --target sanitizer_tests fuzz_targets
ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-san -L sanitize --output-on-failure --parallel "$jobs"
bash scripts/fuzz.sh --build-dir build-san --no-build "${PLIVORA_FUZZ_SECONDS:-10}"
