#!/usr/bin/env bash
# The embedded templates built end to end through `quarn-studio --invoke
# build_project` with real xelatex, the way a user meets them: each template is
# extracted from the program into an empty tool home and
#   - every sample deck of every deck template builds, with no assembly warning,
#     no missing glyph and no overfull frame;
#   - a deck with a "dense" slide builds with each of the four deck templates;
#   - a brand deck builds without a logo, and shows a logo the user adds;
#   - the CV template, rendered with its variables' defaults, builds;
#   - no log of a sample deck, a dense deck or the CV holds a warning;
#   - a deck naming the CV template is refused (it has no layouts).
# Page 1 of every PDF is kept as a PNG under <artifacts>/templates/.
set -u
bin="$1"
templates="$2"
artifacts="$3/templates"
. "$(dirname "$0")/isolated_env.sh"
mkdir -p "$artifacts"
# The engine's font lookups that fall back to METAFONT leave missfont.log in
# the working folder: run here to see them.
cd "$tmp" || exit 1
rm -f "$artifacts"/*.png
jobs_max=${QUARN_TEST_JOBS:-4}

# project NAME DECK-FILE: a one-target project holding a copy of the deck.
project() {
  local root="$tmp/p/$1"
  mkdir -p "$root/slides"
  cp "$2" "$root/slides/deck.bslide"
  printf '[package]\nname = "%s"\nversion = "0.1.0"\ntexlive_version = 2022\n\n[[bin]]\nname = "%s"\npath = "slides/deck.bslide"\nsource = "bslide"\n' \
    "$1" "$1" >"$root/quarn.toml"
}

# build NAME: builds the project's target and checks the result; writes its
# verdict to $tmp/r/NAME (empty when all is well).
build() {
  local name="$1" root="$tmp/p/$1" res="$tmp/r/$1"
  local out="$root/build/_bslide/$name"
  local pdf="$out/build/debug/$name.pdf" log="$out/build/debug/$name.log"
  : >"$res"
  "$bin" --invoke build_project "{\"root\":\"$root\",\"targetIndex\":0,\"profile\":\"debug\",\"autoInstall\":false}" \
    >"$tmp/r/$name.out" 2>"$tmp/r/$name.err"
  local rc=$? done_line
  done_line=$(grep '"compile:done"' "$tmp/r/$name.err" | tail -1)
  case "$done_line" in *'"success":true'*) ;; *)
    echo "build failed (exit $rc): $done_line" >>"$res"
    tail -c 2000 "$tmp/r/$name.out" >>"$res"
    tail -20 "$tmp/r/$name.err" >>"$res" ;;
  esac
  grep -a '^warning: ' "$tmp/r/$name.err" >>"$res"
  if [ -f "$log" ]; then
    grep -a -E 'Missing character|Overfull \\vbox' "$log" | sed 's/^/log: /' >>"$res"
    # A template of ours builds without a warning of LaTeX or a package.
    grep -a 'Warning' "$log" | sed 's/^/log: /' >>"$res"
    # A frame title or text line running more than a few points into the margin.
    grep -a -E 'Overfull \\hbox \(([1-9][0-9]|[5-9])\.' "$log" | sed 's/^/log: /' >>"$res"
  fi
  [ -f "$pdf" ] && pdftoppm -png -r 60 -f 1 -l 1 -singlefile "$pdf" "$artifacts/$name"
}

run_all() {
  mkdir -p "$tmp/r"
  local n
  for n in "$@"; do
    while [ "$(jobs -rp | wc -l)" -ge "$jobs_max" ]; do wait -n; done
    build "$n" &
  done
  wait
  for n in "$@"; do
    if [ -s "$tmp/r/$n" ]; then failed "$n:"; sed 's/^/    /' "$tmp/r/$n"; fi
    [ -f "$artifacts/$n.png" ] || failed "$n: no page 1 picture"
  done
}

# The sample decks of the repository's templates (the bytes the program embeds).
mkdir -p "$tmp/p" "$tmp/r"
names=()
for t in beamer-modern-brand beamer-modern-minimal beamer-simpleplus beamer-techblue-report; do
  for deck in "$templates/$t"/example/*.bslide; do
    n="$t-$(basename "$deck" .bslide)"
    project "$n" "$deck"
    names+=("$n")
  done
done
[ ${#names[@]} -eq 7 ] || failed "expected 7 sample decks, found ${#names[@]}"

# A dense slide with each deck template.
for t in beamer-modern-brand beamer-modern-minimal beamer-simpleplus beamer-techblue-report; do
  cat >"$tmp/dense.bslide" <<DECK
---
template: $t
title: Dense slides
author: Tester
---
layout: cover
---

---
title: Many points
class: compact dense
---
\\begin{itemize}
  \\item A first point whose sentence is long enough to wrap across the text width of the slide.
  \\item 第二点：中文与 English 混排。
  \\item Third \\item Fourth \\item Fifth \\item Sixth \\item Seventh \\item Eighth
\\end{itemize}
DECK
  project "dense-$t" "$tmp/dense.bslide"
  names+=("dense-$t")
done
run_all "${names[@]}"

# The samples were built from the extraction folders in the tool home.
for t in beamer-modern-brand beamer-modern-minimal beamer-simpleplus beamer-techblue-report; do
  [ -f "$QUARN_HOME/embed-templates/$t/template.toml" ] || failed "$t was not extracted into the tool home"
done
grep -q 'brandsetdense' "$tmp/p/dense-beamer-modern-brand/build/_bslide/dense-beamer-modern-brand/src/main.tex" ||
  failed "the brand dense deck does not switch dense mode on"

# A user's logo in the extracted brand template appears in the deck, and the
# next extraction leaves it in place.
brand_assets="$QUARN_HOME/embed-templates/beamer-modern-brand/assets"
mkdir -p "$tmp/logo" "$brand_assets"
cat >"$tmp/logo/logo.tex" <<'TEX'
\documentclass[tikz]{standalone}
\begin{document}
\begin{tikzpicture}\fill[white] (0,0) circle (0.5);\node[white] at (1.6,0) {QUARNLOGO};\end{tikzpicture}
\end{document}
TEX
(cd "$tmp/logo" && pdflatex -interaction=nonstopmode logo.tex >/dev/null 2>&1)
cp "$tmp/logo/logo.pdf" "$brand_assets/logo-placeholder.pdf" || failed "no logo PDF"
project brand-logo "$templates/beamer-modern-brand/example/deck-en.bslide"
run_all brand-logo
logo_pdf="$tmp/p/brand-logo/build/_bslide/brand-logo/build/debug/brand-logo.pdf"
[ "$(pdftotext -f 3 -l 3 "$logo_pdf" - 2>/dev/null | grep -c QUARNLOGO)" -ge 1 ] || failed "the user's logo is not in the headline"
[ -f "$brand_assets/logo-placeholder.pdf" ] || failed "the extraction removed the user's logo"
for n in beamer-modern-brand-deck beamer-modern-brand-deck-en; do
  pdf="$tmp/p/$n/build/_bslide/$n/build/debug/$n.pdf"
  ! pdftotext "$pdf" - 2>/dev/null | grep -q QUARNLOGO || failed "$n: a logo without a logo file"
done

# The CV template has no layouts: a deck naming it is refused, after which
# its files are in the tool home.
printf -- '---\ntemplate: cv-curve\ntitle: CV\n---\nlayout: cover\n---\n' >"$tmp/cv.bslide"
project cv-deck "$tmp/cv.bslide"
err=$("$bin" --invoke build_project "{\"root\":\"$tmp/p/cv-deck\",\"targetIndex\":0,\"profile\":\"debug\",\"autoInstall\":false}" 2>&1)
case "$err" in *'幻灯片第 1 页的 layout = \"cover\" 无法使用：模板 \"cv-curve\" 没有任何版式，不是幻灯片模板。请在 template 中改用一个幻灯片模板，然后重新编译'*) ;; *) failed "a deck naming cv-curve: $(printf '%s\n' "$err" | tail -3)" ;; esac

# The CV as a project: its src files with the placeholders set to the defaults.
cv="$QUARN_HOME/embed-templates/cv-curve"
root="$tmp/p/cv"
mkdir -p "$root"
cp -r "$cv/src" "$root/src" || failed "cv-curve was not extracted"
/usr/bin/python3 - "$cv/template.toml" "$root/src/main.tex" <<'PY' || failed "rendering the CV placeholders"
import re, sys, tomllib
values = {v["name"]: v.get("default", "") for v in tomllib.load(open(sys.argv[1], "rb"))["variables"]}
path = sys.argv[2]
text = open(path, encoding="utf-8").read()
text = re.sub(r"\{\{\s*(\w+)\s*\}\}", lambda m: values[m.group(1)], text)
open(path, "w", encoding="utf-8").write(text)
PY
grep -q '{{' "$root/src/main.tex" && failed "placeholders left in the CV"
printf '[package]\nname = "cv"\nversion = "0.1.0"\ntexlive_version = 2022\n\n[[bin]]\nname = "cv"\npath = "src/main.tex"\n\n[tools]\ntex = "xelatex"\n' >"$root/quarn.toml"
events=$("$bin" --invoke build_project "{\"root\":\"$root\",\"targetIndex\":0,\"profile\":\"debug\",\"autoInstall\":false}" 2>&1 >/dev/null)
done_line=$(printf '%s\n' "$events" | grep '"compile:done"' | tail -1)
case "$done_line" in *'"success":true'*) ;; *) failed "CV build: $done_line"; printf '%s\n' "$events" | tail -20 ;; esac
cv_pdf=$(find "$root/build" -name 'cv.pdf' | head -1)
if [ -n "$cv_pdf" ]; then
  pdftoppm -png -r 60 -f 1 -l 1 -singlefile "$cv_pdf" "$artifacts/cv-curve"
  text=$(pdftotext "$cv_pdf" - 2>/dev/null)
  case "$text" in *张三*教育背景*荣誉奖项*推荐人*) ;; *) failed "the CV lacks its name or sections" ;; esac
  [ "$(pdfinfo "$cv_pdf" | awk '/^Pages:/ {print $2}')" = 1 ] || failed "the CV is not one page"
  grep -a -E 'Missing character' "${cv_pdf%.pdf}.log" && failed "the CV has missing glyphs"
  grep -a 'Warning' "${cv_pdf%.pdf}.log" && failed "the CV's log holds warnings"
else
  failed "no CV PDF"
fi

[ -e "$tmp/missfont.log" ] && failed "a font lookup fell back to METAFONT: $(sort -u "$tmp/missfont.log" | tr '\n' ' ')"

exit $fail
