"""SessionMemory, SharedMemory and PersistentMemory (a JSON file or an SQLite
database): the five calls on every kind, what values survive the trip, the
constructor's checks, the stored forms and the failure texts."""
import asyncio
import datetime
import json
import math
import pathlib
import threading
import uuid

import pytest

from quorvel import _quorvel as q

KINDS = ["session", "shared", "json", "sqlite"]


def make(kind, tmp_path, name="m"):
    if kind == "session":
        return q.SessionMemory()
    if kind == "shared":
        return q.SharedMemory()
    return q.PersistentMemory(str(tmp_path / f"{name}.{kind}"), kind)


@pytest.fixture(params=KINDS)
def memory(request, tmp_path):
    return make(request.param, tmp_path)


def notes(e):
    return getattr(e.value, "__notes__", [])


def test_absent_keys_and_none_values(memory):
    assert memory.recall("never") is None
    assert memory.remove("never") is None
    assert memory.keys() == []
    assert memory.clear() is None
    assert memory.store("k", None) is None
    assert memory.recall("k") is None
    assert memory.keys() == ["k"]
    memory.store("k", 1)
    memory.store("k", 2)
    memory.store("", "empty key")
    assert sorted(memory.keys()) == ["", "k"]
    assert memory.recall("k") == 2 and memory.recall("") == "empty key"
    memory.remove("k")
    assert memory.keys() == [""]
    memory.clear()
    assert memory.keys() == []


def test_values_as_they_come_back(memory):
    stamp = datetime.datetime(2024, 1, 2, 3, 4, 5)
    ident = uuid.UUID("12345678-1234-5678-1234-567812345678")
    cases = [
        ({"b": 1, "a": [1, 2.5, "x", None, True]}, {"a": [1, 2.5, "x", None, True], "b": 1}),
        (datetime.date(2024, 1, 2), "2024-01-02"),
        (stamp, stamp.isoformat()),
        (datetime.time(3, 4), "03:04:00"),
        (ident, str(ident)),
        (True, True),
        (2**63 - 1, 2**63 - 1),
        (-(2**63), -(2**63)),
        ([1, 2], [1, 2]),
        ("ü\n\"", "ü\n\""),
    ]
    for i, (given, expected) in enumerate(cases):
        memory.store(f"k{i}", given)
    for i, (given, expected) in enumerate(cases):
        got = memory.recall(f"k{i}")
        assert got == expected and type(got) is type(expected), (given, got)
    assert list(memory.recall("k0")) == ["a", "b"]


def test_recall_builds_new_objects(memory):
    stored = {"xs": [1, 2]}
    memory.store("k", stored)
    stored["xs"].append(3)
    first = memory.recall("k")
    first["xs"].append(99)
    assert memory.recall("k") == {"xs": [1, 2]}


@pytest.mark.parametrize("value, exc, text", [
    ((1, 2), TypeError, "cannot convert Python type 'tuple' to Quorvel Value"),
    ({1, 2}, TypeError, "cannot convert Python type 'set' to Quorvel Value"),
    (object(), TypeError, "cannot convert Python type 'object' to Quorvel Value"),
    ({"a": {1: 2}}, TypeError, "dict keys must be strings"),
    (2**63, OverflowError, None),
    ([1, -(2**63) - 1], OverflowError, None),
])
def test_refused_values_store_nothing(memory, value, exc, text):
    with pytest.raises(exc) as e:
        memory.store("k", value)
    if text is not None:
        assert str(e.value) == text
    assert notes(e) == []
    assert memory.keys() == [] and memory.recall("k") is None


@pytest.mark.parametrize("call, args", [
    ("store", (5, (1, 2))),
    ("store", (b"k", 1)),
    ("recall", (5,)),
    ("remove", (None,)),
])
def test_key_must_be_str(memory, call, args):
    with pytest.raises(TypeError) as e:
        getattr(memory, call)(*args)
    assert notes(e) == ["while processing 'key'"]
    assert memory.keys() == []


def test_argument_shapes(memory):
    memory.store(key="a", value=1)
    assert memory.recall(key="a") == 1
    with pytest.raises(TypeError):
        memory.store("a")
    with pytest.raises(TypeError):
        memory.keys("a")
    with pytest.raises(TypeError):
        memory.recall("a", extra=1)


def test_bytes_and_nan_in_process():
    for memory in (q.SessionMemory(), q.SharedMemory()):
        memory.store("b", b"\x00\xff")
        memory.store("n", float("nan"))
        assert memory.recall("b") == b"\x00\xff"
        assert math.isnan(memory.recall("n"))


def test_bytes_and_nan_in_files(tmp_path):
    db = q.PersistentMemory(str(tmp_path / "m.db"), "sqlite")
    db.store("b", b"\x00\xff")
    db.store("n", float("nan"))
    db.store("i", float("inf"))
    assert (db.recall("b"), db.recall("n"), db.recall("i")) == ("AP8=", None, None)
    path = str(tmp_path / "m.json")
    js = q.PersistentMemory(path)
    js.store("b", b"\x00\xff")
    js.store("n", float("nan"))
    assert js.recall("b") == b"\x00\xff" and math.isnan(js.recall("n"))
    again = q.PersistentMemory(path)
    assert (again.recall("b"), again.recall("n")) == ("AP8=", None)


def test_sqlite_keys_sorted_by_bytes(tmp_path):
    db = q.PersistentMemory(str(tmp_path / "m.db"), "sqlite")
    for k in ["b", "a", "B"]:
        db.store(k, k)
    assert db.keys() == ["B", "a", "b"]
    # A second object on the database sees the rows at once.
    other = q.PersistentMemory(str(tmp_path / "m.db"), "sqlite")
    assert other.recall("a") == "a"


def test_sqlite_in_memory_database():
    db = q.PersistentMemory(":memory:", "sqlite")
    db.store("k", {"v": 1})
    assert db.recall("k") == {"v": 1}
    assert q.PersistentMemory(":memory:", "sqlite").keys() == []


def test_sqlite_stored_form(tmp_path):
    import sqlite3
    path = tmp_path / "m.db"
    db = q.PersistentMemory(str(path), "sqlite")
    db.store("k", {"b": [1, 2.0], "a": None})
    con = sqlite3.connect(path)
    try:
        assert con.execute("PRAGMA journal_mode").fetchone() == ("wal",)
        assert con.execute("SELECT key, value FROM kv_store").fetchall() == [("k", '{"a":null,"b":[1,2.0]}')]
    finally:
        con.close()


def test_json_file_layout_and_reopen(tmp_path):
    path = tmp_path / "m.json"
    js = q.PersistentMemory(str(path))
    assert not path.exists()
    js.clear()
    assert path.read_text() == "{}"
    js.store("k", {"b": [1, 2], "a": {}})
    assert path.read_text() == '{\n  "k": {\n    "a": {},\n    "b": [\n      1,\n      2\n    ]\n  }\n}'
    js.remove("absent")
    assert json.loads(path.read_text()) == {"k": {"a": {}, "b": [1, 2]}}
    assert sorted(p.name for p in tmp_path.iterdir()) == ["m.json"]
    again = q.PersistentMemory(str(path), "JSON")
    assert again.keys() == ["k"] and again.recall("k") == {"a": {}, "b": [1, 2]}


def test_json_file_written_by_another_program(tmp_path):
    path = tmp_path / "m.json"
    path.write_text('{"big": 18446744073709551615, "n": 3, "f": 1.0, "dup": 1, "dup": 2}')
    js = q.PersistentMemory(str(path))
    big = js.recall("big")
    assert isinstance(big, float) and big == 18446744073709551615.0
    assert (js.recall("n"), js.recall("f"), js.recall("dup")) == (3, 1.0, 2)
    blank = tmp_path / "blank.json"
    blank.write_text(" \n\t ")
    assert q.PersistentMemory(str(blank)).keys() == []


def test_two_json_objects_on_one_path_keep_their_own_maps(tmp_path):
    path = str(tmp_path / "m.json")
    a, b = q.PersistentMemory(path), q.PersistentMemory(path)
    a.store("from_a", 1)
    b.store("from_b", 2)
    assert a.keys() == ["from_a"] and b.keys() == ["from_b"]
    assert json.loads(pathlib.Path(path).read_text()) == {"from_b": 2}


def test_json_write_failure_keeps_the_change(tmp_path):
    path = tmp_path / "missing" / "m.json"
    js = q.PersistentMemory(str(path))
    with pytest.raises(RuntimeError) as e:
        js.store("k", 1)
    assert str(e.value).startswith("memory store failed: memory error: failed to write temp file at " +
                                   str(tmp_path / "missing" / ".m.json.tmp."))
    assert js.recall("k") == 1 and js.keys() == ["k"]
    for call in (lambda: js.remove("k"), js.clear):
        with pytest.raises(RuntimeError, match="^memory (remove|clear) failed: memory error: failed to write"):
            call()


def test_format_is_checked_before_anything_is_made(tmp_path):
    path = tmp_path / "m.yaml"
    with pytest.raises(ValueError) as e:
        q.PersistentMemory(str(path), "YAML")
    assert str(e.value) == 'memory error: unknown storage format: "yaml"; expected "json" or "sqlite"'
    with pytest.raises(ValueError, match=r'format: " json"'):
        q.PersistentMemory(str(path), " json")
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("kwargs, param", [
    ({"path": "x", "format": None}, "format"),
    ({"path": pathlib.Path("x")}, "path"),
    ({"path": b"x"}, "path"),
])
def test_constructor_argument_types(kwargs, param):
    with pytest.raises(TypeError) as e:
        q.PersistentMemory(**kwargs)
    assert notes(e) == [f"while processing '{param}'"]


def test_open_failures(tmp_path):
    arr = tmp_path / "arr.json"
    arr.write_text("[]")
    folder = tmp_path / "dir.json"
    folder.mkdir()
    junk = tmp_path / "junk.db"
    junk.write_bytes(b"this is not an SQLite database, not at all" * 40)
    cases = [
        (str(arr), "json", "failed to create PersistentMemory at \"%s\": memory error: failed to parse JSON memory "
                           "file at %s: " % (arr, arr)),
        (str(folder), "json", "failed to create PersistentMemory at \"%s\": memory error: failed to read JSON "
                              "memory file at %s: " % (folder, folder)),
        (str(tmp_path / "no" / "m.db"), "sqlite", "failed to create PersistentMemory at \"%s\": memory error: failed "
                                                  "to open SQLite memory at " % (tmp_path / "no" / "m.db")),
        (str(junk), "sqlite", "failed to create PersistentMemory at \"%s\": memory error: failed to set WAL mode: "
                              % junk),
    ]
    for path, fmt, prefix in cases:
        with pytest.raises(RuntimeError) as e:
            q.PersistentMemory(path, fmt)
        assert str(e.value).startswith(prefix), str(e.value)


def test_reprs_and_docs(tmp_path):
    assert repr(q.SessionMemory()) == "SessionMemory()"
    assert repr(q.SharedMemory()) == "SharedMemory()"
    path = str(tmp_path / 'a"b\tc.json')
    assert repr(q.PersistentMemory(path, "JSON")) == 'PersistentMemory(path="%s", format="json")' % (
        path.replace('"', '\\"').replace("\t", "\\t"))
    assert repr(q.PersistentMemory(":memory:", "SQLite")) == 'PersistentMemory(path=":memory:", format="sqlite")'
    assert q.PersistentMemory.__text_signature__ == '(path, format="json")'
    docs = {"SessionMemory": "In-memory session-scoped memory backed by a HashMap.",
            "SharedMemory": "Thread-safe shared memory for multi-agent orchestration.",
            "PersistentMemory": "Cross-session persistent memory backed by file storage (JSON or SQLite)."}
    methods = {"store": ("($self, key, value)", "Store a value under the given key."),
               "recall": ("($self, key)", "Retrieve a value by key. Returns None if not found."),
               "remove": ("($self, key)", "Remove a value by key."),
               "keys": ("($self)", "List all keys in memory."),
               "clear": ("($self)", "Clear all data in memory.")}
    for name, first in docs.items():
        cls = getattr(q, name)
        assert cls.__doc__.startswith(first) and "no governance check" in cls.__doc__
        for method, (sig, doc) in methods.items():
            assert getattr(cls, method).__text_signature__ == sig
            assert getattr(cls, method).__doc__ == doc


def test_calls_from_inside_event_loops(tmp_path):
    memories = [make(kind, tmp_path) for kind in KINDS]

    async def inside():
        for m in memories:
            m.store("k", [1])
        return [m.recall("k") for m in memories]

    assert asyncio.run(inside()) == [[1]] * len(KINDS)
    assert q._tamrix_tasks_on_row() == 0


def test_sixteen_threads_storing_distinct_keys(tmp_path):
    shared = q.SharedMemory()
    db = q.PersistentMemory(str(tmp_path / "m.db"), "sqlite")
    start = threading.Barrier(16)
    errors = []

    def worker(n):
        try:
            start.wait()
            for i in range(50):
                key = f"t{n}-{i}"
                shared.store(key, i)
                db.store(key, i)
                assert shared.recall(key) == i
        except Exception as e:  # reported below: a thread's failure must fail the test
            errors.append(e)

    threads = [threading.Thread(target=worker, args=(n,)) for n in range(16)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
    expected = sorted(f"t{n}-{i}" for n in range(16) for i in range(50))
    assert sorted(shared.keys()) == expected
    assert db.keys() == expected


def test_calls_from_a_runtime_callback_thread(tmp_path):
    # A workflow's Python callback runs on a thread of the engine's runtime,
    # which cannot drive a loop of its own: the calls wait on the area's.
    memories = [make(kind, tmp_path) for kind in KINDS]
    store = q.FileCheckpointStorage(str(tmp_path / "cp"))
    seen = []

    def body(inputs):
        for m in memories:
            m.store("k", {"from": "callback"})
        c = q.AgentCheckpoint("cb", "m")
        store.save(c)
        seen.append([m.recall("k") for m in memories] + [store.load(c.checkpoint_id).agent_name])
        return {"ok": True}

    r = q.NodeRegistry()
    r.register_callback("UseMemory", body, [], ["ok"])
    b = q.WorkflowBuilder()
    b.add_node("UseMemory", "n")
    assert q.Runtime(r).execute(b.build(r))["results"] == {"n": {"ok": True}}
    assert seen == [[{"from": "callback"}] * len(KINDS) + ["cb"]]
