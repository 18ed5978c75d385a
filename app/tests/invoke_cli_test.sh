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

# One command starts without the window's libraries: the program links no GTK,
# WebKit or libsoup (those live in quarn-studio-desktop, started only for the
# window or the headless page).
window_libs=$(ldd "$bin" | grep -E 'libgtk|libgdk|webkit|libsoup|libjavascriptcore')
[ -z "$window_libs" ] || { echo "FAIL: --invoke program loads window libraries: $window_libs"; fail=1; }

# Nor does it link libgit2, libarchive, fontconfig, libcrypto or ICU (nor
# the TLS, SSH, Kerberos, compression, XML and image libraries under them):
# they are opened when a command first needs them, as the repository commands
# below do.
lazy_libs=$(ldd "$bin" | grep -E 'libgit2|libarchive|libfontconfig|libfreetype|libssh2|libkrb5|libmbed|libxml2|liblzma|libzstd|libcurl|libcrypto|libicu|libtomlplusplus')
[ -z "$lazy_libs" ] || { echo "FAIL: --invoke program links libraries it opens on use: $lazy_libs"; fail=1; }

git_env=(env GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null GIT_AUTHOR_NAME=A GIT_AUTHOR_EMAIL=a@example.com
    GIT_COMMITTER_NAME=A GIT_COMMITTER_EMAIL=a@example.com GIT_AUTHOR_DATE=2024-01-02T03:04:05Z
    GIT_COMMITTER_DATE=2024-01-02T03:04:05Z)
repo="$tmp/repo"
mkdir -p "$repo" && "${git_env[@]}" git -C "$repo" init -q -b main && echo one >"$repo/a.txt" &&
    "${git_env[@]}" git -C "$repo" add a.txt && "${git_env[@]}" git -C "$repo" commit -q -m first &&
    echo two >>"$repo/a.txt" && echo new >"$repo/b.txt" || { echo "FAIL: cannot make the test repository"; fail=1; }
out=$("$bin" --invoke scm_status "{\"path\":\"$repo\"}" 2>/dev/null); code=$?
check scm-status 0 '{"branch":"main","upstream":null,"changes":[{"path":"a.txt","status":"modified","staged":false},{"path":"b.txt","status":"untracked","staged":false}],"root":"'"$repo"'"}' "$code" "$out"
out=$("$bin" --invoke scm_log "{\"path\":\"$repo\"}" 2>/dev/null); code=$?
case "$out" in
    '[{"hash":"'*'","message":"first\n","author":"A","date":"2024-01-02T03:04:05Z","email":"a@example.com","parentHashes":[]}]') ;;
    *) echo "FAIL scm-log: exit $code, stdout: $out"; fail=1 ;;
esac
out=$("$bin" --invoke scm_is_repo "{\"path\":\"$tmp/home\"}" 2>/dev/null); code=$?
check scm-not-a-repo 0 false "$code" "$out"

# Without quarn-studio-desktop beside it, the desktop modes fail with a clear message.
# (A build without the host has no desktop program at all and says so instead.)
if [ -x "$(dirname "$bin")/quarn-studio-desktop" ]; then
    mkdir "$tmp/alone" && cp "$bin" "$tmp/alone/quarn-studio"
    "$tmp/alone/quarn-studio" --headless --port 0 >/dev/null 2>"$tmp/err"; code=$?
    if [ "$code" != 1 ] || ! grep -q "cannot start $tmp/alone/quarn-studio-desktop" "$tmp/err"; then
        echo "FAIL desktop-missing: exit $code, stderr: $(cat "$tmp/err")"
        fail=1
    fi
fi

[ $fail = 0 ] && echo "invoke: 11 passed, 0 failed"
exit $fail
