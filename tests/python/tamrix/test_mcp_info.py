"""The MCP information records of the agent framework: capability flags as
strict bools, server info holding a copy of its capabilities, tool schemas
in and out through the json module, resources, and reprs that insert their
texts as they are."""
import pytest

from quorvel import _quorvel as q

FLAGS = ["tools", "resources", "prompts", "logging", "completions", "elicitation"]


def test_capabilities():
    none = q.McpServerCapabilities()
    assert [getattr(none, f) for f in FLAGS] == [False] * 6
    assert repr(none) == ("McpServerCapabilities(tools=false, resources=false, prompts=false, logging=false, "
                          "completions=false, elicitation=false)")
    for i, flag in enumerate(FLAGS):
        one = q.McpServerCapabilities(**{flag: True})
        assert [getattr(one, f) for f in FLAGS] == [j == i for j in range(6)]
        assert f"{flag}=true" in repr(one) and repr(one).count("true") == 1
    every = q.McpServerCapabilities(True, True, True, True, True, True)
    assert repr(every).count("true") == 6
    assert q.McpServerCapabilities.__text_signature__ == (
        "(tools=False, resources=False, prompts=False, logging=False, completions=False, elicitation=False)")
    assert q.McpServerCapabilities.__doc__.startswith("Capabilities advertised by an MCP server.")


@pytest.mark.parametrize("kwargs, param", [({"tools": 1}, "tools"), ({"elicitation": None}, "elicitation"),
                                           ({"logging": "yes"}, "logging")])
def test_capability_flags_are_bools(kwargs, param):
    with pytest.raises(TypeError) as e:
        q.McpServerCapabilities(**kwargs)
    assert e.value.__notes__ == [f"while processing '{param}'"]


def test_server_info():
    bare = q.McpServerInfo("srv", "1.0")
    assert (bare.name, bare.version, repr(bare)) == ("srv", "1.0", "McpServerInfo(name='srv', version='1.0')")
    assert [getattr(bare.capabilities, f) for f in FLAGS] == [False] * 6
    caps = q.McpServerCapabilities(tools=True, elicitation=True)
    info = q.McpServerInfo("it's", "2", capabilities=caps)
    first, second = info.capabilities, info.capabilities
    assert first is not second and first is not caps
    assert [getattr(first, f) for f in FLAGS] == [True, False, False, False, False, True]
    assert repr(info) == "McpServerInfo(name='it's', version='2')"
    with pytest.raises(TypeError) as e:
        q.McpServerInfo("s", "1", capabilities={"tools": True})
    assert "McpServerCapabilities" in str(e.value) and e.value.__notes__ == ["while processing 'capabilities'"]


def test_tool_info_schemas():
    t = q.McpToolInfo("t")
    assert (t.name, t.description, t.input_schema) == ("t", "", {})
    a, b = t.input_schema, t.input_schema
    assert a == b and a is not b
    a["mutated"] = True
    assert t.input_schema == {}
    schema = {"type": "object", "properties": {"q": {"type": "string"}, "n": {"type": "integer", "maximum": 2**62}},
              "required": ["q"], "x": [1.5, None, True, "é"]}
    s = q.McpToolInfo("search", "Finds it", input_schema=schema)
    assert s.input_schema == schema
    assert q.McpToolInfo("t", input_schema=(1, 2)).input_schema == [1, 2]
    assert q.McpToolInfo("t", input_schema=None).input_schema == {}
    assert repr(q.McpToolInfo("o'k", "d'x")) == "McpToolInfo(name='o'k', description='d'x')"
    assert q.McpToolInfo.__text_signature__ == '(name, description="", input_schema=None)'


@pytest.mark.parametrize("schema, exc, start", [
    ({"a": {1, 2}}, TypeError, None),
    ({"a": float("nan")}, ValueError, "invalid JSON: "),
    ([float("inf")], ValueError, "invalid JSON: "),
])
def test_tool_schema_refusals(schema, exc, start):
    with pytest.raises(exc) as e:
        q.McpToolInfo("t", input_schema=schema)
    if start is not None:
        assert str(e.value).startswith(start)


def test_resource_info():
    r = q.McpResourceInfo("file:///a", "A", "the 'a' file")
    assert (r.uri, r.name, r.description, r.mime_type) == ("file:///a", "A", "the 'a' file", None)
    assert repr(r) == "McpResourceInfo(uri='file:///a', name='A')"
    m = q.McpResourceInfo("u", "n'x", "", mime_type="text/plain")
    assert (m.description, m.mime_type, repr(m)) == ("", "text/plain", "McpResourceInfo(uri='u', name='n'x')")
    with pytest.raises(TypeError):
        q.McpResourceInfo("u", "n")
    with pytest.raises(TypeError) as e:
        q.McpResourceInfo("u", "n", "d", mime_type=1)
    assert e.value.__notes__ == ["while processing 'mime_type'"]


def test_records_are_final_and_read_only():
    for cls, args, attr in [(q.McpServerCapabilities, (), "tools"), (q.McpServerInfo, ("s", "1"), "capabilities"),
                            (q.McpToolInfo, ("t",), "input_schema"), (q.McpResourceInfo, ("u", "n", "d"), "uri")]:
        with pytest.raises(TypeError):
            type("Sub", (cls,), {})
        with pytest.raises(AttributeError):
            setattr(cls(*args), attr, None)
