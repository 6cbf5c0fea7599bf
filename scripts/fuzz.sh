#!/usr/bin/env bash
# Builds the libFuzzer targets with AddressSanitizer and UndefinedBehaviorSanitizer
# (clang, without the benchmarks) and runs each in turn.
#   scripts/fuzz.sh [--build-dir DIR] [--no-build] [seconds-per-target [target...]]
#     --build-dir DIR    the sanitized build folder (default build-fuzz)
#     --no-build         run the targets already built there
#     --configure-only   set the folder up and stop (scripts/test.sh builds it)
#   default: 60 s, every target
# Seeds come from fuzz/corpus/<target>/; what a run adds stays in
# <build>/corpus/<target>/, and a crash, leak, hang or report of undefined
# behaviour leaves its input in <build>/artifacts/<target>/ and makes the
# script fail.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=build-fuzz build=1 configure_only=0
while (($#)); do
  case $1 in
    --build-dir) build_dir=${2:?--build-dir needs a folder}; shift ;;
    --no-build) build=0 ;;
    --configure-only) configure_only=1 ;;
    *) break ;;
  esac
  shift
done
seconds=${1:-60}
shift || true
all_targets=(fuzz_reply fuzz_query fuzz_report_project fuzz_data_file fuzz_width_file fuzz_ini fuzz_csv_import
  fuzz_service_config fuzz_proxy_header)
targets=("$@")
((${#targets[@]})) || targets=("${all_targets[@]}")

if ((build)); then
  bash scripts/setup.sh test
  # -O1 and line tables only: the sanitizers' reports keep their lines, the build takes far less time.
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++-14 -DPLIVORA_FUZZ=ON -DPLIVORA_BENCHMARKS=OFF \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only -DNDEBUG"
  ((configure_only)) && exit 0
  cmake --build "$build_dir" --parallel "$(nproc)" --target "${targets[@]}"
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/fuzz/lsan.supp}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export QT_QPA_PLATFORM=offscreen LC_ALL=C.UTF-8

failed=()
for t in "${targets[@]}"; do
  corpus=$build_dir/corpus/$t
  artifacts=$build_dir/artifacts/$t
  mkdir -p "$corpus" "$artifacts"
  dict=()
  [ -f "fuzz/dict/$t.dict" ] && dict=(-dict="fuzz/dict/$t.dict")
  echo "== $t: ${seconds}s"
  if ! "$build_dir/fuzz/$t" "$corpus" "fuzz/corpus/$t" "${dict[@]}" \
      -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
      -artifact_prefix="$artifacts/" -print_final_stats=1; then
    failed+=("$t")
  fi
done

if ((${#failed[@]})); then
  echo "Findings in: ${failed[*]} (inputs under $build_dir/artifacts/)" >&2
  exit 1
fi
echo "All targets ran clean."
