#!/usr/bin/env bash
# The package information where a Linux build carries it: `quarn-studio
# --version`, and the desktop entry, program and icon that `cmake --install`
# puts under a prefix (a temporary folder). desktop-file-validate checks the
# entry as desktop environments read it.
# $1: the build folder; $2: the program.
set -u
build="$1" bin="$2"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0
failed() { echo "FAIL $*"; fail=1; }

version=$("$bin" --version) || failed "--version exits with $?"
expected="quarn-studio $QUARN_VERSION
quarn-studio - quarn project editor & configurator
Authors: you"
[ "$version" = "$expected" ] || failed "--version printed:
$version"

cmake --install "$build" --prefix "$tmp/usr" >"$tmp/install.log" 2>&1 || { cat "$tmp/install.log"; failed "cmake --install"; }
entry="$tmp/usr/share/applications/quarn-studio.desktop"
[ -x "$tmp/usr/bin/quarn-studio" ] || failed "the program is not installed"
# The window and the headless page run the desktop half beside it.
[ -x "$tmp/usr/bin/quarn-studio-desktop" ] || failed "the program's desktop half is not installed beside it"
if [ -x "$tmp/usr/bin/quarn-studio-desktop" ]; then
  HOME="$tmp/home" XDG_DATA_HOME="$tmp/home/data" XDG_CACHE_HOME="$tmp/home/cache" XDG_STATE_HOME="$tmp/home/state" \
    XDG_CONFIG_HOME="$tmp/home/config" QUARN_HOME="$tmp/home/quarn" \
    "$tmp/usr/bin/quarn-studio" --headless --port 0 >"$tmp/headless.log" 2>&1 &
  pid=$!
  # Ready in well under a second; a loaded machine may take far longer.
  for _ in $(seq 300); do grep -q "http://127.0.0.1" "$tmp/headless.log" && break; sleep 0.2; done
  grep -q "http://127.0.0.1" "$tmp/headless.log" || { cat "$tmp/headless.log"; failed "the installed program does not serve its page"; }
  kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
fi
# The libraries the program opens when a command first needs them (libgit2,
# libarchive, libcurl...) are not in its ldd list: the system must provide
# each under the soname the program asks for, and the installed program
# opens libgit2 for a repository command.
for soname in ${QUARN_OPENED_LIBRARIES:?the sonames of the libraries opened on use, set by CMake}; do
  ldconfig -p | grep -q "^[[:space:]]*$soname " || failed "the runtime library $soname, opened on use, is not installed"
done
mkdir -p "$tmp/repo" && git -C "$tmp/repo" init -q -b main || failed "cannot make a repository"
answer=$(HOME="$tmp/home" XDG_STATE_HOME="$tmp/home/state" "$tmp/usr/bin/quarn-studio" --invoke scm_is_repo "{\"path\":\"$tmp/repo\"}" 2>"$tmp/invoke.log")
[ "$answer" = true ] || { cat "$tmp/invoke.log"; failed "the installed program cannot read a repository (answered: $answer)"; }
[ -f "$tmp/usr/share/icons/hicolor/128x128/apps/quarn-studio.png" ] || failed "the icon is not installed"
if [ -f "$entry" ]; then
  desktop-file-validate "$entry" || failed "desktop-file-validate"
  for line in "Type=Application" "Name=Quarn" "Comment=quarn-studio - quarn project editor & configurator" \
    "Exec=quarn-studio" "Icon=quarn-studio" "X-Quarn-Version=$QUARN_VERSION" "X-Quarn-Authors=you"; do
    grep -qxF "$line" "$entry" || failed "the entry lacks the line $line"
  done
  # The installed program is the one the entry starts.
  exec_name=$(sed -n 's/^Exec=//p' "$entry")
  [ "$(PATH="$tmp/usr/bin" command -v "$exec_name")" = "$tmp/usr/bin/quarn-studio" ] || failed "Exec does not name the installed program"
else
  failed "the desktop entry is not installed"
fi

((fail)) && exit 1
echo "package information and install rules: ok"
