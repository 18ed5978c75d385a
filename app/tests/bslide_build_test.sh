#!/usr/bin/env bash
# A slide deck built end to end through `quarn-studio --invoke build_project`
# with real xelatex: the deck target is assembled with the test template into
# build/_bslide/<name> and that project is built. A "dense" slide must not
# break the build, also with a template whose theme package has no dense mode.
set -u
bin="$1"
templates="$2"
. "$(dirname "$0")/isolated_env.sh"
export QUARN_REPO_TEMPLATES="$templates"

root="$tmp/project"
mkdir -p "$root/slides/figs"
cp "$templates/quarn-test-deck/assets/pixel.png" "$root/slides/figs/pic.png"
cat >"$root/quarn.toml" <<'TOML'
[package]
name = "talks"
version = "0.1.0"
texlive_version = 2022

[[bin]]
name = "talk"
path = "slides/talk.bslide"
source = "bslide"
TOML
deck() {
  cat >"$root/slides/talk.bslide" <<DECK
---
template: $1
title: A Talk
author: Someone
aspectRatio: "4:3"
---
layout: cover
---
---
title: Dense slide
class: dense
---
Some \\textbf{body} text.
---
layout: two-cols
---
::left::
Left
::right::
\\includegraphics[width=2cm]{figs/pic.png}
---
layout: image
imageWidth: 0.3
---
::image::
assets/pixel.png
::caption::
The template's picture
DECK
}
build() {
  "$bin" --invoke build_project "{\"root\":\"$root\",\"targetIndex\":0,\"profile\":\"debug\",\"autoInstall\":false}" 2>&1 >/dev/null
}

out="$root/build/_bslide/talk"
deck quarn-test-deck
mkdir -p "$out" && echo stray >"$out/stray.tex"
events=$(build)
plan=$(printf '%s\n' "$events" | grep '"compile:plan"' | head -1)
case "$plan" in *'"engine":"xelatex"'*"\"input\":\"$out/src/main.tex\""*) ;; *) failed "compile:plan: $plan" ;; esac
done_line=$(printf '%s\n' "$events" | grep '"compile:done"' | tail -1)
case "$done_line" in *'"success":true'*"\"pdfPath\":\"$out/build/debug/talk.pdf\""* | *"\"pdfPath\":\"$out/build/debug/talk.pdf\""*'"success":true'*) ;;
  *) failed "build: $done_line"; printf '%s\n' "$events" | tail -30 ;; esac
for f in quarn.toml src/main.tex src/pages/page-01.tex src/pages/page-04.tex src/theme/quarntest.sty \
         src/theme/layouts/image.tex.frag src/assets/pixel.png src/figs/pic.png build/debug/talk.pdf; do
  [ -f "$out/$f" ] || failed "missing $out/$f"
done
[ ! -e "$out/stray.tex" ] || failed "the output folder was not emptied"
grep -q '^tex = "xelatex"' "$out/quarn.toml" || failed "assembled manifest: $(cat "$out/quarn.toml")"
grep -qF '\ifcsname quarntestsetdense\endcsname' "$out/src/main.tex" || failed "no dense switch in main.tex"
info=$(pdfinfo "$out/build/debug/talk.pdf" 2>&1)
case "$info" in *"Pages:"*" 4"*) ;; *) failed "pdf pages: $info" ;; esac
# 4:3 pages (beamer's 128 mm x 96 mm).
case "$info" in *"Page size:       362.83 x 272.13 pts"*) ;; *) failed "pdf page size: $info" ;; esac

# The same deck with a copy of the template, named by its folder path, whose
# theme package has no dense mode: the dense slide must still build.
cp -r "$templates/quarn-test-deck" "$tmp/nodense"
sed -i '/setdense/d' "$tmp/nodense/theme/quarntest.sty"
deck "$tmp/nodense"
events=$(build)
done_line=$(printf '%s\n' "$events" | grep '"compile:done"' | tail -1)
case "$done_line" in *'"success":true'*) ;; *) failed "build without dense mode: $done_line"; printf '%s\n' "$events" | tail -30 ;; esac

exit $fail
