#!/usr/bin/env bash
# The comparison commands through the real dispatcher and the real word-diff engine.
set -u
bin="$1"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export HOME="$tmp/home" XDG_DATA_HOME="$tmp/data" XDG_STATE_HOME="$tmp/state" XDG_CACHE_HOME="$tmp/cache" QUARN_HOME="$tmp/quarn"
pass=0 fail=0
ok() { pass=$((pass + 1)); }
bad() { echo "FAIL: $*"; fail=$((fail + 1)); }

old='\\documentclass{article}\n\\begin{document}\nHello world.\n\\end{document}\n'
new='\\documentclass{article}\n\\begin{document}\nHello brave world.\n\\end{document}\n'

out=$("$bin" --invoke diff_compare_text "{\"oldText\":\"$old\",\"newText\":\"$new\"}" 2>/dev/null)
want='{"success":true,"output":"\\documentclass{article}\n\\usepackage{xcolor}\n\\begin{document}\nHello \\textcolor{red}{brave} world.\n\\end{document}\n","error":null}'
[ "$out" = "$want" ] && ok || bad "diff_compare_text: $out"

marked=$(printf '%s' "$out" | python3 -c 'import json,sys; print(json.dumps(json.load(sys.stdin)["output"]))')
blocks=$("$bin" --invoke parse_dif_output "{\"difOutput\":$marked}" 2>/dev/null)
kinds=$(printf '%s' "$blocks" | python3 -c 'import json,sys; print(" ".join(b["kind"]+":"+",".join(s["kind"] for s in b["segments"]) for b in json.load(sys.stdin)))')
[ "$kinds" = "match:normal match:normal insert:added match:normal" ] && ok || bad "parse_dif_output: $kinds"
keys=$(printf '%s' "$blocks" | python3 -c 'import json,sys; b=json.load(sys.stdin)[2]; print(list(b), list(b["segments"][0]))')
[ "$keys" = "['kind', 'text', 'segments'] ['text', 'kind']" ] && ok || bad "key order: $keys"

# The stream: records in order, the eight stages, then parsing, stats, output and completion.
"$bin" --invoke diff_compare_text_stream "{\"id\":\"t1\",\"oldText\":\"$old\",\"newText\":\"$new\",\"onEvent\":\"__CHANNEL__:1\"}" \
    2>"$tmp/records" >"$tmp/answer"
[ "$(cat "$tmp/answer")" = "null" ] && ok || bad "stream answer: $(cat "$tmp/answer")"
summary=$(python3 - "$tmp/records" <<'PY'
import json, sys
recs = [json.loads(l)["channel"] for l in open(sys.argv[1]) if l.startswith('{"channel"')]
types = []
for r in recs:
    t = r["type"]
    if t == "stage_started": t += ":" + r["stage"]
    if t in ("stage_progress", "parsing_progress", "output_chunk"): continue
    types.append(t)
out = "".join(r["chunk"] for r in recs if r["type"] == "output_chunk")
print(" ".join(types))
print("brave" in out and all(r["task_id"] == "t1" for r in recs))
PY
)
want_types="started stage_started:splitting stage_started:preprocessing stage_started:extracting stage_started:diffing stage_started:extra stage_started:marking stage_started:postprocessing stage_started:assembling parsing_started stats completed"
[ "$(echo "$summary" | head -1)" = "$want_types" ] && ok || bad "stream records: $(echo "$summary" | head -1)"
[ "$(echo "$summary" | tail -1)" = "True" ] && ok || bad "stream output"

# Both forms of the engine's marks are changes for the parser, the stream's
# statistics and the deletions-only export: table cells and a caption marked
# inside a float (text form) and a float marked whole (group form).
fx="$(cd "$(dirname "$0")/../../tests/fixtures/diff" && pwd)"
texts=$(python3 -c 'import json,sys; print(json.dumps({"id":"t2","oldText":open(sys.argv[1]).read(),"newText":open(sys.argv[2]).read(),"onEvent":"__CHANNEL__:2"}))' \
    "$fx/float-body-old.tex" "$fx/float-body-new.tex")
"$bin" --invoke diff_compare_text_stream "$texts" 2>"$tmp/records2" >/dev/null
python3 - "$tmp/records2" "$tmp/marked.json" <<'PY'
import json, sys
recs = [json.loads(l)["channel"] for l in open(sys.argv[1]) if l.startswith('{"channel"')]
stats = [r for r in recs if r["type"] == "stats"][0]
out = "".join(r["chunk"] for r in recs if r["type"] == "output_chunk")
json.dump({"difOutput": out, "inserts": stats["insert_blocks"]}, open(sys.argv[2], "w"))
PY
marked=$(python3 -c 'import json,sys; print(json.dumps({"difOutput": json.load(open(sys.argv[1]))["difOutput"]}))' "$tmp/marked.json")
marks=$(python3 -c 'import json,sys; d=json.load(open(sys.argv[1]))["difOutput"]; print(d.count("\\textcolor{red}{") + d.count("\\begingroup\\color{red}"))' "$tmp/marked.json")
inserts=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["inserts"])' "$tmp/marked.json")
[ "$marks" = 6 ] && [ "$inserts" = 6 ] && ok || bad "stats: $inserts insert blocks for $marks marks"
kinds=$("$bin" --invoke parse_dif_output "$marked" 2>/dev/null |
    python3 -c 'import json,sys; print(" ".join(b["kind"] for b in json.load(sys.stdin) if b["kind"] != "match"))')
[ "$kinds" = "insert insert insert insert insert insert" ] && ok || bad "parse_dif_output of both forms: $kinds"
export_args=$(python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); print(json.dumps({"path":sys.argv[2],"mode":"deletions-only","diffOutput":d["difOutput"],"oldText":"","newText":"","options":{}}))' \
    "$tmp/marked.json" "$tmp/deletions.tex")
"$bin" --invoke export_dif_output "$export_args" >/dev/null 2>&1
if grep -q 'color{red}\|textcolor\|begin{figure}\|87\.5' "$tmp/deletions.tex" || ! grep -q 'Ours & ' "$tmp/deletions.tex"; then
    bad "deletions-only kept an addition: $(cat "$tmp/deletions.tex")"
else
    ok
fi

# A document the engine cannot split is an engine answer, not a crash.
out=$("$bin" --invoke diff_compare_text '{"oldText":"no document here","newText":"x"}' 2>/dev/null)
case "$out" in '{"success":false,"output":null,"error":"'*) ok ;; *) bad "unsplittable: $out" ;; esac

echo "diff invoke: $pass passed, $fail failed"
[ $fail = 0 ]
