#!/usr/bin/env bash
# quarn-studio --invoke: one command through the real dispatcher.
# $1: the program; QUARN_VERSION: the application's version (set by CMake).
set -u
bin="$1"
version="${QUARN_VERSION:?the application version, set by CMake}"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export HOME="$tmp/home" XDG_DATA_HOME="$tmp/data" XDG_STATE_HOME="$tmp/state" XDG_CACHE_HOME="$tmp/cache" QUARN_HOME="$tmp/quarn"
fail=0
check() {  # name expected-exit expected-stdout actual-exit actual-stdout
    if [ "$2" != "$4" ] || [ "$3" != "$5" ]; then
        echo "FAIL $1: exit $4 (want $2), stdout: $5 (want $3)"
        fail=1
    fi
}

out=$("$bin" --invoke cmd_get_app_info '{}' 2>"$tmp/err"); code=$?
check app-info 0 '{"description":"LaTeX project editor & configurator","name":"Quarn","version":"'"$version"'"}' "$code" "$out"

out=$("$bin" --invoke Cmd_Get_App_Info '{}' 2>/dev/null); code=$?
check wrong-case 1 '"Command Cmd_Get_App_Info not found"' "$code" "$out"

out=$("$bin" --invoke cmd_get_app_info 'not json' 2>/dev/null); code=$?
[ "$code" = 2 ] || { echo "FAIL bad-json: exit $code"; fail=1; }

deep=$(printf '%*s' 50000 '' | tr ' ' '['; printf '%*s' 50000 '' | tr ' ' ']')
out=$("$bin" --invoke cmd_get_app_info "{\"x\":$deep}" 2>/dev/null); code=$?
check deep-json 2 '"arguments refused: JSON nested deeper than 128 levels"' "$code" "$out"

# The log file is written under the per-user state folder.
[ -f "$tmp/state/dev.quarn.studio/logs/quarn-studio.log" ] || { echo "FAIL: no log file"; fail=1; }

[ $fail = 0 ] && echo "invoke: 5 passed, 0 failed"
exit $fail
