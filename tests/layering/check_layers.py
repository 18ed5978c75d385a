#!/usr/bin/env python3
"""Checks that includes run one way: libs -> app -> host.

A library's header folder (`libs/<lib>/include/<name>/`) may be included by
the library itself and by anything above it. A file of a library (sources,
headers, tests, fuzz targets, tools) must never include a library that
depends on it, nor `quarn_app/`; a library's own sources and headers include
only libraries it declares (directly or through them) in its `quarn_library`
call. Files of `app/` must not include the host's sources.

Usage: check_layers.py <source root>. Prints every offending include and
exits 1 when there is one.
"""

import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]', re.M)
LIBRARY_CALL = re.compile(r"quarn_library\(\s*(\w+)(.*?)\)", re.S)
SOURCE_SUFFIXES = {".cpp", ".hpp", ".h", ".cc", ".ipp", ".in"}


def library_graph(root):
    """Maps each library's header folder name to (folder, declared deps)."""
    libs = {}
    for cmake in sorted((root / "libs").glob("*/CMakeLists.txt")):
        folder = cmake.parent
        match = LIBRARY_CALL.search(cmake.read_text())
        if not match:
            continue
        target, body = match.group(1), match.group(2)
        deps, taking = [], False
        for token in body.split():
            if token in ("DEPS", "PRIVATE_DEPS"):
                taking = True
            elif token == "SOURCES":
                taking = False
            elif taking:
                deps.append(token)
        headers = [d.name for d in (folder / "include").glob("*") if d.is_dir()]
        for name in headers or [target]:
            libs[name] = {"folder": folder, "target": target, "deps": deps}
    by_target = {info["target"]: name for name, info in libs.items()}
    for info in libs.values():
        info["deps"] = {by_target[d] for d in info["deps"] if d in by_target}
    return libs


def closure(libs, name):
    seen, stack = set(), [name]
    while stack:
        for dep in libs[stack.pop()]["deps"]:
            if dep not in seen:
                seen.add(dep)
                stack.append(dep)
    return seen


def sources(folder):
    for path in sorted(folder.rglob("*")):
        if path.is_file() and path.suffix in SOURCE_SUFFIXES:
            yield path


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    libs = library_graph(root)
    below = {name: closure(libs, name) for name in libs}
    host_headers = {p.name for p in (root / "host" / "src").glob("*.hpp")}
    problems = []

    for name, info in libs.items():
        for path in sources(info["folder"]):
            rel = path.relative_to(root)
            own_code = rel.parts[2] in ("src", "include")
            for included in INCLUDE.findall(path.read_text(errors="replace")):
                head = included.split("/", 1)[0]
                if head == "quarn_app":
                    problems.append(f"{rel}: library includes the application: {included}")
                elif head in libs and head != name and libs[head]["folder"] != info["folder"]:
                    if name in below[head]:
                        problems.append(f"{rel}: includes {included}, a library above {name}")
                    elif own_code and head not in below[name]:
                        problems.append(f"{rel}: includes {included}, not among {name}'s declared libraries")

    for path in sources(root / "app"):
        for included in INCLUDE.findall(path.read_text(errors="replace")):
            if included.split("/")[-1] in host_headers and not (path.parent / included).exists():
                problems.append(f"{path.relative_to(root)}: the application includes the host: {included}")

    for problem in problems:
        print(problem)
    if problems:
        return 1
    print(f"layers ok: {len(libs)} libraries, includes run libs -> app -> host")
    return 0


if __name__ == "__main__":
    sys.exit(main())
