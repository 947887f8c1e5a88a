#!/usr/bin/env bash
# The window's record list on tables of 1 and 5 million rows: first rows
# shown, all rows counted, the jump to the last row, peak memory and memory
# after another file is opened; rows read on demand, and (with --kept, 1
# million rows only) every row held as before. Runs without a display.
#   bench/run_record_list_bench.sh [--kept]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh >/dev/null
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELTRANE_BUILD_TESTS=ON >/dev/null
ninja -C build/release record_list_bench >/dev/null
bench=build/release/bin/record_list_bench
data=build/benchdata
mkdir -p "$data"
export QT_QPA_PLATFORM=offscreen QT_QPA_FONTDIR=/usr/share/fonts/truetype
for rows in 1000000 5000000; do
  file="$data/list-$rows.db"
  [ -f "$file" ] || "$bench" --make "$rows" "$file"
  echo "$(du -m "$file" | cut -f1) MB, $rows rows: $("$bench" "$file")"
  if [ "${1:-}" = "--kept" ] && [ "$rows" = 1000000 ]; then
    echo "$(du -m "$file" | cut -f1) MB, $rows rows: $("$bench" "$file" --kept)"
  fi
done
