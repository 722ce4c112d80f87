#!/usr/bin/env bash
# Runs every fuzz target of a build for a bounded time.
#   fuzz/run.sh BUILD_DIR SECONDS [TARGET...]
# BUILD_DIR is a build configured with -DSLOGO_FUZZ=ON (clang); SECONDS is the
# time per target. Each target starts from a copy of its seeds in
# fuzz/corpus/<target>/, so the committed corpus does not grow; a crash or a
# broken invariant leaves its input and log in fuzz-findings/ of BUILD_DIR and
# fails the run. One summary line per target: its executions and their rate.
set -euo pipefail

if [ $# -lt 2 ]; then
  echo "usage: $0 BUILD_DIR SECONDS [TARGET...]" >&2
  exit 2
fi
build="$(cd "$1" && pwd)"
seconds="$2"
shift 2
here="$(cd "$(dirname "$0")" && pwd)"
if [ $# -gt 0 ]; then
  targets=("$@")
else
  targets=(command_line_fuzz select_unit_fuzz rewrite_fuzz state_records_fuzz
           page_source_fuzz device_paths_fuzz book_text_fuzz)
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/slogo-fuzz.XXXXXX")"
trap 'rm -rf "$work"' EXIT
findings="$build/fuzz-findings"
mkdir -p "$findings"

failed=0
summary=()
for target in "${targets[@]}"; do
  binary="$build/fuzz/$target"
  if [ ! -x "$binary" ]; then
    echo "$target: not built in $build (configure with -DSLOGO_FUZZ=ON and build it)" >&2
    failed=1
    summary+=("$(printf '%-20s NOT BUILT' "$target")")
    continue
  fi
  corpus="$work/$target"
  mkdir -p "$corpus"
  if [ -d "$here/corpus/$target" ]; then cp "$here/corpus/$target"/. "$corpus"/ -R; fi
  log="$work/$target.log"
  echo "== $target, ${seconds}s"
  status=0
  # -artifact_prefix: a crashing input is kept for the report, as
  # crash-<sha1> (or timeout-, oom-, leak-) in fuzz-findings/.
  TMPDIR="$work" \
  ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}" \
  UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}" \
    "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$findings/$target-" "$corpus" \
      > "$log" 2>&1 || status=$?
  runs="$(sed -n 's/^Done \([0-9]*\) runs in \([0-9]*\) second.*/\1 \2/p' "$log" | tail -1)"
  if [ "$status" -ne 0 ] || [ -z "$runs" ]; then
    failed=1
    cp "$log" "$findings/$target.log"
    echo "$target: FAILED (exit $status); the last lines of its log:" >&2
    tail -n 40 "$log" >&2
    summary+=("$(printf '%-20s FAILED, log in %s' "$target" "$findings/$target.log")")
  else
    set -- $runs
    units="$(ls "$corpus" | wc -l)"
    summary+=("$(printf '%-20s %10d runs in %4ds (%d/s), corpus %d inputs' \
      "$target" "$1" "$2" "$(( $1 / ($2 > 0 ? $2 : 1) ))" "$units")")
  fi
done

echo "== fuzzing summary"
printf '%s\n' "${summary[@]}"
exit "$failed"
