#!/usr/bin/env bash
# Start-up of one command without a page, printed (not asserted):
# `quarn-studio --invoke cmd_get_app_info '{}'` from exec to exit, measured with
# hyperfine (Debian package `hyperfine`), next to an empty C program started
# the same way (what starting any process costs on this machine at this moment).
# Target: under 20 ms.
#   bench/invoke_start_bench.sh path/to/quarn-studio
set -u
bin="${1:?the quarn-studio program}"
if ! command -v hyperfine >/dev/null; then
    echo "invoke start-up: skipped (hyperfine is not installed: apt-get install hyperfine)"
    exit 0
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export HOME="$tmp/home" XDG_DATA_HOME="$tmp/data" XDG_STATE_HOME="$tmp/state" XDG_CACHE_HOME="$tmp/cache" QUARN_HOME="$tmp/quarn"
printf 'int main(void) { return 0; }\n' >"$tmp/empty.c"
cc -O1 -o "$tmp/empty" "$tmp/empty.c" || exit 1
"$bin" --invoke cmd_get_app_info '{}' >/dev/null 2>&1 || { echo "invoke start-up: the command failed"; exit 1; }
hyperfine -N --warmup 5 --runs 60 --export-json "$tmp/runs.json" \
    "$tmp/empty" "$bin --invoke cmd_get_app_info {}" >/dev/null 2>&1 || exit 1
python3 - "$tmp/runs.json" "$(ldd "$bin" | wc -l)" <<'PY'
import json, sys
runs = json.load(open(sys.argv[1]))["results"]
empty, invoke = runs[0], runs[1]
ms = lambda s: f"{s * 1000:.1f} ms"
print(f"--invoke cmd_get_app_info: mean {ms(invoke['mean'])} ± {ms(invoke['stddev'])}, median {ms(invoke['median'])}, "
      f"min {ms(invoke['min'])} over {len(invoke['times'])} runs ({sys.argv[2]} shared libraries; target under 20 ms); "
      f"an empty C program: mean {ms(empty['mean'])}, min {ms(empty['min'])}")
PY
