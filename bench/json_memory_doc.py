#!/usr/bin/env python3
# Writes a generated JSON document of about MEGABYTES megabytes for bench/json_memory.sh.
#
#   bench/json_memory_doc.py posts|records PATH [MEGABYTES]
#
# posts:   {"statuses": [...], "count": N}, posts of a social feed indented by two:
#          nested objects, texts of many scripts with escapes, 64-bit ids, reals,
#          booleans and nulls.
# records: [...], one small record a line, six members each: short texts, integers,
#          reals, booleans, null and short lists of texts.
# The same arguments always give the same document.
import json
import random
import sys

shape, path = sys.argv[1], sys.argv[2]
megabytes = int(sys.argv[3]) if len(sys.argv) > 3 else 100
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


def record(i):
    return {
        "name": rng.choice(words) + str(i % 1000),
        "count": rng.randint(0, 10**6),
        "score": round(rng.uniform(0, 100), 2),
        "active": rng.random() < 0.5,
        "parent": None,
        "tags": [rng.choice(["red", "green", "blue", "ja", "de"]) for _ in range(rng.randint(0, 3))],
    }


target = megabytes * 1000 * 1000
with open(path, "w", encoding="utf-8") as f:
    if shape == "posts":
        head, item, tail = '{"statuses": [\n', lambda i: json.dumps(post(i), ensure_ascii=False, indent=2), '\n], "count": %d}\n'
    elif shape == "records":
        head, item, tail = "[\n", lambda i: json.dumps(record(i), ensure_ascii=False), "\n]\n"
    else:
        sys.exit("json_memory_doc.py: the shape is posts or records, not %r" % shape)
    f.write(head)
    written, i = 0, 0
    while written < target:
        piece = ("" if i == 0 else ",\n") + item(i)
        f.write(piece)
        written += len(piece.encode("utf-8"))
        i += 1
    f.write(tail % i if "%d" in tail else tail)
