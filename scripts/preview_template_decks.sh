#!/usr/bin/env bash
# Builds sample decks of the templates in templates/ with the program itself
# and renders every page to PNG, for template authors to look at.
#
#   scripts/preview_template_decks.sh [DECK.bslide ...]
#
# Without arguments: every sample deck of every template. The repository's
# templates folder is used directly (QUARN_REPO_TEMPLATES), so edits show up
# without rebuilding the program. Needs a built program (build/quarn-studio,
# or QUARN_STUDIO_BIN), xelatex and pdftoppm. Pictures go to
# build/template-preview/<template>-<deck>-NN.png.
set -u
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bin="${QUARN_STUDIO_BIN:-$here/build/quarn-studio}"
out="$here/build/template-preview"
[ -x "$bin" ] || { echo "no program at $bin (build it first)" >&2; exit 2; }
decks=("$@")
[ ${#decks[@]} -gt 0 ] || mapfile -t decks < <(find "$here/templates" -name '*.bslide' | sort)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export QUARN_HOME="$tmp/home" QUARN_REPO_TEMPLATES="$here/templates"
mkdir -p "$out"
status=0
for deck in "${decks[@]}"; do
  deck=$(realpath "$deck")
  tpl=$(basename "$(dirname "$(dirname "$deck")")")
  name="$tpl-$(basename "$deck" .bslide)"
  root="$tmp/$name"
  mkdir -p "$root/slides"
  cp "$deck" "$root/slides/deck.bslide"
  printf '[package]\nname = "%s"\nversion = "0.1.0"\n\n[[bin]]\nname = "%s"\npath = "slides/deck.bslide"\nsource = "bslide"\n' \
    "$name" "$name" >"$root/quarn.toml"
  "$bin" --invoke build_project "{\"root\":\"$root\",\"targetIndex\":0,\"profile\":\"debug\",\"autoInstall\":false}" \
    >"$tmp/$name.out" 2>"$tmp/$name.err"
  pdf="$root/build/_bslide/$name/build/debug/$name.pdf"
  if grep -q '"compile:done".*"success":true' "$tmp/$name.err" && [ -f "$pdf" ]; then
    rm -f "$out/$name"-*.png
    pdftoppm -png -r 60 "$pdf" "$out/$name"
    echo "ok   $name"
  else
    echo "FAIL $name"; cat "$tmp/$name.out"; tail -15 "$tmp/$name.err"; status=1
  fi
  grep -a '^warning: ' "$tmp/$name.err"
  log="${pdf%.pdf}.log"
  [ -f "$log" ] && grep -a -E 'Missing character|Overfull' "$log"
done
exit $status
