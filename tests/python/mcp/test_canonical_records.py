"""The canonical MCP description classes: McpCanonicalToolInfo,
McpCanonicalResourceInfo, McpCanonicalServerCapabilities and
McpCanonicalServerInfo, built from Python, read leniently from text, written
back and compared."""
import math

import pytest

from quorvel._quorvel import (McpCanonicalResourceInfo, McpCanonicalServerCapabilities, McpCanonicalServerInfo,
                              McpCanonicalToolInfo)

Tool, Resource, Caps, Info = McpCanonicalToolInfo, McpCanonicalResourceInfo, McpCanonicalServerCapabilities, \
    McpCanonicalServerInfo


def refused(cls, text):
    with pytest.raises(ValueError) as e:
        cls.from_json(text)
    assert str(e.value).startswith("deserialization failed: ")
    return str(e.value)[len("deserialization failed: "):]


# --- tools --------------------------------------------------------------------

@pytest.mark.parametrize("tool, text", [
    (Tool("t"), '{"name":"t","inputSchema":{}}'),
    (Tool("t", "d", {"b": 1, "a": 2}), '{"name":"t","description":"d","inputSchema":{"a":2,"b":1}}'),
    (Tool("t", input_schema=[1, "x"]), '{"name":"t","inputSchema":[1,"x"]}'),
    (Tool("t", input_schema="s"), '{"name":"t","inputSchema":"s"}'),
    (Tool("t", input_schema=2.5), '{"name":"t","inputSchema":2.5}'),
])
def test_tool_text(tool, text):
    assert tool.to_json() == text
    assert Tool.from_json(text) == tool


def test_tool_members():
    t = Tool("t", "d", {"b": 1, "a": 2})
    assert (t.name, t.description) == ("t", "d")
    schema = t.input_schema
    assert list(schema) == ["a", "b"]
    schema["c"] = 3
    assert t.input_schema == {"a": 2, "b": 1}
    assert t.to_dict() == {"name": "t", "description": "d", "inputSchema": {"a": 2, "b": 1}}
    assert Tool("t").input_schema == {} and Tool("t").description == ""
    assert repr(Tool("it's", 'q"d')) == "McpCanonicalToolInfo(name='it's', description='q\"d')"


def test_tool_read_leniently():
    bare = Tool.from_json('{"name":"t"}')
    assert bare.description == "" and bare.input_schema is None
    assert bare.to_json() == '{"name":"t","inputSchema":null}'
    assert bare != Tool("t")
    assert Tool.from_json('{"name":"t","input_schema":{"type":"object"}}') == \
        Tool.from_json('{"name":"t","inputSchema":{"type":"object"}}')
    assert Tool.from_json('{"name":"t","annotations":{"x":1},"inputSchema":{}}').to_json() == \
        '{"name":"t","inputSchema":{}}'
    assert Tool.from_json('["t","d",{"k":1}]') == Tool("t", "d", {"k": 1})
    assert Tool.from_json('["t"]').input_schema is None


@pytest.mark.parametrize("text, message", [
    ('{"name":"t","inputSchema":{},"input_schema":{}}', "duplicate field `inputSchema`"),
    ('{"name":"t","input_schema":{},"inputSchema":{}}', "duplicate field `inputSchema`"),
    ('{"description":"d"}', "missing field `name`"),
    ('{"name":"t","description":null}', "invalid type: null"),
    ('{"name":1}', "invalid type: integer `1`"),
    ('[]', "invalid length 0, expected struct McpToolInfo with 3 elements"),
    ('{"name":"t"} {}', "trailing characters"),
])
def test_tool_refused(text, message):
    assert refused(Tool, text).startswith(message)


def test_tool_construction_rules():
    with pytest.raises(ValueError, match="^invalid JSON: "):
        Tool("t", input_schema={"x": math.nan})
    with pytest.raises(TypeError, match="not JSON serializable"):
        Tool("t", input_schema={1, 2})
    with pytest.raises(TypeError):
        Tool(1)
    with pytest.raises(TypeError):
        Tool("t", None)
    assert Tool("t", input_schema={"v": 1}) != Tool("t", input_schema={"v": 1.0})
    assert Tool("t", input_schema={"a": 1, "b": 2}) == Tool("t", input_schema={"b": 2, "a": 1})


# --- resources ----------------------------------------------------------------

@pytest.mark.parametrize("resource, text", [
    (Resource("u", "n"), '{"uri":"u","name":"n"}'),
    (Resource("u", "n", description=""), '{"uri":"u","name":"n","description":""}'),
    (Resource("u", "n", mime_type="text/plain"), '{"uri":"u","name":"n","mimeType":"text/plain"}'),
    (Resource("u", "n", "d", "m"), '{"uri":"u","name":"n","description":"d","mimeType":"m"}'),
])
def test_resource_text(resource, text):
    assert resource.to_json() == text
    assert Resource.from_json(text) == resource


def test_resource_members_and_reading():
    r = Resource("u", "n", None, "m")
    assert (r.uri, r.name, r.description, r.mime_type) == ("u", "n", None, "m")
    assert r.to_dict() == {"uri": "u", "name": "n", "mimeType": "m"}
    assert repr(r) == "McpCanonicalResourceInfo(uri='u', name='n')"
    assert Resource.from_json('{"uri":"u","name":"n","mime_type":"x"}').to_json() == \
        '{"uri":"u","name":"n","mimeType":"x"}'
    assert Resource.from_json('{"uri":"u","name":"n","description":null,"mimeType":null,"size":3}') == \
        Resource("u", "n")
    assert Resource.from_json('["u","n"]') == Resource("u", "n")
    assert Resource.from_json('{"uri":"","name":""}').uri == ""
    with pytest.raises(TypeError):
        Resource("u", "n", 1)


@pytest.mark.parametrize("text, message", [
    ('{}', "missing field `uri`"),
    ('{"name":"n"}', "missing field `uri`"),
    ('{"uri":"u"}', "missing field `name`"),
    ('{"uri":"u","name":"n","mimeType":"a","mime_type":"b"}', "duplicate field `mimeType`"),
    ('["u"]', "invalid length 1, expected struct McpResourceInfo with 4 elements"),
])
def test_resource_refused(text, message):
    assert refused(Resource, text).startswith(message)


# --- capabilities -------------------------------------------------------------

@pytest.mark.parametrize("caps, text", [
    (Caps(), "{}"),
    (Caps(resources=True, resources_subscribe=True), '{"resources":{"listChanged":false,"subscribe":true}}'),
    (Caps(tools=False, tools_list_changed=True), "{}"),
    (Caps(logging=True, elicitation=True), '{"logging":{},"elicitation":{}}'),
    (Caps(True, True, True, True, True, True, True, True, True, True),
     '{"tools":{"listChanged":true},"resources":{"listChanged":true,"subscribe":true},'
     '"prompts":{"listChanged":true},"logging":{},"completions":{},"elicitation":{}}'),
    (Caps(prompts=True), '{"prompts":{"listChanged":false}}'),
])
def test_capabilities_text(caps, text):
    assert caps.to_json() == text
    assert Caps.from_json(text) == caps


def test_capabilities_presence_and_repr():
    c = Caps(resources=True, resources_subscribe=True)
    assert [c.has_tools(), c.has_resources(), c.has_prompts(), c.has_logging(), c.has_completions(),
            c.has_elicitation()] == [False, True, False, False, False, False]
    assert repr(c) == ("McpCanonicalServerCapabilities(tools=false, resources=true, prompts=false, logging=false, "
                       "completions=false, elicitation=false)")
    assert Caps(tools=False, tools_list_changed=True) == Caps()
    assert Caps(tools=True) != Caps(tools=True, tools_list_changed=True)
    with pytest.raises(TypeError):
        Caps(tools=1)
    assert not hasattr(c, "to_dict")


@pytest.mark.parametrize("text, expected", [
    ('{"tools":{"list_changed":true}}', '{"tools":{"listChanged":true}}'),
    ('{"logging":{"anything":[1]}}', '{"logging":{}}'),
    ('{"resources":null}', "{}"),
    ('{"experimental":{"x":1},"tools":{"listChanged":false,"other":1}}', '{"tools":{"listChanged":false}}'),
    ('[{"listChanged":true}]', '{"tools":{"listChanged":true}}'),
    ('{"completions":[]}', '{"completions":{}}'),
])
def test_capabilities_read_leniently(text, expected):
    assert Caps.from_json(text).to_json() == expected


@pytest.mark.parametrize("text, message", [
    ('{"tools":true}', "invalid type: boolean `true`, expected struct ToolsCapability"),
    ('{"tools":{"listChanged":"yes"}}', "invalid type: string"),
    ('{"tools":{"listChanged":true,"list_changed":true}}', "duplicate field `listChanged`"),
    ('{"tools":{},"tools":{}}', "duplicate field `tools`"),
    ('3', "invalid type: integer `3`, expected struct ServerCapabilities"),
])
def test_capabilities_refused(text, message):
    assert refused(Caps, text).startswith(message)


# --- server info --------------------------------------------------------------

def test_server_info():
    s = Info("s", "1.0")
    assert s.to_json() == '{"name":"s","version":"1.0","capabilities":{}}'
    assert (s.name, s.version, s.capabilities) == ("s", "1.0", Caps())
    assert repr(s) == "McpCanonicalServerInfo(name='s', version='1.0')"
    caps = Caps(tools=True)
    full = Info("s", "2", caps)
    assert full.to_json() == '{"name":"s","version":"2","capabilities":{"tools":{"listChanged":false}}}'
    assert full.capabilities == caps and full.capabilities is not full.capabilities
    assert Info.from_json(full.to_json()) == full
    assert Info.from_json('{"name":"s","version":"1.0"}') == s
    assert Info.from_json('{"version":"1.0","name":"s","extra":1}') == s
    assert Info.from_json('["s","1.0"]') == s
    bare = Info.from_json('{"name":"s","version":"1"}').capabilities
    assert not any([bare.has_tools(), bare.has_resources(), bare.has_prompts(), bare.has_logging(),
                    bare.has_completions(), bare.has_elicitation()])
    with pytest.raises(TypeError) as e:
        Info("s", "1", {"tools": True})
    assert "while processing 'capabilities'" in str(e.value.__notes__)
    assert not hasattr(s, "to_dict")


@pytest.mark.parametrize("text, message", [
    ('{"name":"s","version":"1","capabilities":null}', "invalid type: null"),
    ('{}', "missing field `name`"),
    ('{"name":"s"}', "missing field `version`"),
    ('["s"]', "invalid length 1, expected struct ServerInfo with 3 elements"),
])
def test_server_info_refused(text, message):
    assert refused(Info, text).startswith(message)


# --- comparison ---------------------------------------------------------------

@pytest.mark.parametrize("a", [Tool("t"), Resource("u", "n"), Caps(), Info("s", "1")])
def test_equality_without_hash(a):
    assert (a == "x") is False and (a != "x") is True
    with pytest.raises(TypeError):
        a < a
    with pytest.raises(TypeError, match="unhashable"):
        {a}
    assert type(a).__module__ == "quorvel._quorvel"
