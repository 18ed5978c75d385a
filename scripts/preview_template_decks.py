#!/usr/bin/env python3
"""Builds the sample decks of the templates in templates/ without the program.

A development aid for template authors: it reads a .bslide deck roughly the
way the program does (headmatter, slides, slot markers, notes), renders the
template's main text and layout fragments with the same placeholder rules,
writes the project under build/template-preview/<template>-<deck>/ and runs
xelatex twice, then renders chosen pages to PNG with pdftoppm.

    scripts/preview_template_decks.py [--pages all|1] [DECK.bslide ...]

Without deck arguments it builds every sample deck of every template. Needs
python3 with PyYAML, xelatex and pdftoppm. Exit status 1 when a build fails.
"""
import argparse
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys

import yaml

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(ROOT, "build", "template-preview")
SLOT = re.compile(r"^::\s*([\w.\-:]+)\s*::$")
ALIGN = {
    ("center-text", "body"): "center", ("image-caption", "image"): "center",
    ("image-caption", "caption"): "center", ("two-cols-text-image", "left_text"): "top-left",
    ("two-cols-text-image", "right_image"): "center",
    ("two-cols-text-image", "right_title"): "center",
    ("two-cols-code-text", "code"): "top-left", ("two-cols-code-text", "right_title"): "top-left",
    ("two-cols-code-text", "right_text"): "top-left", ("closing", "body"): "center",
}
FRAGILE = ("\\begin{lstlisting}", "\\begin{verbatim}", "\\begin{Verbatim}",
           "\\begin{minted}", "\\begin{alltt}")


def render(text, values):
    out, i = [], 0
    while True:
        j = text.find("{{", i)
        if j < 0:
            return "".join(out) + text[i:]
        if text[j + 2:j + 3] == "{":
            out.append(text[i:j] + "{")
            i = j + 1
            continue
        out.append(text[i:j])
        k = text.find("}}", j + 2)
        if k < 0:
            return "".join(out) + text[j:]
        name = text[j + 2:k].strip()
        out.append(values.get(name, "{{" + name + "}}"))
        i = k + 2


def parse_deck(text):
    lines = text.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    lines = [l[:-1] if l.endswith("\r") else l for l in lines]
    seps = [i for i, l in enumerate(lines) if l.strip() == "---" and i > 0]
    head = yaml.safe_load("\n".join(lines[1:seps[0] if seps else len(lines)])) or {}
    chunks = []
    for n, s in enumerate(seps):
        end = seps[n + 1] if n + 1 < len(seps) else len(lines)
        chunks.append("\n".join("---" if l.strip() == "\\---" else l for l in lines[s + 1:end]))
    slides, j = [], 0
    while j < len(chunks):
        chunk, front = chunks[j], None
        if chunk.strip():
            try:
                y = yaml.safe_load(chunk)
            except yaml.YAMLError:
                y = None
            if isinstance(y, dict) and any(k in y for k in ("layout", "title", "class", "background", "align")):
                front = y
        if front is not None and j + 1 < len(chunks):
            body = chunks[j + 1]
            j += 2
        else:
            front, body = {}, chunk
            j += 1
        slots, cur, buf, note = {}, "body", [], None
        for line in body.split("\n"):
            t = line.strip()
            if not t and not buf:
                continue
            m = SLOT.match(t)
            if m:
                if "\n".join(buf).strip():
                    slots[cur] = "\n".join(buf).strip()
                cur, buf = m.group(1), []
            elif t.startswith("<!--") and t.endswith("-->") and len(t) >= 7:
                note = t[4:-3].strip()
                break
            else:
                buf.append(line)
        if "\n".join(buf).strip():
            slots[cur] = "\n".join(buf).strip()
        slides.append({"front": front, "slots": slots, "note": note})
    for n, s in enumerate(slides):
        if not s["front"].get("layout"):
            s["front"]["layout"] = "cover" if n == 0 else "default"
    return head, slides


def image_refs(text, macro):
    refs, i = [], 0
    while (i := text.find(macro, i)) >= 0:
        i += len(macro)
        while i < len(text) and text[i] in " \t\r\n\f":
            i += 1
        if text[i:i + 1] == "[":
            k = text.find("]", i)
            if k < 0:
                break
            i = k + 1
            while i < len(text) and text[i] in " \t\r\n\f":
                i += 1
        if text[i:i + 1] == "{":
            depth, k = 0, i
            while k < len(text):
                depth += {"{": 1, "}": -1}.get(text[k], 0)
                if depth == 0:
                    break
                k += 1
            if k < len(text):
                refs.append(text[i + 1:k])
                i = k + 1
    return refs


def assemble(deck_path, out):
    tpl_dir = os.path.dirname(os.path.dirname(os.path.abspath(deck_path)))
    tpl_name = os.path.basename(tpl_dir)
    manifest = __import__("tomllib").load(open(os.path.join(tpl_dir, "template.toml"), "rb"))
    layouts = yaml.safe_load(open(os.path.join(tpl_dir, "layouts.yaml")))["layouts"]
    head, slides = parse_deck(open(deck_path, encoding="utf-8").read())
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(os.path.join(out, "src", "pages"))
    warnings = []
    for n, s in enumerate(slides, 1):
        f, slots = s["front"], s["slots"]
        lay = layouts[f["layout"]]
        for slot in lay.get("slots") or []:
            if slot not in slots:
                raise SystemExit(f"{deck_path}: slide {n}: layout '{f['layout']}' requires slot '{slot}'")
        v = dict(slots)
        align = f.get("align")
        for (l, slot), mode in ALIGN.items():
            if l == f["layout"] and tpl_name == "beamer-techblue-report":
                v[slot + "_align"] = align if isinstance(align, str) else (align or {}).get(slot, mode)
        if "title" not in slots:
            v["title"] = str(f.get("title") or "")
        v["image_width"] = str(f.get("imageWidth") or slots.get("image_width") or "0.65")
        frag = render(open(os.path.join(tpl_dir, lay["file"]), encoding="utf-8").read(), v)
        frame = "\\begin{frame}[fragile]\n" if any(m in frag for m in FRAGILE) else "\\begin{frame}\n"
        if f.get("title"):
            frame += "\\frametitle{" + str(f["title"]) + "}\n"
        frame += frag + "\n"
        if s["note"] is not None:
            frame += "\\note{" + s["note"] + "}\n"
        frame += "\\end{frame}\n"
        open(os.path.join(out, "src", "pages", f"page-{n:02d}.tex"), "w", encoding="utf-8").write(frame)
    for sub in ("theme", "assets"):
        if os.path.isdir(os.path.join(tpl_dir, sub)):
            shutil.copytree(os.path.join(tpl_dir, sub), os.path.join(out, "src", sub))
    for s in slides:
        for name, text in s["slots"].items():
            refs = [text] if name in ("image", "right_image") else []
            refs += image_refs(text, "\\simpleplusimg") + image_refs(text, "\\includegraphics")
            for ref in filter(None, (r.strip() for r in refs)):
                if not os.path.exists(os.path.join(out, "src", ref)):
                    warnings.append(f"image '{ref}' referenced but not found")
    theme = head.get("theme") or {}

    def colour(key, var):
        c = str(theme.get(key) or "").strip()
        if not c:
            c = next((x.get("default") for x in manifest.get("variables", []) if x["name"] == var), None) or "#0C2847"
        return c

    values = {x["name"]: x.get("default", "") for x in manifest.get("variables", [])}
    values.update({k: str(head.get(k) or "") for k in ("template", "title", "subtitle", "author", "institute", "date")})
    values["aspect_ratio"] = str(head.get("aspectRatio", "16:9")).replace(":", "")
    values["primary_color"] = colour("primaryColor", "primary_color")
    values["accent_color"] = colour("accentColor", "accent_color")
    values["primary_color_hex"] = values["primary_color"].removeprefix("#")
    values["accent_color_hex"] = values["accent_color"].removeprefix("#")
    values["page_inputs"] = "".join(f"\\input{{pages/page-{n:02d}}}\n" for n in range(1, len(slides) + 1))
    stem = os.path.splitext(next(f for f in os.listdir(os.path.join(tpl_dir, "theme")) if f.endswith(".sty")))[0]
    dense = any("dense" in str(s["front"].get("class") or "") for s in slides)
    values["class_directives"] = (f"\\ifcsname {stem}setdense\\endcsname\\csname {stem}setdense\\endcsname\\fi\n"
                                  if dense else "")
    main = render(open(os.path.join(tpl_dir, "src", "main.tex.tpl"), encoding="utf-8").read(), values)
    open(os.path.join(out, "src", "main.tex"), "w", encoding="utf-8").write(main)
    return warnings


def build(deck_path, pages):
    tpl = os.path.basename(os.path.dirname(os.path.dirname(os.path.abspath(deck_path))))
    name = f"{tpl}-{os.path.splitext(os.path.basename(deck_path))[0]}"
    out = os.path.join(OUT, name)
    warnings = assemble(deck_path, out)
    src = os.path.join(out, "src")
    for _ in range(2):
        r = subprocess.run(["xelatex", "-interaction=nonstopmode", "-halt-on-error", "main.tex"],
                           cwd=src, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, errors="replace")
        if r.returncode != 0:
            tail = "\n".join(r.stdout.splitlines()[-12:])
            return name, False, warnings + [f"xelatex failed:\n{tail}"]
    log = open(os.path.join(src, "main.log"), encoding="utf-8", errors="replace").read()
    issues = [l for l in log.splitlines() if re.search(r"Overfull|Missing character|LaTeX Warning|Font Warning", l)]
    png = os.path.join(OUT, "png", name)
    os.makedirs(os.path.dirname(png), exist_ok=True)
    args = ["pdftoppm", "-png", "-r", "60"] + (["-f", "1", "-l", "1", "-singlefile"] if pages == "1" else [])
    subprocess.run(args + [os.path.join(src, "main.pdf"), png], check=True)
    return name, True, warnings + issues


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pages", choices=["1", "all"], default="all")
    ap.add_argument("decks", nargs="*")
    a = ap.parse_args()
    decks = a.decks or sorted(
        os.path.join(dp, f) for dp, _, fs in os.walk(os.path.join(ROOT, "templates"))
        for f in fs if f.endswith(".bslide"))
    ok = True
    with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
        for name, good, notes in pool.map(lambda d: build(d, a.pages), decks):
            ok &= good
            print(("ok   " if good else "FAIL ") + name)
            for n in notes:
                print("     " + n)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
