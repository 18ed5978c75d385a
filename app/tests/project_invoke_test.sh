#!/usr/bin/env bash
# The project commands through `quarn-studio --invoke`: creating a project from a
# folder of .tex files, opening it and finding it in the recent list.
set -u
bin="$1"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export HOME="$tmp/home" XDG_DATA_HOME="$tmp/data" XDG_STATE_HOME="$tmp/state" XDG_CACHE_HOME="$tmp/cache" QUARN_HOME="$tmp/quarn"
fail=0
failed() { echo "FAIL $*"; fail=1; }

demo="$tmp/demo"
mkdir -p "$demo/src"
printf 'hello\n' >"$demo/main.tex"
printf '\\documentclass{article}\n' >"$demo/src/paper.tex"

out=$("$bin" --invoke init_project "{\"path\":\"$demo\",\"name\":\"demo\"}" 2>/dev/null) || failed "init_project exit $?: $out"
want_prefix="{\"root\":\"$demo\",\"config_path\":\"$demo/quarn.toml\",\"name\":\"demo\",\"config\":{\"package\":{\"name\":\"demo\",\"version\":\"0.1.0\",\"authors\":[],\"main\":\"paper\",\"texlive_version\":null},\"bin\":[{\"name\":\"paper\",\"path\":\"src/paper.tex\",\"source\":null}],"
case "$out" in "$want_prefix"*'"opened_at":"'*) ;; *) failed "init_project answer: $out" ;; esac

golden='[package]
name = "demo"
version = "0.1.0"
authors = []
main = "paper"

[[bin]]
name = "paper"
path = "src/paper.tex"

[tools]
tex = "xelatex"
bib = "bibtex"

[build]
output_dir = "build"
profile = "debug"
keep_intermediates = true
synctex = true

[build.debug]
interaction = "nonstopmode"

[build.release]
interaction = "nonstopmode"
keep_intermediates = false'
[ "$(cat "$demo/quarn.toml")" = "$golden" ] || failed "quarn.toml differs: $(cat "$demo/quarn.toml")"
[ "$(tail -c 1 "$demo/quarn.toml" | od -An -c | tr -d ' ')" = '\n' ] || failed "quarn.toml does not end with a line feed"

other="$tmp/other"
mkdir -p "$other"
"$bin" --invoke init_project "{\"path\":\"$other\",\"name\":\"other\"}" >/dev/null 2>&1 || failed "init_project other"
out=$("$bin" --invoke open_project "{\"path\":\"$demo/quarn.toml\"}" 2>/dev/null) || failed "open_project exit $?: $out"
out=$("$bin" --invoke read_recent_projects '{}' 2>/dev/null) || failed "read_recent_projects exit $?"
case "$out" in "[{\"root\":\"$demo\",\"name\":\"demo\",\"config_path\":\"$demo/quarn.toml\",\"last_opened_at\":\""*"{\"root\":\"$other\","*) ;;
    *) failed "recent list: $out" ;; esac

out=$("$bin" --invoke write_quarn_config "{\"path\":\"$demo\",\"config\":{}}" 2>/dev/null); code=$?
[ "$code" = 1 ] && [ "$out" = '"invalid args `config` for command `write_quarn_config`: missing field `package`"' ] ||
    failed "write_quarn_config without package: exit $code, $out"
[ "$(cat "$demo/quarn.toml")" = "$golden" ] || failed "a refused write changed quarn.toml"

[ $fail = 0 ] && echo "project invoke: passed"
exit $fail
