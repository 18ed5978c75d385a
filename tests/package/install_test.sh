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
