#!/usr/bin/env bash
# Keeps the maps readable: a Markdown document past 40 KB or a table cell past
# 300 characters has stopped being a map and become the detail that belongs in
# a front header. Checks docs/ and every README.md under bench/ and src/,
# and that the map's table of libraries says what the CMakeLists link.
set -uo pipefail
cd "$(dirname "$0")/.."
/usr/bin/python3 - "$@" <<'PY'
import pathlib, re, sys

MAX_DOC_BYTES = 40 * 1024
MAX_CELL_CHARS = 300

def documents():
    yield from sorted(pathlib.Path("docs").rglob("*.md"))
    yield from sorted(pathlib.Path("bench").rglob("README.md"))
    yield from sorted(pathlib.Path("src").rglob("README.md"))

def cells(line):
    # Split a table row on unescaped pipes that are not inside backticks.
    out, cur, in_code, prev = [], [], False, ""
    for ch in line.strip().strip("|"):
        if ch == "`":
            in_code = not in_code
        if ch == "|" and not in_code and prev != "\\":
            out.append("".join(cur)); cur = []
        else:
            cur.append(ch)
        prev = ch
    out.append("".join(cur))
    return [c.strip() for c in out]

faults = []
for doc in documents():
    size = doc.stat().st_size
    if size > MAX_DOC_BYTES:
        faults.append(f"{doc}: {size} bytes (limit {MAX_DOC_BYTES})")
    for number, line in enumerate(doc.read_text(encoding="utf-8").splitlines(), 1):
        if not line.lstrip().startswith("|"):
            continue
        for cell in cells(line):
            if len(cell) > MAX_CELL_CHARS:
                faults.append(f"{doc}:{number}: table cell of {len(cell)} characters "
                              f"(limit {MAX_CELL_CHARS}): {cell[:60]}...")
# The libraries table: one row per quorvel_component, naming the quorvel::
# libraries it links (or "-").
built = {}
for cmake in pathlib.Path("src").rglob("CMakeLists.txt"):
    for m in re.finditer(r"quorvel_component\(\s*(\S+)\s+DEPENDS([^)]*)\)", cmake.read_text(encoding="utf-8")):
        built[m.group(1)] = {d[len("quorvel::"):] for d in m.group(2).split() if d.startswith("quorvel::")}
mapped, in_table = {}, False
for line in pathlib.Path("docs/architecture.md").read_text(encoding="utf-8").splitlines():
    if line.startswith("| library | links (of ours) |"):
        in_table = True
        continue
    if in_table and not line.startswith("|"):
        break
    m = re.match(r"\|\s*`(\w+)`\s*\|\s*(.*?)\s*\|\s*$", line) if in_table else None
    if m:
        mapped[m.group(1)] = set() if m.group(2) == "-" else {d.strip() for d in m.group(2).split(",")}
if not in_table:
    faults.append("docs/architecture.md: no libraries table (| library | links (of ours) |)")
for name in sorted(built.keys() - mapped.keys()):
    faults.append(f"docs/architecture.md: library `{name}` has no row in the libraries table")
for name in sorted(mapped.keys() - built.keys()):
    faults.append(f"docs/architecture.md: library `{name}` is in the table but no CMakeLists builds it")
for name in sorted(built.keys() & mapped.keys()):
    if built[name] != mapped[name]:
        faults.append(f"docs/architecture.md: library `{name}` links {sorted(built[name])}, the table says {sorted(mapped[name])}")

# Maps with a tighter limit of their own, which must exist.
for path, limit in (("docs/architecture.md", 30 * 1024), ("src/nodes/README.md", 4 * 1024)):
    doc = pathlib.Path(path)
    if not doc.is_file():
        faults.append(f"{path}: missing")
    elif doc.stat().st_size > limit:
        faults.append(f"{path}: {doc.stat().st_size} bytes (limit {limit})")
# The subsystem index: one row per subsystem, numbered 1, 2, 3, ... (a range
# such as "15-18" would hide the subsystems it merges).
numbers, in_index = [], False
for line in pathlib.Path("docs/architecture.md").read_text(encoding="utf-8").splitlines():
    if line.startswith("## "):
        in_index = line == "## Subsystem index"
        continue
    if in_index and line.startswith("|") and not line.startswith(("| # ", "|---")):
        numbers.append(cells(line)[0])
if not numbers:
    faults.append("docs/architecture.md: no subsystem index")
for expected, number in enumerate(numbers, 1):
    if number != str(expected):
        faults.append(f"docs/architecture.md: subsystem index row {expected} is numbered {number!r} "
                      f"(one row per subsystem, in order)")
        break

for fault in faults:
    print(fault)
print(f"check_docs: {len(faults)} fault(s)")
sys.exit(1 if faults else 0)
PY
