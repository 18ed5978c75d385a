#!/usr/bin/env bash
# Fonts end to end through `quarn-studio --invoke`: a TrueType font generated
# here (family "Quarn Test Sans", which no system has) is imported into the
# tool home, and xelatex and lualatex build a document that names it by its
# family name; font_check then finds nothing missing.
set -u
bin="$1"
fixtures="$2"
. "$(dirname "$0")/isolated_env.sh"

/usr/bin/python3 "$fixtures/make-test-font.py" "$tmp/QuarnTestSans-Regular.ttf" || { echo "FAIL font generation"; exit 1; }

root="$tmp/project"
mkdir -p "$root/src"
cat >"$root/src/main.tex" <<'TEX'
\documentclass{article}
\usepackage{fontspec}
\setmainfont{Quarn Test Sans}
\begin{document}
Boxes for letters.
\end{document}
TEX
manifest() {
  printf '[package]\nname = "fonts"\nversion = "0.1.0"\ntexlive_version = 2022\n\n[[bin]]\nname = "doc"\npath = "src/main.tex"\n\n[tools]\ntex = "%s"\n' "$1" >"$root/quarn.toml"
}
manifest xelatex

out=$("$bin" --invoke font_check "{\"projectRoot\":\"$root\"}" 2>/dev/null)
[ "$out" = '{"available":[],"missing":["Quarn Test Sans"]}' ] || failed "font_check before import: $out"

out=$("$bin" --invoke font_import "{\"path\":\"$tmp/QuarnTestSans-Regular.ttf\",\"name\":\"Quarn Test Sans\"}" 2>/dev/null) ||
  failed "font_import: $out"
[ -f "$QUARN_HOME/fonts/QuarnTestSans-Regular.ttf" ] || failed "the font file is not in the fonts folder"

out=$("$bin" --invoke font_check "{\"projectRoot\":\"$root\"}" 2>/dev/null)
[ "$out" = '{"available":["Quarn Test Sans"],"missing":[]}' ] || failed "font_check after import: $out"

for engine in xelatex lualatex; do
  manifest "$engine"
  rm -rf "$root/build"
  events=$("$bin" --invoke build_project "{\"root\":\"$root\",\"targetIndex\":0,\"profile\":\"debug\",\"autoInstall\":false}" 2>&1 >/dev/null)
  done_line=$(printf '%s\n' "$events" | grep '"compile:done"' | tail -1)
  case "$done_line" in *'"success":true'*) ;; *) failed "$engine build: $done_line"; printf '%s\n' "$events" | tail -30 ;; esac
  fonts=$(pdffonts "$root/build/debug/doc.pdf" 2>&1)
  case "$fonts" in *QuarnTestSans-Regular*) ;; *) failed "$engine: the PDF does not embed the font: $fonts" ;; esac
done

exit $fail
