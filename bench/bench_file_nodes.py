"""CSVProcessorNode and XMLParserNode from Python, beside the usual Python
tools for the same work.

- CSV: a 1,000,000-row, 5-column file read into a list of row dicts. Ours:
  Runtime.execute of a one-node CSVProcessorNode workflow with `source_path`
  (the read, the parse on the blocking pool, the rows as Python dicts).
  Peers: csv.DictReader over the opened file (goal: ours at least 3x
  faster) and pandas.read_csv(dtype=str).to_dict('records') (goal: at least
  as fast).
- XML: a 10 MB document parsed into nested dicts. Ours: XMLParserNode
  "parse" (the same "@"/"#text" shape). Peers: xmltodict.parse (goal: ours
  at least 5x faster) and xml.etree.ElementTree.fromstring (a tree of
  elements, not dicts: shown for scale only).
- XML, wide elements: one element of 1,000,000 attributes, and one of
  1,000,000 children of distinct names. Ours: XMLParserNode "parse" (time
  that grows with the text, not its square); peers as above, for scale.

Each measurement runs in several rounds; the median is reported with the
spread (lowest and highest round) and the ratio of the peer's median to ours.

Run after a build: PYTHONPATH=python /usr/bin/python3 bench/bench_file_nodes.py
"""
import csv
import os
import tempfile
import xml.etree.ElementTree as ET

import bench_support as bs

ROUNDS = bs.rounds(5)
CSV_ROWS = 1_000_000


def timed(fn, rounds=ROUNDS):
    return bs.sample(fn, rounds)


report = bs.report_ms


def make_csv(path):
    with open(path, "w", newline="") as f:
        f.write("id,name,city,score,note\n")
        for i in range(CSV_ROWS):
            f.write(f'{i},name{i % 977},city{i % 113},{i * 7 % 1000}.5,"note, {i % 31}"\n')


def make_xml():
    parts = ['<?xml version="1.0"?>\n<catalog>']
    i = 0
    while sum(map(len, parts)) < 10_000_000:
        block = "".join(
            f'<item id="{j}" kind="k{j % 7}"><name>item &amp; {j}</name><price>{j % 100}.25</price>'
            f"<tags><tag>a{j % 5}</tag><tag>b{j % 3}</tag></tags></item>\n"
            for j in range(i, i + 1000))
        parts.append(block)
        i += 1000
    parts.append("</catalog>")
    return "".join(parts)


def bench_csv(tmp):
    path = os.path.join(tmp, "rows.csv")
    make_csv(path)
    runtime, workflow = bs.one_node("CSVProcessorNode")
    inputs = {"action": "read", "source_path": path}
    ours_rows = runtime.execute(workflow, inputs)["results"]["n"]["rows"]
    with open(path, newline="") as f:
        assert ours_rows[:3] == list(csv.DictReader(f))[:3]
    del ours_rows
    print(f"CSV read, {CSV_ROWS:,} rows x 5 columns ({os.path.getsize(path) / 1e6:.0f} MB)")
    ours = report("CSVProcessorNode read", timed(lambda: runtime.execute(workflow, inputs)))

    def dictreader():
        with open(path, newline="") as f:
            return list(csv.DictReader(f))

    report("csv.DictReader", timed(dictreader), ours)
    try:
        import pandas
    except ImportError:
        print("  pandas not installed: peer left out")
        return
    report("pandas.read_csv(dtype=str).to_dict", timed(lambda: pandas.read_csv(path, dtype=str).to_dict("records")), ours)


def bench_xml():
    text = make_xml()
    runtime, workflow = bs.one_node("XMLParserNode")
    inputs = {"operation": "parse", "content": text}
    print(f"XML parse, {len(text) / 1e6:.1f} MB")
    ours = report("XMLParserNode parse", timed(lambda: runtime.execute(workflow, inputs)))
    try:
        import xmltodict
    except ImportError:
        print("  xmltodict not installed: peer left out")
    else:
        report("xmltodict.parse", timed(lambda: xmltodict.parse(text)), ours)
    report("ElementTree.fromstring (no dicts)", timed(lambda: ET.fromstring(text)), ours)


def bench_wide_xml():
    n = 1_000_000
    attrs = "<r " + " ".join(f'a{i}="{i}"' for i in range(n)) + "/>"
    children = "<r>" + "".join(f"<c{i}>{i}</c{i}>" for i in range(n)) + "</r>"
    runtime, workflow = bs.one_node("XMLParserNode")
    for label, text in [(f"{n:,} attributes", attrs), (f"{n:,} distinct child names", children)]:
        inputs = {"operation": "parse", "content": text}
        print(f"XML parse, one element of {label} ({len(text) / 1e6:.1f} MB)")
        ours = report("XMLParserNode parse", timed(lambda: runtime.execute(workflow, inputs), bs.rounds(3)))
        try:
            import xmltodict
        except ImportError:
            print("  xmltodict not installed: peer left out")
        else:
            report("xmltodict.parse", timed(lambda: xmltodict.parse(text), bs.rounds(3)), ours)
        report("ElementTree.fromstring (no dicts)", timed(lambda: ET.fromstring(text), bs.rounds(3)), ours)


def main():
    with tempfile.TemporaryDirectory() as tmp:
        bench_csv(tmp)
    bench_xml()
    bench_wide_xml()


if __name__ == "__main__":
    main()
