"""The file nodes run as one-node workflows on files under tmp_path."""
import concurrent.futures
import csv
import io
import json
import os
import random
import threading

import pytest
from quorvel import _quorvel as q

from node_support import build, run


def fails(type_name, config, inputs):
    with pytest.raises(RuntimeError) as info:
        run(type_name, config, inputs)
    return str(info.value)


# --- reader ------------------------------------------------------------------


@pytest.mark.parametrize(
    ("name", "data", "inputs", "content", "fmt"),
    [
        ("REPORT.JSON", b"2.0", {}, 2.0, "json"),
        (".json", b"{}", {}, b"{}", "binary"),
        ("notes.yaml", b"a: 1\n", {}, "a: 1\n", "text"),
        ("notes.yaml", b"a: 1\n", {"format": "YAML"}, "a: 1\n", "text"),
        ("blob", b"x", {"format": "TXT"}, "x", "text"),
        ("c.toml", b"[server]\nport = 8080\n", {}, {"server": {"port": 8080}}, "toml"),
        ("t.tsv", b"a\tb\n1\t2\n", {}, [{"a\tb": "1\t2"}], "csv"),
        ("h.csv", b"x,y\n", {}, [], "csv"),
    ],
)
def test_reader_decodes_by_format(tmp_path, name, data, inputs, content, fmt):
    path = tmp_path / name
    path.write_bytes(data)
    out = run("FileReaderNode", {}, {"path": str(path), **inputs})
    assert out == {"content": content, "format": fmt, "size_bytes": len(data)}


def test_reader_size_limit_is_checked_before_reading(tmp_path):
    path = tmp_path / "four.txt"
    path.write_bytes(b"abcd")
    assert run("FileReaderNode", {"max_size_bytes": 4}, {"path": str(path)})["content"] == "abcd"
    assert "resource limit exceeded: file_size (limit: 3 bytes)" in fails(
        "FileReaderNode", {"max_size_bytes": 3}, {"path": str(path)})
    # A negative limit is a huge unsigned one: no effective limit.
    assert run("FileReaderNode", {"max_size_bytes": -1}, {"path": str(path)})["size_bytes"] == 4


def fifo_unblocker(path, stop):
    """Opens the FIFO for writing (and closes it) as soon as a reader waits on
    it, so that a reader that blocked on it gets an empty file instead of
    hanging the test."""
    while not stop.is_set():
        try:
            os.close(os.open(path, os.O_WRONLY | os.O_NONBLOCK))
        except OSError:
            pass
        stop.wait(0.05)


@pytest.mark.parametrize(
    ("type_name", "key", "prefix"),
    [
        ("FileReaderNode", "path", "failed to read file"),
        ("CSVProcessorNode", "source_path", "failed to read CSV file"),
        ("PDFReaderNode", "file_path", "failed to read PDF file"),
    ],
)
def test_readers_refuse_a_fifo_at_once(tmp_path, type_name, key, prefix):
    fifo = str(tmp_path / "pipe.csv")
    os.mkfifo(fifo)
    stop = threading.Event()
    helper = threading.Thread(target=fifo_unblocker, args=(fifo, stop), daemon=True)
    helper.start()
    try:
        inputs = {key: fifo, "action": "read"} if type_name == "CSVProcessorNode" else {key: fifo}
        assert f"{prefix} '{fifo}': not a regular file (a FIFO)" in fails(type_name, {}, inputs)
    finally:
        stop.set()
        helper.join()


def test_reader_refuses_a_device():
    # An endless device is refused before a byte is read, not read up to the limit.
    assert "failed to read file '/dev/zero': not a regular file (a character device)" in fails(
        "FileReaderNode", {"format": "binary"}, {"path": "/dev/zero"})


def test_reader_failures(tmp_path):
    plain = tmp_path / "plain"
    plain.write_bytes(b"x")
    through_file = str(plain / "x.txt")
    assert f"cannot access file '{through_file}': " in fails("FileReaderNode", {}, {"path": through_file})
    assert f"failed to read file '{tmp_path}': " in fails("FileReaderNode", {"format": "text"}, {"path": str(tmp_path)})
    assert "missing required input: path" in fails("FileReaderNode", {}, {"path": 3})
    rows = tmp_path / "rows.csv"
    rows.write_bytes(b"a,b\n1,2\n3,4\n5,6,7\n")
    assert "node execution failed: failed to read CSV row 3: " in fails("FileReaderNode", {}, {"path": str(rows)})
    empty = tmp_path / "empty.json"
    empty.write_bytes(b"")
    assert "node execution failed: JSON parse failed: " in fails("FileReaderNode", {}, {"path": str(empty)})


# --- writer ------------------------------------------------------------------


def test_writer_json_is_pythons_indent_two(tmp_path):
    path = tmp_path / "out.json"
    value = {"b": 1, "a": "x", "n": [1.5, None, {"z": True}], "e": {}}
    out = run("FileWriterNode", {}, {"path": str(path), "content": value})
    expected = json.dumps(value, indent=2, sort_keys=True)
    assert path.read_text() == expected
    assert out == {"path": str(path), "size_bytes": len(expected), "format": "json"}
    run("FileWriterNode", {}, {"path": str(path), "content": {"a": 1}})
    assert path.read_bytes() == b'{\n  "a": 1\n}'


@pytest.mark.parametrize(
    ("name", "config", "content", "written"),
    [
        ("out.txt", {}, {"b": 1, "a": "x"}, b'{"a": "x", "b": 1}'),
        ("blob", {}, "caf\u00e9", "caf\u00e9".encode()),
        ("blob", {}, 42, b"42"),
        ("raw", {"format": "bin"}, b"\x00\xff", b"\x00\xff"),
        ("sub/dir/c.toml", {}, {"server": {"port": 8080}}, None),
    ],
)
def test_writer_encodes_by_format(tmp_path, name, config, content, written):
    path = tmp_path / name
    run("FileWriterNode", config, {"path": str(path), "content": content})
    if written is not None:
        assert path.read_bytes() == written
    else:
        assert run("FileReaderNode", {}, {"path": str(path)})["content"] == content
    assert [p.name for p in path.parent.iterdir()] == [path.name]


def test_writer_refusals_leave_no_file(tmp_path):
    assert "CSV serialization should be handled by CSVProcessorNode" in fails(
        "FileWriterNode", {}, {"path": str(tmp_path / "out.csv"), "content": []})
    assert "node execution failed: TOML serialization failed: " in fails(
        "FileWriterNode", {"format": "toml"}, {"path": str(tmp_path / "n.toml"), "content": None})
    assert list(tmp_path.iterdir()) == []
    plain = tmp_path / "plain"
    plain.write_bytes(b"x")
    target = str(plain / "sub" / "f.txt")
    assert f"failed to create directories for '{target}': " in fails("FileWriterNode", {}, {"path": target, "content": "x"})
    target = str(plain / "f.txt")
    msg = fails("FileWriterNode", {"create_dirs": False}, {"path": target, "content": "x"})
    assert f"failed to write temp file '{target}.tmp." in msg
    assert f"failed to write file '{target}': " in fails(
        "FileWriterNode", {"create_dirs": False, "atomic": False}, {"path": target, "content": "x"})


def test_failed_rename_removes_its_temp_file(tmp_path):
    target = tmp_path / "taken"
    (target / "inner").mkdir(parents=True)
    assert f"failed to rename temp file to '{target}': " in fails(
        "FileWriterNode", {"format": "text"}, {"path": str(target), "content": "x"})
    assert os.listdir(tmp_path) == ["taken"]


def test_writer_modes(tmp_path):
    path = tmp_path / "log.txt"
    for _ in range(2):
        out = run("FileWriterNode", {"mode": "APPEND"}, {"path": str(path), "content": "ab"})
        assert out["size_bytes"] == 2
    assert path.read_text() == "abab"
    for atomic in (True, False):
        msg = fails("FileWriterNode", {"mode": "ErrorIfExists", "atomic": atomic}, {"path": str(path), "content": "z"})
        assert f"file already exists: {path}" in msg
        assert f"file already exists: {tmp_path}" in fails(
            "FileWriterNode", {"mode": "fail", "atomic": atomic}, {"path": str(tmp_path), "content": "z"})
    assert path.read_text() == "abab"
    fresh = tmp_path / "fresh.txt"
    run("FileWriterNode", {"mode": "fail"}, {"path": str(fresh), "content": "new"})
    assert fresh.read_text() == "new"


def run_concurrently(n, make_inputs, config):
    registry, workflow = build("FileWriterNode", config)
    runtime = q.Runtime(registry)
    barrier = threading.Barrier(n)

    def one(i):
        barrier.wait()
        try:
            return runtime.execute(workflow, make_inputs(i))["results"]["n"]
        except RuntimeError as e:
            return e

    with concurrent.futures.ThreadPoolExecutor(n) as pool:
        return list(pool.map(one, range(n)))


@pytest.mark.parametrize("atomic", [True, False])
def test_concurrent_fail_mode_writers_have_one_winner(tmp_path, atomic):
    path = tmp_path / "once.txt"
    contents = [f"writer {i} " * 2000 for i in range(16)]
    outcomes = run_concurrently(16, lambda i: {"path": str(path), "content": contents[i]},
                                {"mode": "fail", "atomic": atomic})
    winners = [i for i, o in enumerate(outcomes) if isinstance(o, dict)]
    assert len(winners) == 1
    for o in outcomes:
        if not isinstance(o, dict):
            assert f"file already exists: {path}" in str(o)
    assert path.read_text() == contents[winners[0]]
    assert os.listdir(tmp_path) == ["once.txt"]


def test_concurrent_atomic_overwrites_leave_one_whole_file(tmp_path):
    path = tmp_path / "many.txt"
    contents = [f"{i:02d}" * 50000 for i in range(16)]
    outcomes = run_concurrently(16, lambda i: {"path": str(path), "content": contents[i]}, {})
    assert all(isinstance(o, dict) for o in outcomes)
    assert path.read_text() in contents
    assert os.listdir(tmp_path) == ["many.txt"]


# --- directory reader ---------------------------------------------------------


def tree(tmp_path):
    root = tmp_path / "root"
    (root / "sub" / "deep").mkdir(parents=True)
    for rel, data in [("B", b"12"), ("a", b"1"), ("a.txt", b"abc"), ("x.TXT", b""), (".bashrc", b"x"),
                      ("sub/a.txt", b"zz"), ("sub/app.log", b"l"), ("sub/deep/d.txt", b"d")]:
        (root / rel).write_bytes(data)
    os.symlink(root / "sub", root / "link")
    return root


def names(out):
    return [e["name"] for e in out["entries"]]


@pytest.mark.parametrize(
    ("config", "listed"),
    [
        ({"recursive": False, "max_depth": 5}, [".bashrc", "B", "a", "a.txt", "link", "sub", "x.TXT"]),
        ({"max_depth": 1}, [".bashrc", "B", "a", "a.txt", "link", "sub", "x.TXT"]),
        ({"max_depth": 2}, [".bashrc", "B", "a", "a.txt", "a.txt", "app.log", "deep", "link", "sub", "x.TXT"]),
        ({"extensions": ["TXT"]}, ["a.txt", "a.txt", "d.txt", "deep", "sub", "x.TXT"]),
        ({"extensions": [".txt"]}, ["deep", "sub"]),
        ({"extensions": [""], "max_depth": 1}, [".bashrc", "B", "a", "link", "sub"]),
        ({"glob_patterns": ["*.log", "[bad"]}, ["app.log", "deep", "sub"]),
        ({"glob_patterns": ["[bad"], "max_depth": 1}, [".bashrc", "B", "a", "a.txt", "link", "sub", "x.TXT"]),
        ({"glob_patterns": ["*rc"], "max_depth": 1}, [".bashrc", "sub"]),
    ],
)
def test_directory_listing_filters(tmp_path, config, listed):
    out = run("DirectoryReaderNode", config, {"path": str(tree(tmp_path))})
    assert names(out) == listed
    assert out["count"] == len(listed)


def test_directory_records(tmp_path):
    root = tree(tmp_path)
    out = run("DirectoryReaderNode", {}, {"path": str(root) + "/"})
    by_path = {e["path"]: e for e in out["entries"]}
    link = by_path[f"{root}/link"]
    assert link["is_dir"] is False and link["size_bytes"] == len(os.readlink(root / "link"))
    assert not any(p.startswith(f"{root}/link/") for p in by_path)
    sub = by_path[f"{root}/sub"]
    assert sub["is_dir"] is True and sub["size_bytes"] == 0 and sub["extension"] == ""
    a = by_path[f"{root}/sub/a.txt"]
    assert a == {"path": f"{root}/sub/a.txt", "name": "a.txt", "extension": "txt", "size_bytes": 2, "is_dir": False,
                 "modified": str(int(os.lstat(root / "sub" / "a.txt").st_mtime))}
    assert by_path[f"{root}/x.TXT"]["extension"] == "TXT"
    assert out["total_size_bytes"] == sum(e["size_bytes"] for e in out["entries"])


def test_directory_failures_and_empty(tmp_path):
    plain = tmp_path / "plain"
    plain.write_bytes(b"x")
    assert "invalid input 'path': expected directory, got file" in fails("DirectoryReaderNode", {}, {"path": str(plain)})
    assert f"cannot access directory '{plain}/x': " in fails("DirectoryReaderNode", {}, {"path": f"{plain}/x"})
    empty = tmp_path / "empty"
    empty.mkdir()
    assert run("DirectoryReaderNode", {}, {"path": str(empty)}) == {"entries": [], "count": 0, "total_size_bytes": 0}


def test_directory_entry_that_vanishes_is_skipped():
    # The walk's own descriptor for the directory is listed among the
    # process's open descriptors and is closed before the walk looks at it:
    # an entry gone by then is left out, the rest still listed.
    out = run("DirectoryReaderNode", {"recursive": False}, {"path": "/proc/self/fd"})
    listed = names(out)
    assert out["count"] == len(listed) and {"0", "1", "2"} <= set(listed)
    assert all(e["path"] == f"/proc/self/fd/{e['name']}" for e in out["entries"])


# --- CSV processor ------------------------------------------------------------


def test_csv_read_write_transform(tmp_path):
    assert run("CSVProcessorNode", {}, {"action": "READ", "content": "b,a\n1,2\n"}) == {
        "rows": [{"a": "2", "b": "1"}], "row_count": 1, "columns": ["a", "b"]}
    out = run("CSVProcessorNode", {}, {"action": "write", "data": [{"b": 1, "a": "x,y"}]})
    assert out == {"row_count": 1, "columns": ["a", "b"], "content": 'a,b\n"x,y",1\n'}
    dest = tmp_path / "new" / "out.csv"
    out = run("CSVProcessorNode", {"delimiter": "||", "has_headers": False},
              {"action": "write", "data": [{"k": "a|b"}, 5, {"k": None}], "dest_path": str(dest)})
    assert out == {"row_count": 3, "columns": ["k"], "written_path": str(dest)}
    assert dest.read_bytes() == b'"a|b"\n""\n'
    assert os.listdir(dest.parent) == ["out.csv"]
    semi = tmp_path / "semi.csv"
    semi.write_bytes(b"a;b\r\n1;2\r\n")
    # The path wins over the content; the mapping renames, dropping non-text targets.
    mapped = run("CSVProcessorNode", {"field_mapping": {"a": "z", "b": 1}, "delimiter": ";"},
                 {"action": "read", "source_path": str(semi), "content": "ignored"})
    assert mapped == {"rows": [{"b": "2", "z": "1"}], "row_count": 1, "columns": ["b", "z"]}
    assert run("CSVProcessorNode", {"field_mapping": {"a": "z"}},
               {"action": "transform", "data": [{"a": 1, "b": 2}, 3]}) == {
        "rows": [{"b": 2, "z": 1}, 3], "row_count": 2, "columns": ["b", "z"]}


def python_rows(text):
    return list(csv.DictReader(io.StringIO(text, newline="")))


CSV_PIECES = ["a", "b", " ", '"', '""', ",", "\n", "\r\n", "\u00e9", "\u2603", "x" * 40]


def random_text(rng):
    return "".join(rng.choice(CSV_PIECES) for _ in range(rng.randint(0, 6)))


def random_table(rng):
    """Distinct column names and rows of random texts: quotes, delimiters and
    line ends included."""
    width = rng.randint(1, 5)
    names = [random_text(rng) + f"h{i}" for i in range(width)]
    rows = [{n: random_text(rng) for n in names} for _ in range(rng.randint(1, 8))]
    return names, rows


def test_csv_reads_as_pythons_csv_module(tmp_path):
    registry, workflow = build("CSVProcessorNode")
    processor = q.Runtime(registry)
    reg2, reader_workflow = build("FileReaderNode")
    reader = q.Runtime(reg2)
    rng = random.Random(104)
    # Fields that each hold a doubled quote, in one record, then random
    # tables written by Python's writer, every field quoted or only as needed.
    texts = ['"a""","b"""\n1,2\n', '"a""b","""c","d"""\n"1""","""2","3"\n']
    for _ in range(300):
        names, rows = random_table(rng)
        out = io.StringIO(newline="")
        quoting = rng.choice([csv.QUOTE_ALL, csv.QUOTE_MINIMAL])
        writer = csv.DictWriter(out, names, quoting=quoting, lineterminator=rng.choice(["\n", "\r\n"]))
        writer.writeheader()
        writer.writerows(rows)
        texts.append(out.getvalue())
    path = tmp_path / "t.csv"
    for i, text in enumerate(texts):
        want = python_rows(text)
        got = processor.execute(workflow, {"action": "read", "content": text})["results"]["n"]
        assert got["rows"] == want, text
        if i % 10 == 0:
            path.write_bytes(text.encode())
            assert reader.execute(reader_workflow, {"path": str(path)})["results"]["n"]["content"] == want, text


@pytest.mark.parametrize(
    "rows",
    [
        [{"a": ""}, {"a": "x"}],
        [{"a": None}, {"a": ""}, {"a": None}],
        [{"": "v"}, {"": ""}],
        [{"a": "", "b": ""}, {"a": "", "b": "y"}],
    ],
)
def test_csv_write_then_read_gives_back_every_row(rows):
    written = run("CSVProcessorNode", {}, {"action": "write", "data": rows})["content"]
    names = sorted(rows[0])
    as_text = [{k: "" if r[k] is None else r[k] for k in names} for r in rows]
    out = io.StringIO(newline="")
    writer = csv.DictWriter(out, names, lineterminator="\n")
    writer.writeheader()
    writer.writerows(as_text)
    assert written == out.getvalue()
    assert run("CSVProcessorNode", {}, {"action": "read", "content": written})["rows"] == as_text


def test_csv_writes_as_pythons_writer():
    registry, workflow = build("CSVProcessorNode")
    runtime = q.Runtime(registry)
    rng = random.Random(2)
    for _ in range(200):
        names, rows = random_table(rng)
        # One or two columns: a record of one empty field is the case to get right.
        kept = names[: rng.randint(1, 2)]
        rows = [{n: r[n] for n in kept} for r in rows]
        names = sorted(rows[0])
        written = runtime.execute(workflow, {"action": "write", "data": rows})["results"]["n"]["content"]
        out = io.StringIO(newline="")
        writer = csv.DictWriter(out, names, lineterminator="\n")
        writer.writeheader()
        writer.writerows(rows)
        assert written == out.getvalue()
        read = runtime.execute(workflow, {"action": "read", "content": written})["results"]["n"]["rows"]
        assert read == rows == python_rows(written)


def test_csv_refusals(tmp_path):
    assert "invalid input 'action': expected read, write, or transform, got delete" in fails(
        "CSVProcessorNode", {}, {"action": "Delete"})
    assert "missing required input: source_path or content" in fails("CSVProcessorNode", {}, {"action": "read"})
    assert "invalid input 'data': expected array of objects, got object" in fails(
        "CSVProcessorNode", {}, {"action": "write", "data": {}})
    assert "internal node error: expected array after processing" in fails(
        "CSVProcessorNode", {}, {"action": "transform", "data": 1})
    missing = str(tmp_path / "none.csv")
    assert f"failed to read CSV file '{missing}': " in fails(
        "CSVProcessorNode", {}, {"action": "read", "source_path": missing})


# --- XML parser ---------------------------------------------------------------


@pytest.mark.parametrize(
    ("inputs", "out"),
    [
        ({"operation": "parse", "content": '<a id="1"><b>x</b><c>1</c><c>2</c></a>'},
         {"result": {"a": {"@id": "1", "b": "x", "c": ["1", "2"]}}, "success": True}),
        ({"operation": "parse", "content": '<a id="7">x</a>'}, {"result": {"a": {"#text": "x", "@id": "7"}}, "success": True}),
        ({"operation": "parse", "content": "<e/>"}, {"result": {"e": None}, "success": True}),
        ({"operation": "parse", "content": "<a><b>"},
         {"result": None, "success": False, "error": "XML parse error: unclosed tags: a, b"}),
        ({"operation": "xpath", "content": "<a><b>1</b></a>", "xpath": "/a/b/0"}, {"result": None, "success": True}),
        ({"operation": "xpath", "content": "<a><b>1</b></a>", "xpath": "/a/b"}, {"result": "1", "success": True}),
        ({"operation": "generate", "data": {"root": {"@id": "1", "#text": "hi", "@n": 7}}},
         {"result": '<?xml version="1.0" encoding="UTF-8"?>\n<root id="1">hi</root>\n', "success": True}),
        ({"operation": "generate", "data": {}}, {"result": '<?xml version="1.0" encoding="UTF-8"?>\n', "success": True}),
    ],
)
def test_xml_operations(inputs, out):
    assert run("XMLParserNode", {"ignored": 1}, inputs) == out


def test_xml_deep_nesting_fails_softly():
    out = run("XMLParserNode", {}, {"operation": "parse", "content": "<a>" * 200000})
    assert out["success"] is False and out["error"].startswith("XML parse error: ")


def test_xml_duplicate_attribute_is_malformed():
    out = run("XMLParserNode", {}, {"operation": "parse", "content": '<r><a x="1" y="2" x="3"/></r>'})
    assert out == {"result": None, "success": False, "error": "XML parse error: duplicate attribute 'x' at byte 3"}


def test_xml_many_attributes_and_child_names():
    # Attributes and children are gathered by name when the element closes:
    # every one is kept, repeats of a name become an Array in document order.
    n = 3000
    attrs = " ".join(f'a{i}="{i}"' for i in range(n))
    out = run("XMLParserNode", {}, {"operation": "parse", "content": f"<r {attrs}/>"})
    assert out["success"] is True and len(out["result"]["r"]) == n and out["result"]["r"]["@a7"] == "7"
    children = "".join(f"<c{i}>{i}</c{i}>" for i in range(n)) + "<c5>again</c5>"
    out = run("XMLParserNode", {}, {"operation": "parse", "content": f"<r>{children}</r>"})
    tree = out["result"]["r"]
    assert len(tree) == n and tree["c9"] == "9" and tree["c5"] == ["5", "again"]


def test_xml_refusals():
    assert "missing required input: operation" in fails("XMLParserNode", {}, {})
    assert "missing required input: data" in fails("XMLParserNode", {}, {"operation": "generate", "data": []})
    assert "missing required input: xpath" in fails("XMLParserNode", {}, {"operation": "xpath", "content": "<a/>"})
    assert "invalid input 'operation': expected parse, generate, or xpath, got Parse" in fails(
        "XMLParserNode", {}, {"operation": "Parse"})
