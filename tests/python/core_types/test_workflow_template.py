"""WorkflowTemplate: placeholders, instantiation, immutability and its JSON form."""
import json

import pytest

from quorvel import _quorvel as q

MISMATCH = "template instantiation failed: parameter type mismatch for '{}': expected string for string interpolation"


def definition(config, **extra):
    d = {
        "version": "1.0",
        "nodes": [{"type_name": "LogNode", "node_id": "n1", "config": config}],
        "connections": [],
        "enable_cycles": False,
    }
    d.update(extra)
    return json.dumps(d)


def instantiated_config(config, params, defaults=None):
    t = q.WorkflowTemplate(definition(config))
    if defaults is not None:
        t = t.with_defaults(defaults)
    return json.loads(t.instantiate(params))["nodes"][0]["config"]


def test_without_placeholders_gives_the_definition_back_in_canonical_form():
    text = """{ "enable_cycles": false, "connections": [],
               "nodes": [ { "config": {"z": 1, "a": [true, null, 2.5]}, "node_id": "n1", "type_name": "LogNode" } ],
               "version": "1.0" }"""
    t = q.WorkflowTemplate(text)
    assert t.parameters() == []
    assert t.instantiate({}) == (
        '{"version":"1.0","nodes":[{"type_name":"LogNode","node_id":"n1","config":{"a":[true,null,2.5],"z":1}}],'
        '"connections":[],"enable_cycles":false}'
    )


@pytest.mark.parametrize(
    "value, params, expected",
    [
        # A whole-value placeholder keeps the parameter's type.
        ("{{count}}", {"count": 5}, 5),
        ("  {{ count }}\t", {"count": 5}, 5),
        ("{{cfg}}", {"cfg": {"b": [1, "{{x}}"]}}, {"b": [1, "{{x}}"]}),
        ("{{flag}}", {"flag": None}, None),
        # Inside a longer text the value is inserted without quotes.
        ("Hello {{name}}!", {"name": "Ann"}, "Hello Ann!"),
        ("Hello {{ name }}!", {"name": "Ann"}, "Hello Ann!"),
        ("{{a}} {{b}}", {"a": "1", "b": "2"}, "1 2"),
        ("{{a}}-{{ a }}", {"a": "x"}, "x-x"),
        # A whole value is one placeholder, closed by its first "}}", as
        # parameters() reads it: this text names "a", not "a}} and".
        ("{{a}} and }}", {"a": "x"}, "x and }}"),
        # No name or no closing braces: left as written.
        ("{{}}", {}, "{{}}"),
        ("{{ }}", {}, "{{ }}"),
        ("open {{a", {"a": "x"}, "open {{a"),
    ],
)
def test_substitution(value, params, expected):
    out = instantiated_config({"v": value}, params)["v"]
    assert out == expected
    assert type(out) is type(expected)


def test_substitution_is_a_single_pass():
    # What a parameter inserts is never expanded again, even when it names
    # another parameter or one that does not exist.
    out = instantiated_config({"v": "{{a}} and {{b}}", "w": "[{{c}}]"}, {"a": "{{b}}", "b": "B", "c": "{{nobody}}"})
    assert out == {"v": "{{b}} and B", "w": "[{{nobody}}]"}


@pytest.mark.parametrize(
    "value, params, message",
    [
        ("Hello {{name}}!", {"name": 5}, MISMATCH.format("name")),
        ("{{a}} {{b}}", {"a": "x", "b": 1}, MISMATCH.format("b")),
        ("{{a}} {{b}}", {"a": ["x"], "b": 1}, MISMATCH.format("a")),
        ("{{missing}}", {}, "template instantiation failed: missing parameter: missing"),
        ("x {{ gone }} y", {}, "template instantiation failed: missing parameter: gone"),
    ],
)
def test_instantiation_errors(value, params, message):
    t = q.WorkflowTemplate(definition({"v": value}))
    with pytest.raises(ValueError) as e:
        t.instantiate(params)
    assert str(e.value) == message


def test_defaults_are_overridden_by_params_and_replaced_not_merged():
    config = {"greeting": "{{g}}, {{who}}"}
    assert instantiated_config(config, {"who": "Ann"}, defaults={"g": "Hi", "who": "World"}) == {"greeting": "Hi, Ann"}
    assert instantiated_config(config, {}, defaults={"g": "Hi", "who": "World"}) == {"greeting": "Hi, World"}

    t = q.WorkflowTemplate(definition(config)).with_defaults({"g": "Hi", "who": "World"})
    t2 = t.with_defaults({"who": "Bob"})
    with pytest.raises(ValueError, match="missing parameter: g$"):
        t2.instantiate({})
    with pytest.raises(ValueError, match="missing parameter: who$"):
        t.with_defaults({}).instantiate({"g": "Hi"})
    assert json.loads(t.instantiate({}))["nodes"][0]["config"] == {"greeting": "Hi, World"}  # t itself unchanged


def test_parameters_are_distinct_sorted_and_only_from_config_values():
    text = json.dumps(
        {
            "version": "{{version}}",
            "nodes": [
                {
                    "type_name": "{{t}}",
                    "node_id": "{{id}}",
                    "config": {"{{key}}": "{{b}} {{a}}", "x": ["{{b}}", {"k": "{{B}}"}]},
                },
                {"type_name": "N", "node_id": "m", "config": {"y": "{{b}}", "z": 3, "e": "{{ }} {{"}},
            ],
            "connections": [{"source_node": "{{s}}", "source_output": "o", "target_node": "m", "target_input": "i"}],
            "enable_cycles": False,
        }
    )
    t = q.WorkflowTemplate(text)
    assert t.parameters() == ["B", "a", "b"]
    out = json.loads(t.instantiate({"a": "A", "b": "b", "B": "big"}))
    assert out["version"] == "{{version}}"
    assert out["nodes"][0]["node_id"] == "{{id}}" and out["nodes"][0]["type_name"] == "{{t}}"
    assert out["nodes"][0]["config"] == {"{{key}}": "b A", "x": ["b", {"k": "big"}]}
    assert out["connections"][0]["source_node"] == "{{s}}"


def test_with_name_and_description_give_new_templates():
    t = q.WorkflowTemplate(definition({"m": "{{who}}"}))
    assert (t.name, t.description) == ("", "")
    named = t.with_name("greeter").with_description("says hello")
    assert (named.name, named.description) == ("greeter", "says hello")
    assert (t.name, t.description) == ("", "")
    assert repr(named) == 'WorkflowTemplate(name="greeter", params=["who"])'
    assert repr(q.WorkflowTemplate(definition({}))) == 'WorkflowTemplate(name="", params=[])'
    assert repr(t.with_name('a"b\\c')) == 'WorkflowTemplate(name="a\\"b\\\\c", params=["who"])'
    with pytest.raises(AttributeError):
        named.name = "other"


def test_json_round_trip_keeps_every_field():
    t = (
        q.WorkflowTemplate(definition({"m": "{{who}}"}))
        .with_name("n")
        .with_description("d")
        .with_defaults({"who": "World", "n": 1, "nested": {"b": [True, None]}})
    )
    text = t.to_json()
    assert text.startswith('{"definition":{"version":"1.0","nodes":')
    assert text.endswith(',"defaults":{"n":1,"nested":{"b":[true,null]},"who":"World"},"name":"n","description":"d"}')
    back = q.WorkflowTemplate.from_json(text)
    assert back.to_json() == text
    assert (back.name, back.description, back.parameters()) == ("n", "d", ["who"])
    assert json.loads(back.instantiate({}))["nodes"][0]["config"] == {"m": "World"}


def test_from_json_needs_only_the_definition():
    t = q.WorkflowTemplate.from_json(json.dumps({"definition": json.loads(definition({})), "unknown": 1}))
    assert (t.name, t.description) == ("", "")
    assert t.to_json().endswith(',"defaults":{},"name":"","description":""}')


GOOD = json.loads(definition({}))


@pytest.mark.parametrize(
    "text, reason",
    [
        ("not json", ""),
        ('{"name": "x"}', "missing field `definition`"),
        (
            json.dumps({"definition": {"version": "1.0", "nodes": [], "connections": []}}),
            "missing field `enable_cycles`",
        ),
        ('{"definition": %s, "name": "a", "name": "b"}' % json.dumps(GOOD), "duplicate field `name`"),
        (json.dumps({"definition": GOOD}) + " x", "trailing characters"),
    ],
)
def test_from_json_errors(text, reason):
    with pytest.raises(ValueError) as e:
        q.WorkflowTemplate.from_json(text)
    assert str(e.value).startswith("deserialization failed: " + reason)


@pytest.mark.parametrize(
    "text, reason",
    [
        ('{"version":"1.0","nodes":[],"connections":[]}', "missing field `enable_cycles`"),
        ("[", ""),
        ('{"version":"1.0","nodes":[{"node_id":"a","config":{}}],"connections":[],"enable_cycles":false}',
         "missing field `type_name`"),
    ],
)
def test_constructor_refuses_invalid_definitions(text, reason):
    with pytest.raises(ValueError) as e:
        q.WorkflowTemplate(text)
    assert str(e.value).startswith("invalid workflow definition: " + reason)


def test_argument_errors():
    t = q.WorkflowTemplate(definition({"m": "{{who}}"}))
    with pytest.raises(TypeError) as e:
        t.instantiate(["who"])
    assert e.value.__notes__ == ["while processing 'params'"]
    with pytest.raises(TypeError) as e:
        t.with_defaults(None)
    assert e.value.__notes__ == ["while processing 'defaults'"]
    with pytest.raises(TypeError, match="dict keys must be strings"):
        t.instantiate({1: "x"})
    with pytest.raises(TypeError, match="dict keys must be strings"):
        t.with_defaults({("k",): "x"})

    class D(dict):
        pass

    assert json.loads(t.instantiate(D(who="Ann")))["nodes"][0]["config"] == {"m": "Ann"}
    assert t.instantiate(params={"who": "x"}) == t.with_defaults(defaults={"who": "x"}).instantiate({})


def test_class_frame():
    assert q.WorkflowTemplate.__module__ == "builtins"
    assert q.WorkflowTemplate.with_name.__text_signature__ == "($self, name)"
    assert q.WorkflowTemplate.from_json.__text_signature__ == "(json_str)"
    assert q.WorkflowTemplate.__doc__.startswith(
        "A parameterized workflow definition with ``{{variable}}`` placeholders."
    )
    assert q.WorkflowTemplate.instantiate.__doc__ == (
        "Instantiate the template with concrete parameter values.\n\n"
        "Returns a JSON string of the resulting workflow definition."
    )
