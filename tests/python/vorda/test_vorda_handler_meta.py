"""HandlerParam and HandlerInfo, and how registration reads its `params`."""
import pytest

from quorvel import _quorvel as q


@pytest.mark.parametrize("text", ["string", "str", "integer", "int", "float", "number", "boolean", "bool", "object",
                                  "dict", "array", "list", "any"])
def test_param_type_texts(text):
    p = q.HandlerParam("x", param_type=text)
    assert (p.name, p.required) == ("x", True)


@pytest.mark.parametrize("text", ["Integer", "STRING", " int", "", "double"])
def test_param_unknown_type(text):
    with pytest.raises(ValueError) as info:
        q.HandlerParam("x", text)
    assert str(info.value) == "unknown param type: " + text


def test_param_defaults_and_repr():
    p = q.HandlerParam("q")
    assert repr(p) == 'HandlerParam("q", required=true)'
    assert repr(q.HandlerParam("user_id", "int", False, "who")) == 'HandlerParam("user_id", required=false)'
    assert repr(q.HandlerParam('a"b')) == 'HandlerParam("a\\"b", required=true)'


def test_param_type_and_description_are_not_readable():
    p = q.HandlerParam("q", "int", True, "a description")
    for name in ("param_type", "description"):
        with pytest.raises(AttributeError):
            getattr(p, name)
    with pytest.raises(AttributeError):
        p.name = "r"


@pytest.mark.parametrize("args, kwargs", [
    ((1,), {}),
    (("x", 1), {}),
    (("x",), {"required": 1}),
    (("x",), {"required": None}),
    (("x",), {"description": 3}),
    ((), {}),
])
def test_param_wrong_types(args, kwargs):
    with pytest.raises(TypeError):
        q.HandlerParam(*args, **kwargs)


def test_info_keeps_what_it_is_given():
    i = q.HandlerInfo("/api/greet", "post")
    assert (i.path, i.method, i.description, i.tags) == ("/api/greet", "post", None, [])
    assert repr(i) == 'HandlerInfo(path="/api/greet", method="post")'
    j = q.HandlerInfo(path="/p", method="GET", description="d", tags=("a", "b"))
    assert (j.description, j.tags) == ("d", ["a", "b"])
    assert j.tags is not j.tags
    assert repr(q.HandlerInfo("/a\nb", 'G"')) == 'HandlerInfo(path="/a\\nb", method="G\\"")'


@pytest.mark.parametrize("kwargs, text", [
    ({"tags": "x"}, "Can't extract `str` to `Vec`"),
    ({"tags": [1]}, None),
    ({"tags": {"a"}}, None),
    ({"description": 1}, None),
])
def test_info_refusals(kwargs, text):
    with pytest.raises(TypeError) as info:
        q.HandlerInfo("/p", "GET", **kwargs)
    if text:
        assert str(info.value) == text


def test_class_docs():
    assert q.HandlerParam.__doc__.startswith("A handler parameter definition.")
    assert "CLI argument generation, and MCP tool schema." in q.HandlerParam.__doc__
    assert q.HandlerInfo.__doc__.startswith("Metadata about a single handler for OpenAPI generation.")
    assert q.HandlerParam.__text_signature__ == '(name, param_type="string", required=True, description=None)'


@pytest.mark.parametrize("params, ok", [
    (None, True),
    ([], True),
    ((q.HandlerParam("a"), q.HandlerParam("b")), True),
    ([q.HandlerParam("a")], True),
    ("ab", "Can't extract `str` to `Vec`"),
    (q.HandlerParam("a"), "Sequence"),
    ([q.HandlerParam("a"), 3], "HandlerParam"),
    ({q.HandlerParam("a")}, "Sequence"),
])
def test_registration_reads_params(params, ok):
    v = q.Vorda()
    if ok is True:
        v.handler("h", lambda d: d, params=params)
        assert repr(v).startswith("Vorda(handlers=1,")
        return
    with pytest.raises(TypeError) as info:
        v.handler("h", lambda d: d, params=params)
    assert ok in str(info.value)
    assert "params" in "".join(getattr(info.value, "__notes__", []))
    assert repr(v).startswith("Vorda(handlers=0,")
