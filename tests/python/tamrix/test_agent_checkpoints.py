"""AgentCheckpoint and its two storages: the record's fields and JSON
attributes, its JSON text, and save, load, list and delete in memory and in
a directory of files, with their failure texts and the ids a file store
refuses."""
import json
import pathlib
import re

import pytest

from quorvel import _quorvel as q

KEYS = ["checkpoint_id", "agent_name", "model", "conversation", "memory_snapshot", "tool_state", "created_at",
        "metadata", "parent_checkpoint_id", "pending_actions", "completed_actions", "workflow_state"]
UUID4 = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")


def notes(e):
    return getattr(e.value, "__notes__", [])


def test_new_checkpoint():
    c = q.AgentCheckpoint("a", "m")
    assert UUID4.match(c.checkpoint_id) and len(c.checkpoint_id) == 36 and c.checkpoint_id[14] == "4"
    assert (c.agent_name, c.model) == ("a", "m")
    assert re.match(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00$", c.created_at)
    assert (c.memory_snapshot, c.tool_state, c.metadata) == (None, None, {})
    lines = c.to_json().split("\n")
    assert len(lines) == 14
    assert lines == ["{", f'  "checkpoint_id": "{c.checkpoint_id}",', '  "agent_name": "a",', '  "model": "m",',
                     '  "conversation": [],', '  "memory_snapshot": null,', '  "tool_state": null,',
                     f'  "created_at": "{c.created_at}",', '  "metadata": {},', '  "parent_checkpoint_id": null,',
                     '  "pending_actions": [],', '  "completed_actions": [],', '  "workflow_state": null', "}"]
    assert q.AgentCheckpoint("a", "m").checkpoint_id != c.checkpoint_id
    assert q.AgentCheckpoint("", "").agent_name == ""


def test_constructor_and_read_only_fields():
    with pytest.raises(TypeError) as e:
        q.AgentCheckpoint("a", 5)
    assert notes(e) == ["while processing 'model'"]
    with pytest.raises(TypeError):
        q.AgentCheckpoint("a")
    c = q.AgentCheckpoint(agent_name="a", model="m")
    for field in ["checkpoint_id", "agent_name", "model", "created_at"]:
        with pytest.raises(AttributeError):
            setattr(c, field, "x")
    with pytest.raises(AttributeError):
        del c.metadata
    assert repr(q.AgentCheckpoint('x"y', "m\n")).endswith(', agent="x\\"y", model="m\\n")')
    assert repr(c) == f'AgentCheckpoint(id="{c.checkpoint_id}", agent="a", model="m")'


@pytest.mark.parametrize("field", ["memory_snapshot", "tool_state", "metadata"])
def test_json_attributes(field):
    c = q.AgentCheckpoint("a", "m")
    cases = [({"k": [1, 2]}, {"k": [1, 2]}), (7, 7), ("s", "s"), (None, None), ((1, 2), [1, 2]),
             ({1: "a", None: "b"}, {"1": "a", "null": "b"}), (1.5, 1.5)]
    for given, expected in cases:
        setattr(c, field, given)
        got = getattr(c, field)
        assert got == expected and type(got) is type(expected)
    setattr(c, field, {"k": [1, 2]})
    getattr(c, field)["k"].append(3)
    assert getattr(c, field) == {"k": [1, 2]}
    with pytest.raises(RuntimeError, match="^json parse: "):
        setattr(c, field, float("nan"))
    with pytest.raises(TypeError, match="not JSON serializable"):
        setattr(c, field, {1, 2})
    assert getattr(c, field) == {"k": [1, 2]}
    assert json.loads(c.to_json())[field] == {"k": [1, 2]}


@pytest.fixture(params=["memory", "file"])
def storage(request, tmp_path):
    if request.param == "memory":
        return q.InMemoryCheckpointStorage()
    return q.FileCheckpointStorage(str(tmp_path / "cp"))


def test_save_load_list_delete(storage):
    first = q.AgentCheckpoint("a", "m")
    first.metadata = {"v": 1}
    assert storage.save(first) == first.checkpoint_id
    first.metadata = {"v": 2}
    assert storage.save(checkpoint=first) == first.checkpoint_id
    other = q.AgentCheckpoint("b", "m")
    storage.save(other)
    loaded = storage.load(first.checkpoint_id)
    assert loaded.to_json() == first.to_json() and loaded.metadata == {"v": 2}
    loaded.metadata = {"changed": True}
    assert storage.load(checkpoint_id=first.checkpoint_id).metadata == {"v": 2}
    assert [c.checkpoint_id for c in storage.list("a")] == [first.checkpoint_id]
    assert storage.list(agent_name="nobody") == []
    assert storage.list("A") == []
    assert storage.delete(first.checkpoint_id) is None
    assert storage.list("a") == []
    assert [c.agent_name for c in storage.list("b")] == ["b"]


def test_wrong_arguments_store_nothing(storage):
    with pytest.raises(TypeError) as e:
        storage.save({})
    assert notes(e) == ["while processing 'checkpoint'"]
    for call, param in [("load", "checkpoint_id"), ("delete", "checkpoint_id"), ("list", "agent_name")]:
        with pytest.raises(TypeError) as e:
            getattr(storage, call)(5)
        assert notes(e) == [f"while processing '{param}'"]
    with pytest.raises(TypeError):
        storage.save()


def test_in_memory_failures():
    s = q.InMemoryCheckpointStorage()
    with pytest.raises(RuntimeError) as e:
        s.load("x")
    assert str(e.value) == "checkpoint load failed: memory error: checkpoint not found: x"
    assert s.delete("x") is None
    assert repr(s) == "InMemoryCheckpointStorage()"
    assert "Raises:" in s.load.__doc__ and "RuntimeError" in s.load.__doc__


def test_file_store_on_disk(tmp_path):
    directory = tmp_path / "deep" / "cp"
    s = q.FileCheckpointStorage(str(directory))
    assert not (tmp_path / "deep").exists()
    with pytest.raises(RuntimeError) as e:
        s.list("a")
    assert str(e.value).startswith("checkpoint list failed: memory error: read dir: ")
    c = q.AgentCheckpoint("a", "m")
    c.tool_state = {"z": 1, "a": [True, None]}
    s.save(c)
    assert [p.name for p in directory.iterdir()] == [c.checkpoint_id + ".json"]
    assert (directory / (c.checkpoint_id + ".json")).read_bytes() == c.to_json().encode()
    with pytest.raises(RuntimeError) as e:
        s.delete("x")
    assert str(e.value).startswith("checkpoint delete failed: memory error: delete checkpoint: ")
    with pytest.raises(RuntimeError) as e:
        s.load("x")
    assert str(e.value).startswith("checkpoint load failed: memory error: read checkpoint x: ")
    assert repr(s) == "FileCheckpointStorage(...)"
    assert repr(q.FileCheckpointStorage("/secret/place")) == "FileCheckpointStorage(...)"
    with pytest.raises(TypeError) as e:
        q.FileCheckpointStorage(pathlib.Path("x"))
    assert notes(e) == ["while processing 'directory'"]


def test_file_listing_takes_only_checkpoint_files(tmp_path):
    directory = tmp_path / "cp"
    s = q.FileCheckpointStorage(str(directory))
    mine, theirs = q.AgentCheckpoint("A", "m"), q.AgentCheckpoint("B", "m")
    s.save(mine)
    s.save(theirs)
    upper = q.AgentCheckpoint("A", "m")
    (directory / (upper.checkpoint_id + ".JSON")).write_text(upper.to_json())
    (directory / "unrelated.json").write_text('{"hello": "world"}')
    (directory / "broken.json").write_text("{not json")
    (directory / ("." + mine.checkpoint_id + ".json.tmp." + "0" * 32)).write_text(mine.to_json())
    (directory / "notes.txt").write_text(mine.to_json())
    assert [c.checkpoint_id for c in s.list("A")] == [mine.checkpoint_id]
    (directory / "x.json").mkdir()
    with pytest.raises(RuntimeError) as e:
        s.list("A")
    assert str(e.value).startswith("checkpoint list failed: memory error: read file: ")


def edited(c, drop=(), **changes):
    d = json.loads(c.to_json())
    d.update(changes)
    for k in drop:
        del d[k]
    return json.dumps(d, indent=2)


def test_file_reading_rules(tmp_path):
    directory = tmp_path / "cp"
    directory.mkdir()
    s = q.FileCheckpointStorage(str(directory))
    c = q.AgentCheckpoint("a", "m")
    (directory / "short.json").write_text(edited(c, drop=["parent_checkpoint_id", "pending_actions",
                                                          "completed_actions", "workflow_state"], extra=1))
    loaded = json.loads(s.load("short").to_json())
    assert list(loaded) == KEYS
    assert [loaded[k] for k in KEYS[8:]] == [None, [], [], None]
    (directory / "nometa.json").write_text(edited(c, drop=["metadata"]))
    with pytest.raises(RuntimeError) as e:
        s.load("nometa")
    assert str(e.value).startswith("checkpoint load failed: serialization error: ") and "metadata" in str(e.value)
    assert [x.checkpoint_id for x in s.list("a")] == [c.checkpoint_id]
    turns = [
        {"role": "user", "content": "hi", "tool_calls": None, "tool_results": None,
         "timestamp": "2024-01-02T03:04:05Z"},
        {"role": "assistant", "content": "", "tool_calls": [
            {"request": {"id": "c1", "tool_name": "search", "arguments": {"q": "x"}}, "result": None},
            {"request": {"id": "c2", "tool_name": "calc", "arguments": {}},
             "result": {"call_id": "c2", "tool_name": "calc", "content": 3, "is_error": False}}],
         "tool_results": [{"call_id": "c2", "tool_name": "calc", "content": "3", "is_error": True}],
         "timestamp": "2024-01-02T03:04:05.250Z"},
    ]
    text = edited(c, conversation=turns, parent_checkpoint_id="p", pending_actions=[1, "two"],
                  workflow_state={"step": 2})
    (directory / "turns.json").write_text(text)
    back = s.load("turns")
    assert back.to_json() == text
    assert s.save(back) == c.checkpoint_id
    assert (directory / (c.checkpoint_id + ".json")).read_text() == text
    (directory / "role.json").write_text(edited(c, conversation=[dict(turns[0], role="User")]))
    with pytest.raises(RuntimeError, match="^checkpoint load failed: serialization error: "):
        s.load("role")


HOSTILE = ["../x", "a/b", "", "..", ".", "\0", "x\0y", "/etc/passwd"]


def test_file_store_refuses_ids_that_leave_the_directory(tmp_path):
    directory = tmp_path / "cp"
    directory.mkdir()
    outside = tmp_path / "x.json"
    victim = q.AgentCheckpoint("a", "m")
    outside.write_text(victim.to_json())
    s = q.FileCheckpointStorage(str(directory))
    for bad in HOSTILE:
        shown = json.dumps(bad).replace("\\u0000", "\\0")
        for call, prefix in [(s.load, "load"), (s.delete, "delete")]:
            with pytest.raises(RuntimeError) as e:
                call(bad)
            assert str(e.value) == f"checkpoint {prefix} failed: memory error: invalid checkpoint id: {shown}"
        # A checkpoint carrying such an id can come only from a file.
        (directory / "evil.json").write_text(edited(victim, checkpoint_id=bad, agent_name="evil"))
        [evil] = s.list("evil")
        assert evil.checkpoint_id == bad
        with pytest.raises(RuntimeError) as e:
            s.save(evil)
        assert str(e.value) == f"checkpoint save failed: memory error: invalid checkpoint id: {shown}"
    assert outside.read_text() == victim.to_json()
    assert sorted(p.name for p in tmp_path.iterdir()) == ["cp", "x.json"]
    assert sorted(p.name for p in directory.iterdir()) == ["evil.json"]


def test_registration_order_and_docs():
    names = list(q.__all__)
    at = names.index("SessionMemory")
    assert names[at:at + 6] == ["SessionMemory", "SharedMemory", "PersistentMemory", "AgentCheckpoint",
                                "InMemoryCheckpointStorage", "FileCheckpointStorage"]
    assert q.AgentCheckpoint.__text_signature__ == "(agent_name, model)"
    assert q.AgentCheckpoint.__doc__.startswith("A serializable snapshot of an agent's state at a point in time.")
    assert q.InMemoryCheckpointStorage.__doc__.startswith("In-memory checkpoint storage backed by a HashMap.")
    assert "Good for testing." in q.InMemoryCheckpointStorage.__doc__
    assert q.FileCheckpointStorage.__doc__.startswith("File-based checkpoint storage.")
    for cls in (q.InMemoryCheckpointStorage, q.FileCheckpointStorage):
        assert "no governance check" in cls.__doc__
        assert cls.save.__text_signature__ == "($self, checkpoint)"
        assert cls.delete.__text_signature__ == "($self, checkpoint_id)"
        assert cls.list.__doc__ == "List all checkpoints for a given agent name."
    assert q.FileCheckpointStorage.save.__doc__ == "Save a checkpoint to a file. Returns the checkpoint ID."
    assert q.InMemoryCheckpointStorage.save.__doc__ == "Save a checkpoint. Returns the checkpoint ID."
    for name in ["AgentCheckpoint", "InMemoryCheckpointStorage", "FileCheckpointStorage"]:
        with pytest.raises(TypeError):
            type("Sub", (getattr(q, name),), {})
