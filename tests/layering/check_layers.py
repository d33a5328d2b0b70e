#!/usr/bin/env python3
"""Refuses an #include that climbs a layer.

Every project header a source file includes must belong to its own layer or
to one the table below allows. The table is the picture in
docs/architecture.md; capture/CMakeLists.txt links the libraries the same way.
Exit status 1 lists each offending include as file:line: include.
"""
import pathlib
import re
import sys

# layer: the layers it may include (besides itself)
ALLOWED = {
    "platform": set(),
    "capture/wire": {"platform"},
    "capture/output": {"capture/wire", "platform"},
    "capture/smb2": {"capture/output", "capture/wire", "platform"},
    "capture/fileaccess": {"capture/smb2", "capture/output", "capture/wire", "platform"},
    "capture/frame": {"capture/fileaccess", "capture/smb2", "capture/output", "capture/wire",
                      "platform"},
    "service": {"platform"},
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def layer_of(path):
    for layer in sorted(ALLOWED, key=len, reverse=True):
        if path == layer or path.startswith(layer + "/"):
            return layer
    return None


def check(root):
    problems = []
    for layer in ALLOWED:
        for source in sorted((root / layer).rglob("*")):
            if source.suffix not in (".h", ".cpp"):
                continue
            rel = source.relative_to(root).as_posix()
            for number, line in enumerate(source.read_text(encoding="utf-8").splitlines(), 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                target = layer_of(m.group(1))
                if target is None and "/" in m.group(1):
                    problems.append(f"{rel}:{number}: {m.group(1)} is outside every layer")
                elif target is not None and target != layer and target not in ALLOWED[layer]:
                    problems.append(f"{rel}:{number}: {m.group(1)} ({layer} may not include {target})")
    return problems


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    problems = check(root)
    for p in problems:
        print(p)
    if problems:
        print(f"{len(problems)} include(s) climb a layer", file=sys.stderr)
        return 1
    print("layering: every include stays within its layer or below")
    return 0


if __name__ == "__main__":
    sys.exit(main())
