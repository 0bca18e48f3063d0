#!/usr/bin/env bash
# Peak resident memory of `quillon-cli json` on generated documents of about 100 MB,
# against each document's size, for two shapes (bench/json_memory_doc.py makes them):
#   posts    a list of posts like a social feed: nested objects, texts of many scripts
#            with escapes, 64-bit ids, reals, booleans and nulls, indented;
#   records  an array of small records, one a line: six members each (short texts,
#            integers, reals, booleans, null, short lists).
# Each document lives in a temporary folder that is removed afterwards.
#
#   bench/json_memory.sh [QUILLON_CLI] [MEGABYTES] [posts|records|both]
#
# QUILLON_CLI defaults to build/cli/quillon-cli, MEGABYTES to 100, the shape to both
# (one line each).
set -euo pipefail
cd "$(dirname "$0")/.."

cli=${1:-build/cli/quillon-cli}
megabytes=${2:-100}
shape=${3:-both}
[[ -x $cli ]] || { echo "json_memory.sh: $cli is not built" >&2; exit 2; }
case $shape in
    posts | records) shapes=("$shape") ;;
    both) shapes=(posts records) ;;
    *) echo "json_memory.sh: the shape is posts, records or both, not $shape" >&2; exit 2 ;;
esac

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

for s in "${shapes[@]}"; do
    python3 bench/json_memory_doc.py "$s" "$dir/doc.json" "$megabytes"
    /usr/bin/time -v "$cli" json "$dir/doc.json" > /dev/null 2> "$dir/time.txt" || {
        echo "json_memory.sh: quillon-cli json failed on the $s document:" >&2
        tail -n 30 "$dir/time.txt" >&2
        exit 1
    }
    bytes=$(stat -c %s "$dir/doc.json")
    rss_kb=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$dir/time.txt")
    seconds=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$dir/time.txt")
    awk -v s="$s" -v b="$bytes" -v k="$rss_kb" -v t="$seconds" 'BEGIN {
        printf "%-8s document %.1f MB, peak resident %.1f MB, ratio %.2f x, wall %s\n",
            s, b / 1e6, k * 1024 / 1e6, k * 1024 / b, t
    }'
    rm -f "$dir/doc.json"
done
