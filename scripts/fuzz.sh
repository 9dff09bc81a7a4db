#!/usr/bin/env bash
# Builds the fuzz targets and runs each for SECONDS (default 60), all at
# once, one line of result a target. Each run works on a copy of the seed
# corpus under build/fuzz/runs/, kept between runs so coverage grows;
# the committed seeds are never written. Exit status 1 if any target found
# a crash, a leak, a timeout or a broken property.
#   scripts/fuzz.sh [SECONDS] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -lt 1 ]; then
  echo "usage: scripts/fuzz.sh [SECONDS] [TARGET...]   (SECONDS: whole seconds each target runs)" >&2
  exit 2
fi

scripts/setup-debian.sh
cmake --preset fuzz >/dev/null
if ! cmake --build --preset fuzz >build/fuzz/build.log 2>&1; then
  cat build/fuzz/build.log >&2
  exit 1
fi

manifest=build/fuzz/fuzz-targets.tsv
runs=build/fuzz/runs
known=$(cut -f1 "$manifest")
for wanted in "$@"; do
  if ! grep -qx "$wanted" <<<"$known"; then
    echo "fuzz.sh: no fuzz target $wanted (there are: $(tr '\n' ' ' <<<"$known"))" >&2
    exit 2
  fi
done

names=()
while IFS=$'\t' read -r name exe seeds dict; do
  if [ $# -gt 0 ] && ! printf '%s\n' "$@" | grep -qx "$name"; then
    continue
  fi
  names+=("$name")
  dir=$runs/$name
  mkdir -p "$dir/corpus" "$dir/found"
  cp -n "$seeds"/* "$dir/corpus/" 2>/dev/null || true  # a seed already copied stays
  args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096
        -print_final_stats=1 -artifact_prefix="$dir/found/")
  [ "$dict" = - ] || args+=(-dict="$dict")
  # One process a target; libFuzzer's own output goes to its log.
  (status=0; "$exe" "${args[@]}" "$dir/corpus" >"$dir/log" 2>&1 || status=$?; echo $status >"$dir/status") &
done <"$manifest"
wait

failed=0
for name in "${names[@]}"; do
  dir=$runs/$name
  status=$(cat "$dir/status")
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log" | tail -1)
  inputs=$(find "$dir/corpus" -type f | wc -l)
  bytes=$(du -sb "$dir/corpus" | cut -f1)
  finding=$(grep -o "Test unit written to .*" "$dir/log" | tail -1 | sed 's/^Test unit written to //') || true
  if [ "$status" -eq 0 ] && [ -z "$finding" ]; then
    printf '%-16s ok     %10s runs in %ss, corpus %s inputs (%s bytes)\n' \
      "$name" "${executions:-?}" "$seconds" "$inputs" "$bytes"
  else
    failed=1
    what=$(grep -m1 -oE "ERROR: (AddressSanitizer|UndefinedBehaviorSanitizer|LeakSanitizer|libFuzzer): [a-zA-Z -]+|property broken: .*|runtime error: .*" "$dir/log" || echo "exit status $status")
    printf '%-16s FAILED %s\n' "$name" "$what"
    printf '%-16s        reproducer: %s (rerun: build/fuzz/bin/fuzz_%s FILE; log: %s/log)\n' \
      "" "${finding:-none written}" "$name" "$dir"
  fi
done
exit $failed
