#!/usr/bin/env bash
# Speed and memory at 1 million rows, 10 million rows and about 4 GB: every
# job of veltrane-recover side by side with SQLite's own tools on the same
# generated files (bench/make_big_bench.py: five tables, one with two
# indexes, long texts, blobs; and the same rows as a SQLite 2 file). The
# carving is measured on a copy with every tenth row of each table deleted
# (freed bytes kept): scan and save with --deleted, next to the same save
# without.
#
#   bench/run_big_bench.sh [SIZE...]       SIZE: 1m, 10m, 4g (default: all three)
#
# Environment: BENCH_DATA (folder for the generated files and outputs,
# default /tmp/veltrane-bench; 4g needs about 25 GB), RUNS (runs of each job,
# default 2; the table gives the fastest, the ratios are of that run's
# figures), TOOL, REF (the veltrane-recover and the reference sqlite3 shell
# with .recover; default: a Release build and bench/setup_reference.sh).
# Each job runs alone; peak memory is the largest resident set, and for the
# saves also the largest anonymous part of it (sampled every 20 ms; the
# rest is the mapped source file, which the system can drop at will).
set -euo pipefail
cd "$(dirname "$0")/.."
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1m 10m 4g)
runs=${RUNS:-2}
data=${BENCH_DATA:-/tmp/veltrane-bench}
mkdir -p "$data"

if [ -z "${TOOL:-}" ]; then
  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELTRANE_BUILD_TESTS=OFF >/dev/null
  ninja -C build/release veltrane-recover >/dev/null
  TOOL=build/release/bin/veltrane-recover
fi
REF=${REF:-$(bench/setup_reference.sh build/reference | tail -1)}

# "seconds cpu-seconds peak-MB anon-MB" of one run of a shell command.
run_once() {
  local out="$data/time.txt" anon=0 pid line
  /usr/bin/time -o "$out" -f "%e %U %S %M" bash -c "$1" >/dev/null 2>&1 &
  pid=$!
  while kill -0 "$pid" 2>/dev/null; do
    for p in $(pgrep -P "$pid" 2>/dev/null) $(for c in $(pgrep -P "$pid" 2>/dev/null); do pgrep -P "$c"; done); do
      line=$(awk '/^RssAnon/ {print $2}' "/proc/$p/status" 2>/dev/null || true)
      [ -n "$line" ] && [ "$line" -gt "$anon" ] && anon=$line
    done
    sleep 0.02
  done
  wait "$pid" || true
  awk -v anon="$anon" '{printf "%.2f %.2f %.0f %.0f\n", $1, $2 + $3, $4 / 1024, anon / 1024}' "$out"
}

# The fastest of $runs runs.
measure() {
  local best="" line
  for _ in $(seq "$runs"); do
    rm -rf "$data"/out-* "$data"/csv-*
    line=$(run_once "$1")
    if [ -z "$best" ] || awk -v a="${line%% *}" -v b="${best%% *}" 'BEGIN{exit !(a<b)}'; then best=$line; fi
  done
  echo "$best"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN{ if (b > 0) printf "%.2f", a / b; else print "-" }'; }
field() { echo "$1" | cut -d' ' -f"$2"; }

for size in "${sizes[@]}"; do
  src="$data/b$size.db"
  src2="$data/b$size.s2.db"
  [ -f "$src" ] && [ -f "$src2" ] || python3 bench/make_big_bench.py "$size" "$src" "$src2" >/dev/null
  tables=$("$REF" "$src" "SELECT name FROM sqlite_master WHERE type='table'")
  copy="ATTACH '$src' AS src; BEGIN;"
  csv=""
  while read -r t; do
    copy+=" $("$REF" "$src" "SELECT sql FROM sqlite_master WHERE name='$t'"); INSERT INTO main.$t SELECT * FROM src.$t;"
    csv+="$REF -csv -header $src 'SELECT * FROM $t' >/dev/null; "
  done <<< "$tables"
  indexes=$("$REF" "$src" "SELECT group_concat(sql, '; ') || ';' FROM sqlite_master WHERE type='index'")
  del="$data/b$size.del.db"
  if [ ! -f "$del" ]; then
    deletes="PRAGMA secure_delete=OFF; BEGIN;"
    while read -r t; do deletes+=" DELETE FROM $t WHERE rowid % 10 = 3;"; done <<< "$tables"
    cp "$src" "$del.part" && "$REF" "$del.part" "$deletes COMMIT;" >/dev/null && mv "$del.part" "$del"
  fi
  copy_plain="$copy COMMIT;"
  copy_indexed="$copy $indexes COMMIT;"

  declare -A r
  r[scan]=$(measure "$TOOL scan -q $src")
  r[save]=$(measure "$TOOL save -q $src -o $data/out-save.db --overwrite")
  r[save2]=$(measure "$TOOL save -q $src2 -o $data/out-save2.db --overwrite")
  r[dump]=$(measure "$TOOL dump -q $src >/dev/null")
  r[export]=$(measure "$TOOL export -q $src --csv $data/csv-out")
  r[recover]=$(measure "$REF $src .recover | $REF $data/out-recover.db")
  r[copy]=$(measure "$REF $data/out-copy.db \"$copy_plain\"")
  r[copyidx]=$(measure "$REF $data/out-copyidx.db \"$copy_indexed\"")
  r[csv]=$(measure "$csv")
  r[sqldump]=$(measure "$REF $src .dump >/dev/null")
  r[scandel]=$(measure "$TOOL scan -q --deleted $del")
  r[savedel]=$(measure "$TOOL save -q --deleted $del -o $data/out-savedel.db --overwrite")
  r[savedel0]=$(measure "$TOOL save -q $del -o $data/out-savedel0.db --overwrite")

  rows=$("$REF" "$src" "SELECT (SELECT count(*) FROM events)+(SELECT count(*) FROM users)+(SELECT count(*) FROM documents)+(SELECT count(*) FROM tags)+(SELECT count(*) FROM blobs)")
  echo "### $size: $rows rows, $(($(stat -c %s "$src") / 1000000)) MB (SQLite 2 file: $(($(stat -c %s "$src2") / 1000000)) MB); fastest of $runs runs"
  echo
  echo "| job | seconds | CPU seconds | peak memory (MB) | anonymous memory (MB) |"
  echo "| --- | ---: | ---: | ---: | ---: |"
  for job in "scan:veltrane-recover scan" "save:veltrane-recover save" "save2:veltrane-recover save, SQLite 2 file" \
             "dump:veltrane-recover dump > /dev/null" "export:veltrane-recover export --csv" \
             "recover:sqlite3 .recover \\| sqlite3" "copy:plain copy (ATTACH, INSERT ... SELECT)" \
             "copyidx:plain copy, then CREATE INDEX" "csv:sqlite3 -csv of every table" "sqldump:sqlite3 .dump > /dev/null" \
             "scandel:veltrane-recover scan --deleted, a tenth of the rows deleted" \
             "savedel:veltrane-recover save --deleted, the same file" "savedel0:veltrane-recover save, the same file"; do
    key=${job%%:*}
    line=${r[$key]}
    anon="-"
    case $key in save|save2|scan|dump|export|scandel|savedel|savedel0) anon=$(field "$line" 4) ;; esac
    echo "| ${job#*:} | $(field "$line" 1) | $(field "$line" 2) | $(field "$line" 3) | $anon |"
  done
  echo
  echo "Ratios (seconds; CPU seconds): save / copy with indexes $(ratio "$(field "${r[save]}" 1)" "$(field "${r[copyidx]}" 1)"); $(ratio "$(field "${r[save]}" 2)" "$(field "${r[copyidx]}" 2)")," \
       "SQLite 2 save / save $(ratio "$(field "${r[save2]}" 1)" "$(field "${r[save]}" 1)"); $(ratio "$(field "${r[save2]}" 2)" "$(field "${r[save]}" 2)")," \
       "dump / .dump $(ratio "$(field "${r[dump]}" 1)" "$(field "${r[sqldump]}" 1)"); $(ratio "$(field "${r[dump]}" 2)" "$(field "${r[sqldump]}" 2)")," \
       "export / sqlite3 -csv $(ratio "$(field "${r[export]}" 1)" "$(field "${r[csv]}" 1)"); $(ratio "$(field "${r[export]}" 2)" "$(field "${r[csv]}" 2)")," \
       ".recover pipeline / save $(ratio "$(field "${r[recover]}" 1)" "$(field "${r[save]}" 1)")."
  echo
  unset r
done
rm -rf "$data"/out-* "$data"/csv-* "$data/time.txt"
