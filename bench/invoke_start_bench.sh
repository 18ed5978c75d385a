#!/usr/bin/env bash
# Start-up of one command without a page, printed (not asserted):
# `quarn-studio --invoke cmd_get_app_info '{}'` from exec to exit, measured with
# hyperfine (Debian package `hyperfine`), next to an empty C program started
# the same way (what starting any process costs on this machine at this moment)
# and, when given, another build of the program (an earlier one, to compare in
# the same conditions). Target: under 20 ms. The machine's load average is
# printed with the figures: on a busy machine compare the minimum and the
# median with those of the empty program, not with figures taken at another time.
#   bench/invoke_start_bench.sh path/to/quarn-studio [path/to/other/quarn-studio] [runs]
set -u
bin="${1:?the quarn-studio program}"
other="${2:-}"
runs="${3:-200}"
if ! command -v hyperfine >/dev/null; then
    echo "invoke start-up: skipped (hyperfine is not installed: apt-get install hyperfine)"
    exit 0
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export HOME="$tmp/home" XDG_DATA_HOME="$tmp/data" XDG_STATE_HOME="$tmp/state" XDG_CACHE_HOME="$tmp/cache" QUARN_HOME="$tmp/quarn"
printf 'int main(void) { return 0; }\n' >"$tmp/empty.c"
cc -O1 -o "$tmp/empty" "$tmp/empty.c" || exit 1
commands=("$tmp/empty" "$bin --invoke cmd_get_app_info {}")
for program in "$bin" $other; do
    "$program" --invoke cmd_get_app_info '{}' >/dev/null 2>&1 || { echo "invoke start-up: the command failed ($program)"; exit 1; }
done
[ -n "$other" ] && commands+=("$other --invoke cmd_get_app_info {}")
load=$(cut -d' ' -f1-3 /proc/loadavg)
hyperfine -N --warmup 10 --runs "$runs" --export-json "$tmp/runs.json" "${commands[@]}" >/dev/null 2>&1 || exit 1
python3 - "$tmp/runs.json" "$load" "$bin" "$other" <<'PY'
import json, subprocess, sys
runs = json.load(open(sys.argv[1]))["results"]
ms = lambda s: f"{s * 1000:.1f} ms"
libs = lambda program: len(subprocess.run(["ldd", program], capture_output=True, text=True).stdout.splitlines())
programs = [None, sys.argv[3]] + ([sys.argv[4]] if sys.argv[4] else [])
print(f"load average {sys.argv[2]}; {len(runs[0]['times'])} runs each")
for run, program in zip(runs, programs):
    name = "an empty C program" if program is None else f"--invoke cmd_get_app_info, {program} ({libs(program)} shared libraries)"
    print(f"{name}: median {ms(run['median'])}, min {ms(run['min'])}, mean {ms(run['mean'])} ± {ms(run['stddev'])}")
print("target: under 20 ms")
PY
