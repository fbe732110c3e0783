"""UnifiedMemory: the four factories, the five operations on each store,
argument types, error texts and what lands on disk."""
import json
import os
import sqlite3

import pytest

from quorvel import _quorvel as q

M = q.UnifiedMemory


def every_store(tmp_path):
    return [("session", M.session()), ("shared", M.shared()),
            ("persistent", M.persistent(str(tmp_path / "m.json"))),
            ("persistent", M.persistent(str(tmp_path / "m.db"), "sqlite"))]


def test_operations_on_every_store(tmp_path):
    for backend, m in every_store(tmp_path):
        assert (m.backend_name, repr(m)) == (backend, f"UnifiedMemory(backend={backend})")
        assert m.retrieve("absent") is None
        assert m.remove("absent") is None
        assert m.keys() == []
        m.store("k", "v1")
        m.store("k", "v2")
        m.store("", "empty key")
        m.store("ü", "")
        assert (m.retrieve("k"), m.retrieve(""), m.retrieve("ü")) == ("v2", "empty key", "")
        assert sorted(m.keys()) == ["", "k", "ü"]
        m.remove("k")
        assert m.retrieve("k") is None
        m.clear()
        assert m.keys() == []


def test_class_cannot_be_called():
    with pytest.raises(TypeError):
        M()


@pytest.mark.parametrize("call", [
    lambda m: m.store(1, "v"), lambda m: m.store("k", 1), lambda m: m.store("k", None), lambda m: m.store(b"k", "v"),
    lambda m: m.retrieve(None), lambda m: m.remove(3), lambda m: m.keys(1),
])
def test_operation_argument_types(call):
    with pytest.raises(TypeError):
        call(M.session())


@pytest.mark.parametrize("call", [
    lambda p: M.persistent(p, None), lambda p: M.persistent(os.fsencode(p)),
    lambda p: M.persistent(__import__("pathlib").Path(p)), lambda p: M.persistent(),
    lambda p: M.auto(persistence=1, path=p), lambda p: M.auto(path=5), lambda p: M.auto(format=None),
    lambda p: M.session(1), lambda p: M.persistent(p, bogus=1),
])
def test_factory_argument_types(tmp_path, call):
    with pytest.raises(TypeError):
        call(str(tmp_path / "m.json"))


FORMAT_CASES = [
    (lambda p: M.persistent(p, "YAML"), 'memory error: unknown storage format: "yaml"; expected "json" or "sqlite"'),
    (lambda p: M.auto(format="Xml"), 'memory error: unknown storage format: "xml"; expected "json" or "sqlite"'),
    (lambda p: M.auto(persistence=True, format=" json"),
     'memory error: unknown storage format: " json"; expected "json" or "sqlite"'),
]


@pytest.mark.parametrize("call,message", FORMAT_CASES)
def test_unknown_format_is_value_error_first(tmp_path, call, message):
    p = str(tmp_path / "m")
    with pytest.raises(ValueError) as e:
        call(p)
    assert str(e.value) == message
    assert not os.path.exists(p)


AUTO_CASES = [
    (dict(), "session", False),
    (dict(shared=True), "shared", False),
    (dict(shared=True, path="@"), "shared", False),
    (dict(persistence=True, path="@"), "persistent", False),
    (dict(persistence=True, shared=True, path="@", format="SQLITE"), "persistent", True),
    (dict(path=None), "session", False),
]


@pytest.mark.parametrize("kwargs,backend,file_made", AUTO_CASES)
def test_auto_selects(tmp_path, kwargs, backend, file_made):
    p = str(tmp_path / "auto")
    kwargs = {k: (p if v == "@" else v) for k, v in kwargs.items()}
    m = M.auto(**kwargs)
    assert m.backend_name == backend
    assert os.path.exists(p) == file_made
    m.store("a", "b")
    assert m.retrieve("a") == "b"
    assert os.path.exists(p) == (backend == "persistent")


def test_auto_persistence_needs_a_path():
    with pytest.raises(RuntimeError) as e:
        M.auto(persistence=True)
    assert str(e.value) == "configuration error: UnifiedMemory::auto requires 'path' when persistence=true"


def test_json_file_on_disk(tmp_path):
    p = tmp_path / "memory.json"
    m = M.persistent(str(p))
    assert not p.exists()
    m.clear()
    assert p.read_text() == "{}"
    m.store("k", "v")
    assert json.loads(p.read_text()) == {"k": "v"}
    assert sorted(os.listdir(tmp_path)) == ["memory.json"]
    again = M.persistent(str(p), "JSON")
    assert again.retrieve("k") == "v"


def test_json_values_of_other_kinds_read_as_none(tmp_path):
    p = tmp_path / "m.json"
    p.write_text(json.dumps({"n": 5, "s": "text", "l": [1], "o": {"a": 1}, "z": None, "b": True}))
    m = M.persistent(str(p))
    assert sorted(m.keys()) == ["b", "l", "n", "o", "s", "z"]
    assert [m.retrieve(k) for k in ("n", "s", "l", "o", "z", "b")] == [None, "text", None, None, None, None]


@pytest.mark.parametrize("content,message", [
    ("[1, 2]", "memory error: failed to parse JSON memory file at "),
    ("{", "memory error: failed to parse JSON memory file at "),
    (b"\xff\xfe", "memory error: failed to read JSON memory file at "),
    (None, "memory error: failed to read JSON memory file at "),
])
def test_bad_json_files(tmp_path, content, message):
    p = tmp_path / "m.json"
    if content is None:
        p.mkdir()
    elif isinstance(content, bytes):
        p.write_bytes(content)
    else:
        p.write_text(content)
    with pytest.raises(RuntimeError) as e:
        M.persistent(str(p))
    assert str(e.value).startswith(message + str(p))


def test_blank_json_file_is_empty(tmp_path):
    p = tmp_path / "m.json"
    p.write_text(" \n\t")
    assert M.persistent(str(p)).keys() == []


def test_json_write_failure_keeps_the_change_in_memory(tmp_path):
    d = tmp_path / "gone"
    d.mkdir()
    p = d / "m.json"
    m = M.persistent(str(p))
    m.store("a", "1")
    os.rename(d, tmp_path / "moved")
    with pytest.raises(RuntimeError) as e:
        m.store("b", "2")
    assert str(e.value).startswith(f"memory error: failed to write temp file at {d}/.m.json.tmp")
    assert m.retrieve("b") == "2"
    os.rename(tmp_path / "moved", d)
    assert json.loads(p.read_text()) == {"a": "1"}
    m.remove("absent")
    assert json.loads(p.read_text()) == {"a": "1", "b": "2"}


def test_sqlite_table_order_and_sharing(tmp_path):
    p = str(tmp_path / "m.db")
    a, b = M.persistent(p, "sqlite"), M.persistent(p, "Sqlite")
    for k in ["b", "B", "a", "ab"]:
        a.store(k, "v-" + k)
    assert a.keys() == ["B", "a", "ab", "b"]
    assert b.retrieve("ab") == "v-ab"
    with sqlite3.connect(p) as c:
        assert c.execute("PRAGMA journal_mode").fetchone()[0] == "wal"
        assert c.execute("SELECT value FROM kv_store WHERE key = 'a'").fetchone()[0] == '"v-a"'
        c.execute("INSERT INTO kv_store VALUES ('n', '5')")
        c.execute("INSERT INTO kv_store VALUES ('bad', 'not json')")
    assert b.retrieve("n") is None
    with pytest.raises(RuntimeError, match='^memory error: failed to deserialize value for key "bad": '):
        b.retrieve("bad")


def test_sqlite_open_failure(tmp_path):
    with pytest.raises(RuntimeError, match="^memory error: failed to open SQLite memory at "):
        M.persistent(str(tmp_path / "missing" / "m.db"), "sqlite")


def test_sqlite_read_failure_is_an_error_not_absent(tmp_path):
    p = str(tmp_path / "m.db")
    m = M.persistent(p, "sqlite")
    m.store("k", "v")
    # Another connection holds the write lock and changes the table under
    # the store's open connection: its read cannot go on silently.
    with sqlite3.connect(p) as c:
        c.execute("DROP TABLE kv_store")
    with pytest.raises(RuntimeError, match="^memory error: failed to (prepare SELECT|read key \"k\" from SQLite): "):
        m.retrieve("k")
