#!/bin/bash
# Long libFuzzer runs of every fuzz target of each fuzz build (64-bit and
# 32-bit x86), each until its execution goal, on a corpus kept between runs.
# Prints per build and target the executions, the corpus size and what was
# found; crash, hang and leak inputs are left in OUT/<build>/artifacts/<target>/
# for minimising into fuzz/regressions/<target>/.
#
# usage: bench/fuzz/long_runs.sh [BUILD_DIRS] [OUT_DIR] [WORKERS]
#   BUILD_DIRS  the fuzz builds, separated by spaces (default "build/fuzz build/i386-fuzz");
#               a target that a build lacks (the relay's in the 32-bit one) is left out
#   OUT_DIR     corpora, logs and findings, per build (default ~/.cache/framepump-cuewatch-fuzz)
#   WORKERS     processes per target (default 4)
# GOAL_<target>=N in the environment overrides a target's goal of executions;
# ONLY="name ..." runs only those targets.
set -uo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
read -ra BUILDS <<< "${1:-$ROOT/build/fuzz $ROOT/build/i386-fuzz}"
OUT="$(realpath -m "${2:-$HOME/.cache/framepump-cuewatch-fuzz}")"
WORKERS="${3:-4}"
SEEDS="$ROOT/fuzz/seeds"
GOLDEN="$ROOT/tests/data/golden"

printf 'build\ttarget\texecutions\tcorpus_files\tcorpus_bytes\tfindings\tseconds\n'
status=0
for BUILD in "${BUILDS[@]}"; do
  # The fuzzers run from their log folders, so every path is absolute.
  if ! BUILD="$(realpath -e "$BUILD")"; then
    status=1
    continue
  fi
  build_name="$(basename "$BUILD")"
  # target  goal  flags  seed folders
  TARGETS=(
    "model 10000000 -max_len=131072 -rss_limit_mb=2048 $GOLDEN/models $BUILD/fuzz/test_models $BUILD/fuzz/extreme_models $ROOT/fuzz/regressions/model"
    "frontend 1000000 -max_len=8192 $GOLDEN/audio $GOLDEN/blocks"
    "relay_decode 1000000 -max_len=65536 -rss_limit_mb=2048 $SEEDS/relay_decode"
    "relay_command_line 1000000 -max_len=256 -dict=$ROOT/fuzz/relay_command_line.dict $SEEDS/relay_command_line"
    "cuewatch_command_line 1000000 -max_len=256 -dict=$ROOT/fuzz/cuewatch_command_line.dict $SEEDS/cuewatch_command_line"
  )
  for entry in "${TARGETS[@]}"; do
    read -r name goal flags <<< "$entry"
    [[ -z "${ONLY:-}" || " $ONLY " == *" $name "* ]] || continue
    binary="$BUILD/fuzz/fuzz_$name"
    if [[ ! -x "$binary" ]]; then
      printf 'long_runs: %s has no fuzz_%s; left out\n' "$build_name" "$name" >&2
      continue
    fi
    goal_var="GOAL_$name"
    goal="${!goal_var:-$goal}"
    corpus="$OUT/$build_name/corpus/$name"
    findings="$OUT/$build_name/artifacts/$name"
    logs="$OUT/$build_name/logs/$name"
    mkdir -p "$corpus" "$findings" "$logs"
    rm -f "$logs"/fuzz-*.log
    read -ra args <<< "$flags"
    started=$(date +%s)
    (cd "$logs" && "$binary" -jobs="$WORKERS" -workers="$WORKERS" \
        -runs=$(( (goal + WORKERS - 1) / WORKERS )) -print_final_stats=1 -close_fd_mask=3 -timeout=20 \
        -artifact_prefix="$findings/" "$corpus" "${args[@]}" > "$logs/driver.log" 2>&1)
    seconds=$(( $(date +%s) - started ))
    executions=$(cat "$logs"/fuzz-*.log | awk '/stat::number_of_executed_units/ {n += $2} END {print n + 0}')
    files=$(find "$corpus" -type f | wc -l)
    bytes=$(du -sb "$corpus" | cut -f1)
    found=$(find "$findings" -type f | wc -l)
    [[ "$found" -eq 0 && "$executions" -ge "$goal" ]] || status=1
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$build_name" "$name" "$executions" "$files" "$bytes" "$found" "$seconds"
  done
done
exit $status
