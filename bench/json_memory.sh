#!/usr/bin/env bash
# Peak resident memory of `quillon-cli json` on a generated document of about 100 MB
# (a list of posts like a social feed: nested objects, texts of many scripts with
# escapes, 64-bit ids, reals, booleans and nulls, indented), against the document's
# size. The document lives in a temporary folder that is removed afterwards.
#
#   bench/json_memory.sh [QUILLON_CLI] [MEGABYTES]
#
# QUILLON_CLI defaults to build/cli/quillon-cli, MEGABYTES to 100.
set -euo pipefail
cd "$(dirname "$0")/.."

cli=${1:-build/cli/quillon-cli}
megabytes=${2:-100}
[[ -x $cli ]] || { echo "json_memory.sh: $cli is not built" >&2; exit 2; }

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

python3 - "$dir/doc.json" "$megabytes" <<'PY'
import json, random, sys

path, megabytes = sys.argv[1], int(sys.argv[2])
rng = random.Random(20261213)
words = ["quill", "download", "链接", "下载", "テスト", "ünïcödé", "line\nbreak", "tab\there",
         "\"quoted\"", "path/to/file", "emoji \U0001F600", "plain", "text", "value"]

def text(n):
    return " ".join(rng.choice(words) for _ in range(n))

def post(i):
    return {
        "id": 505874924095815681 + i,
        "id_str": str(505874924095815681 + i),
        "created_at": "Sun Aug 31 00:29:15 +0000 2014",
        "text": text(rng.randint(3, 25)),
        "truncated": False,
        "in_reply_to_status_id": None if rng.random() < 0.7 else 505874924095815000 + i,
        "user": {
            "id": rng.randint(1, 2**31),
            "name": text(2),
            "screen_name": "user%d" % rng.randint(1, 10**6),
            "followers_count": rng.randint(0, 10**5),
            "verified": rng.random() < 0.1,
            "profile_background_color": "C0DEED",
            "entities": {"description": {"urls": []}},
        },
        "coordinates": [round(rng.uniform(-180, 180), 6), round(rng.uniform(-90, 90), 6)],
        "entities": {
            "hashtags": [{"text": rng.choice(words), "indices": [rng.randint(0, 50), rng.randint(50, 140)]}
                         for _ in range(rng.randint(0, 3))],
            "urls": [],
        },
        "retweet_count": rng.randint(0, 1000),
        "favorited": False,
        "lang": rng.choice(["ja", "en", "zh", "de"]),
    }

target = megabytes * 1000 * 1000
with open(path, "w", encoding="utf-8") as f:
    f.write('{"statuses": [\n')
    written, i = 0, 0
    while written < target:
        piece = ("" if i == 0 else ",\n") + json.dumps(post(i), ensure_ascii=False, indent=2)
        f.write(piece)
        written += len(piece.encode("utf-8"))
        i += 1
    f.write('\n], "count": %d}\n' % i)
PY

/usr/bin/time -v "$cli" json "$dir/doc.json" > /dev/null 2> "$dir/time.txt" || {
    echo "json_memory.sh: quillon-cli json failed:" >&2
    tail -n 30 "$dir/time.txt" >&2
    exit 1
}
bytes=$(stat -c %s "$dir/doc.json")
rss_kb=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$dir/time.txt")
seconds=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$dir/time.txt")
awk -v b="$bytes" -v k="$rss_kb" -v s="$seconds" 'BEGIN {
    printf "document %.1f MB, peak resident %.1f MB, ratio %.2f x, wall %s\n",
        b / 1e6, k * 1024 / 1e6, k * 1024 / b, s
}'
