"""VersionedWorkflowRegistry, VersionKey and VersionInfo."""
import json
import re

import pytest

from quorvel import _quorvel as q


def definition(node_id="a", **config):
    return json.dumps(
        {
            "version": "1.0",
            "nodes": [{"type_name": "NoOpNode", "node_id": node_id, "config": config}],
            "connections": [],
            "enable_cycles": False,
        },
        separators=(",", ":"),
    )


def fnv1a64_hex(text):
    h = 0xCBF29CE484222325
    for b in text.encode():
        h = ((h ^ b) * 0x100000001B3) % 2**64
    return f"{h:016x}"


def test_new_registry_is_empty():
    r = q.VersionedWorkflowRegistry()
    assert len(r) == 0 and r.workflow_count() == 0 and not r
    assert repr(r) == "VersionedWorkflowRegistry(workflows=0)"
    assert r.get("wf", "1") is None
    assert r.latest_version("wf") is None
    assert r.list_versions("wf") == []
    assert r.lookup_hash("0" * 16) is None


def test_register_returns_fnv1a_hash_of_canonical_json_and_get_returns_it():
    r = q.VersionedWorkflowRegistry()
    canonical = definition("a", z=1, a=[True, None])
    spaced = json.dumps(json.loads(canonical), indent=2, sort_keys=True)  # other layout and key order
    h = r.register("wf", "1.0.0", spaced)
    assert re.fullmatch("[0-9a-f]{16}", h)
    # The stored text is the canonical form: keys in field order, config keys sorted.
    assert r.get("wf", "1.0.0") == (
        '{"version":"1.0","nodes":[{"type_name":"NoOpNode","node_id":"a","config":{"a":[true,null],"z":1}}],'
        '"connections":[],"enable_cycles":false}'
    )
    assert h == fnv1a64_hex(r.get("wf", "1.0.0"))
    assert r.register("wf", "1.0.0", r.get("wf", "1.0.0")) == h
    assert len(r) == 1 and bool(r) and repr(r) == "VersionedWorkflowRegistry(workflows=1)"
    assert r.get("wf", "1.0") is None  # versions are not normalised
    assert r.get("wf", "1.0.0 ") is None


def test_replacing_a_version_keeps_old_hash_pointing_at_the_key():
    r = q.VersionedWorkflowRegistry()
    old = r.register("wf", "1.0", definition("a"))
    new = r.register("wf", "1.0", definition("b"))
    assert old != new
    assert r.workflow_count() == 1
    assert json.loads(r.get("wf", "1.0"))["nodes"][0]["node_id"] == "b"
    assert r.lookup_hash(old) == q.VersionKey("wf", "1.0")
    [info] = r.list_versions("wf")
    assert info.workflow_hash == new


def test_same_definition_under_two_names_has_one_hash_leading_to_the_later():
    r = q.VersionedWorkflowRegistry()
    h1 = r.register("first", "1", definition())
    h2 = r.register("second", "2", definition())
    assert h1 == h2
    key = r.lookup_hash(h1)
    assert (key.name, key.version) == ("second", "2")
    assert len(r) == 2


def test_list_versions_orders_numerically_with_text_tie_break():
    r = q.VersionedWorkflowRegistry()
    for v in ["1.10.0", "1.0.0-beta", "1.9.0", "1.0.0", "1.0", "v2"]:
        r.register("wf", v, definition(v))
    r.register("wf2", "0.0.1", definition())
    infos = r.list_versions("wf")
    # "v2" reads as 0; "1.0.0-beta" equals "1.0.0" and follows it by byte order.
    assert [i.version for i in infos] == ["v2", "1.0", "1.0.0", "1.0.0-beta", "1.9.0", "1.10.0"]
    for i in infos:
        assert i.name == "wf"
        assert i.registered_at == ""
        assert i.workflow_hash == fnv1a64_hex(definition(i.version))
    assert repr(infos[1]) == f'VersionInfo(name="wf", version="1.0", hash="{infos[1].workflow_hash}")'
    assert infos[0] is not r.list_versions("wf")[0]  # new objects every call


@pytest.mark.parametrize(
    "versions, latest",
    [
        (["1.9.0", "1.10.0", "1.2"], "1.10.0"),
        (["1.0.0", "1.0"], "1.0.0"),
        # Equal versions: the greatest text wins, whatever the order of registration.
        (["1.0.0", "1.0.0-beta", "1.0.0-alpha"], "1.0.0-beta"),
        (["1.0.0-beta", "1.0.0-alpha", "1.0.0"], "1.0.0-beta"),
        (["+2", "02", "2"], "2"),
        (["2", "02", "+2"], "2"),
    ],
)
def test_latest_version_is_deterministic(versions, latest):
    r = q.VersionedWorkflowRegistry()
    for v in versions:
        r.register("wf", v, definition(v))
    assert r.latest_version("wf") == definition(latest)
    assert r.latest_version("other") is None


@pytest.mark.parametrize(
    "text, reason",
    [
        ('{"version":"1.0","nodes":[],"connections":[]}', "missing field `enable_cycles`"),
        ("{", ""),
        (definition() + "x", "trailing characters"),
    ],
)
def test_register_refuses_invalid_definitions_and_changes_nothing(text, reason):
    r = q.VersionedWorkflowRegistry()
    with pytest.raises(ValueError) as e:
        r.register("wf", "1", text)
    assert str(e.value).startswith("invalid workflow definition: " + reason)
    assert len(r) == 0 and r.get("wf", "1") is None


def test_registry_argument_errors():
    r = q.VersionedWorkflowRegistry()
    with pytest.raises(TypeError) as e:
        r.register("wf", 1, definition())
    assert e.value.__notes__ == ["while processing 'version'"]
    with pytest.raises(TypeError) as e:
        r.lookup_hash(None)
    assert e.value.__notes__ == ["while processing 'hash'"]
    with pytest.raises(TypeError, match=r"missing 1 required positional argument: 'definition_json'"):
        r.register("wf", "1")
    assert r.register(name="wf", version="1", definition_json=definition()) == fnv1a64_hex(definition())
    with pytest.raises(TypeError):
        q.VersionedWorkflowRegistry(1)
    assert q.VersionedWorkflowRegistry.register.__text_signature__ == "($self, name, version, definition_json)"
    assert q.VersionedWorkflowRegistry.get.__doc__ == (
        "Get a workflow definition by name and version as JSON.\nReturns None if not found."
    )


def test_version_key_value_semantics():
    k = q.VersionKey("my-wf", "1.0.0")
    assert (k.name, k.version) == ("my-wf", "1.0.0")
    assert str(k) == "my-wf@1.0.0"
    assert repr(q.VersionKey('a"b', "1")) == 'VersionKey("a\\"b", "1")'
    assert k == q.VersionKey(version="1.0.0", name="my-wf")
    assert not (k != q.VersionKey("my-wf", "1.0.0"))
    assert k != q.VersionKey("my-wf", "1.0")
    assert k != "my-wf@1.0.0" and not (k == "my-wf@1.0.0")
    for compare in (lambda: k < k, lambda: k <= k, lambda: k > k, lambda: k >= k):
        with pytest.raises(TypeError):
            compare()
    with pytest.raises(TypeError):
        hash(k)
    with pytest.raises(TypeError):
        {k: 1}
    with pytest.raises(AttributeError):
        k.name = "x"


def test_version_info_cannot_be_constructed():
    with pytest.raises(TypeError):
        q.VersionInfo()
    assert q.VersionInfo.__doc__ == (
        "Metadata about a registered workflow version.\n\n"
        "Read-only. Returned by ``VersionedWorkflowRegistry.list_versions()``."
    )
