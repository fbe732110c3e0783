"""Tool definitions and the tool registry: what a Python program builds,
what the LLM is shown of it and how a Python handler is called."""
import pytest

from quorvel import _quorvel as q


def run_one(tool, arguments):
    reg = q.ToolRegistry()
    reg.register(tool)
    (result,) = q.ToolExecutor(reg).execute([q.ToolCallRequest("c1", tool.name, arguments)])
    return result


def test_param_defaults_and_repr():
    p = q.ToolParam("q")
    assert (p.name, p.param_type, p.description, p.required) == ("q", "string", None, False)
    assert repr(p) == 'ToolParam("q", "string", required=false)'
    p = q.ToolParam('a"b', "list", "d", True)
    assert repr(p) == 'ToolParam("a\\"b", "array", required=true)'


@pytest.mark.parametrize("given, canonical", [
    ("string", "string"), ("int", "integer"), ("integer", "integer"), ("float", "number"), ("number", "number"),
    ("bool", "boolean"), ("boolean", "boolean"), ("object", "object"), ("list", "array"), ("array", "array"),
])
def test_param_type_names(given, canonical):
    assert q.ToolParam("x", given).param_type == canonical


@pytest.mark.parametrize("given, shown", [
    ("Integer", '"Integer"'), ("dict", '"dict"'), ("str", '"str"'), (" string", '" string"'),
    ('a"\\\n', '"a\\"\\\\\\n"'),
])
def test_unknown_param_type(given, shown):
    with pytest.raises(ValueError) as e:
        q.ToolParam("x", given)
    assert str(e.value) == "unknown param type: " + shown


@pytest.mark.parametrize("kwargs, param", [
    ({"name": 1}, "name"), ({"name": "x", "param_type": None}, "param_type"),
    ({"name": "x", "description": 3}, "description"), ({"name": "x", "required": 1}, "required"),
])
def test_param_argument_errors(kwargs, param):
    with pytest.raises(TypeError) as e:
        q.ToolParam(**kwargs)
    assert f"while processing '{param}'" in getattr(e.value, "__notes__", [])


def test_def_accepts_anything_as_handler_and_fails_when_run():
    t = q.ToolDef("t", "d", 42)
    assert (t.name, t.description, t.param_count, repr(t)) == ("t", "d", 0, 'ToolDef("t", params=0)')
    r = run_one(t, {})
    assert r.is_error
    assert r.content == "tool execution error: Python callback raised: 'int' object is not callable"


@pytest.mark.parametrize("params", ["abc", 5, [q.ToolParam("a"), "b"], {q.ToolParam("a")}])
def test_def_params_must_be_a_sequence_of_params(params):
    with pytest.raises(TypeError) as e:
        q.ToolDef("t", "d", print, params)
    assert "while processing 'params'" in getattr(e.value, "__notes__", [])


def test_def_params_any_sequence_copied():
    p = q.ToolParam("a", required=True)
    t = q.ToolDef("", "", print, (p, p))
    assert t.param_count == 2
    assert q.ToolDef("t", "d", print, None).param_count == 0


def test_schemas():
    t = q.ToolDef("search", "Search the web", print, [q.ToolParam("query", description="Search query", required=True)])
    assert t.to_openai_schema() == {
        "function": {"description": "Search the web", "name": "search",
                     "parameters": {"properties": {"query": {"description": "Search query", "type": "string"}},
                                    "required": ["query"], "type": "object"}},
        "type": "function"}
    assert list(t.to_openai_schema()) == ["function", "type"]
    assert list(t.to_openai_schema()["function"]) == ["description", "name", "parameters"]
    assert t.to_anthropic_schema() == {
        "description": "Search the web", "name": "search",
        "input_schema": {"properties": {"query": {"description": "Search query", "type": "string"}},
                         "required": ["query"], "type": "object"}}
    assert list(t.to_anthropic_schema()) == ["description", "input_schema", "name"]


def test_schema_properties_order_duplicates_and_descriptions():
    params = [q.ToolParam("b", "int", "", True), q.ToolParam("a", "bool"), q.ToolParam("b", "list", None, True)]
    s = q.ToolDef("t", "d", print, params).to_openai_schema()["function"]["parameters"]
    assert list(s["properties"]) == ["a", "b"]
    assert s["properties"]["b"] == {"type": "array"}  # the later one, without a description
    assert s["required"] == ["b", "b"]
    only_empty = q.ToolDef("t", "d", print, [q.ToolParam("e", description="")])
    assert only_empty.to_anthropic_schema()["input_schema"]["properties"]["e"] == {"description": "", "type": "string"}
    assert q.ToolDef("t", "d", print).to_openai_schema()["function"]["parameters"] == {
        "properties": {}, "required": [], "type": "object"}


def test_registry():
    reg = q.ToolRegistry()
    assert (reg.count(), reg.list_tools(), repr(reg)) == (0, [], "ToolRegistry(count=0)")
    reg.register(q.ToolDef("echo", "first", print))
    reg.register(q.ToolDef("echo", "second", print))
    reg.register(q.ToolDef("other", "x", print))
    assert reg.count() == 2 and sorted(reg.list_tools()) == ["echo", "other"]
    assert reg.get("echo").description == "second"
    assert reg.get("Echo") is None and reg.get("echo ") is None
    assert reg.get("echo") is not reg.get("echo")
    with pytest.raises(TypeError) as e:
        reg.register(print)
    assert "while processing 'tool'" in e.value.__notes__
    with pytest.raises(TypeError):
        reg.get(1)


def test_handler_sees_a_sorted_dict_and_returns_values():
    seen = []

    def handler(args):
        seen.append(list(args))
        return {"got": args, "n": [1, 2.5, None, True]}

    r = run_one(q.ToolDef("h", "d", handler), {"b": 1, "a": 2})
    assert not r.is_error and seen == [["a", "b"]]
    assert r.content == {"got": {"a": 2, "b": 1}, "n": [1, 2.5, None, True]}
    assert run_one(q.ToolDef("h", "d", lambda a: a), [1, 2]).content == {"input": [1, 2]}
    assert run_one(q.ToolDef("h", "d", lambda a: a), "s").content == {"input": "s"}


@pytest.mark.parametrize("handler, content", [
    (lambda a: 1 / 0, "tool execution error: Python callback raised: division by zero"),
    (lambda a: (1, 2), "tool execution error: output conversion: TypeError: cannot convert Python type 'tuple' "
                       "to Quorvel Value"),
    (lambda a: 2 ** 70, "tool execution error: output conversion: OverflowError: "),
    (lambda: None, "tool execution error: Python callback raised: "),
])
def test_handler_failures_are_results(handler, content):
    r = run_one(q.ToolDef("h", "d", handler), {})
    assert r.is_error and r.content.startswith(content)


def test_handler_lives_as_long_as_a_copy():
    import gc
    import weakref

    class Handler:
        def __call__(self, args):
            return "alive"

    h = Handler()
    ref = weakref.ref(h)
    reg = q.ToolRegistry()
    reg.register(q.ToolDef("h", "d", h))
    ex = q.ToolExecutor(reg)
    del h, reg
    gc.collect()
    assert ref() is not None
    assert ex.execute([q.ToolCallRequest("1", "h", {})])[0].content == "alive"
    del ex
    gc.collect()
    assert ref() is None
