"""The planner's design vocabulary: subtasks, designed agent specifications
and their JSON form, capability matching and the spawn-or-inline decision,
context injection and research results."""
import math

import pytest

from quorvel import _quorvel as q

SPEC_MIN = '{"name":"n","description":"d","capabilities":[],"tool_ids":[]}'
SPEC_FULL = ('{"name":"n","description":"d","capabilities":["a","b"],"tool_ids":["t"],'
             '"system_prompt":"be brief","is_novel":true}')


def subtask(complexity=0.5, caps=3):
    return q.OrchSubtask("work", [f"c{i}" for i in range(caps)], complexity)


# --- subtasks -----------------------------------------------------------------

def test_subtask_fields_and_repr():
    s = q.OrchSubtask("parse CSV", ["csv", "csv"], 0.5, dependencies=[2, 0, 2], required_context_keys=["k"])
    assert (s.description, s.capabilities, s.complexity, s.dependencies, s.required_context_keys) == (
        "parse CSV", ["csv", "csv"], 0.5, [2, 0, 2], ["k"])
    assert repr(s) == "OrchSubtask('parse CSV', complexity=0.50)"
    assert repr(q.OrchSubtask("d", [], -0.0)) == "OrchSubtask('d', complexity=-0.00)"
    assert repr(q.OrchSubtask("d", [], 1)) == "OrchSubtask('d', complexity=1.00)"
    assert q.OrchSubtask("d", [], 0.1, None, None).dependencies == []


@pytest.mark.parametrize("complexity", [1.0000001, -0.1, math.nan, math.inf, -math.inf])
def test_subtask_complexity_out_of_range(complexity):
    with pytest.raises(ValueError, match=r"^complexity must be in \[0\.0, 1\.0\]$"):
        q.OrchSubtask("d", ["x"], complexity)


@pytest.mark.parametrize("kwargs, exc, param", [
    ({"capabilities": "abc"}, TypeError, "capabilities"),
    ({"complexity": 2.0, "dependencies": "x"}, TypeError, "dependencies"),
    ({"dependencies": [-1]}, OverflowError, "dependencies"),
    ({"description": 5}, TypeError, "description"),
])
def test_subtask_argument_errors(kwargs, exc, param):
    args = {"description": "d", "capabilities": [], "complexity": 0.5, **kwargs}
    with pytest.raises(exc) as info:
        q.OrchSubtask(**args)
    assert f"while processing '{param}'" in "".join(getattr(info.value, "__notes__", []))


# --- designed agent specifications -------------------------------------------

def test_spec_constructor_defaults_and_getters():
    s = q.OrchDesignedAgentSpec("csv-parser", "parses", ["csv"])
    assert (s.name, s.description, s.capabilities, s.tool_ids, s.system_prompt, s.is_novel) == (
        "csv-parser", "parses", ["csv"], [], None, False)
    assert repr(q.OrchDesignedAgentSpec("csv-parser", "d", [], is_novel=True)) == \
        "OrchDesignedAgentSpec('csv-parser', novel=true)"
    with pytest.raises(TypeError):
        q.OrchDesignedAgentSpec("n", "d", "abc")


@pytest.mark.parametrize("text, expected", [
    (SPEC_MIN, '{"name":"n","description":"d","capabilities":[],"tool_ids":[],"system_prompt":null,"is_novel":false}'),
    (SPEC_FULL, SPEC_FULL),
    (' ["n","d",["a"],[],null]\n', '{"name":"n","description":"d","capabilities":["a"],"tool_ids":[],'
                                   '"system_prompt":null,"is_novel":false}'),
    ('{"tool_ids":[],"capabilities":[],"description":"d","name":"n","extra":{"x":[1]}}',
     '{"name":"n","description":"d","capabilities":[],"tool_ids":[],"system_prompt":null,"is_novel":false}'),
    ('{"name":"\\u00e9\\"\\n","description":"","capabilities":[],"tool_ids":[]}',
     '{"name":"\u00e9\\"\\n","description":"","capabilities":[],"tool_ids":[],"system_prompt":null,"is_novel":false}'),
])
def test_spec_json_round_trip(text, expected):
    s = q.OrchDesignedAgentSpec.from_json(text)
    assert s.to_json() == expected
    assert q.OrchDesignedAgentSpec.from_json(s.to_json()).to_json() == expected


def test_spec_to_json_from_constructor():
    s = q.OrchDesignedAgentSpec("n", "d", ["a"], ["t"], "p", True)
    assert s.to_json() == ('{"name":"n","description":"d","capabilities":["a"],"tool_ids":["t"],'
                           '"system_prompt":"p","is_novel":true}')


@pytest.mark.parametrize("text, fault", [
    ('{"name":"n","description":"d","capabilities":[]}', "missing field `tool_ids`"),
    ('{"name":"n","name":"m","description":"d","capabilities":[],"tool_ids":[]}', "duplicate field `name`"),
    ('{"name":1,"description":"d","capabilities":[],"tool_ids":[]}', "invalid type"),
    (SPEC_MIN + " x", "trailing characters"),
    ('["n","d",[],[]]', "struct DesignedAgentSpec with 6 elements"),
    ("not json", ""),
])
def test_spec_from_json_refusals(text, fault):
    with pytest.raises(ValueError) as info:
        q.OrchDesignedAgentSpec.from_json(text)
    message = str(info.value)
    assert message.startswith("JSON error: ") and fault in message and "line" in message and "column" in message


# --- capability matching and the spawn decision -------------------------------

def test_find_exact_match_in_registry_order():
    m = q.OrchCapabilityMatcher([
        q.OrchAgentCapability("first", "", ["summarise", "search"]),
        q.OrchAgentCapability("second", "", ["search"]),
    ])
    assert m.find_exact_match("search") == {"match_type": "exact", "agent_name": "first",
                                            "capabilities": ["summarise", "search"]}
    assert list(m.find_exact_match("search")) == ["match_type", "agent_name", "capabilities"]
    assert m.find_exact_match("Search") is None
    assert m.find_exact_match(" search") is None
    assert q.OrchCapabilityMatcher([]).find_exact_match("") is None
    assert repr(q.OrchAgentCapability("analyst", "d", ["a", "b", "c"])) == "OrchAgentCapability('analyst', 3 caps)"


def test_matcher_refuses_a_string_and_foreign_items():
    with pytest.raises(TypeError):
        q.OrchCapabilityMatcher("abc")
    with pytest.raises(TypeError):
        q.OrchCapabilityMatcher([("n", "d", [])])


@pytest.mark.parametrize("complexity, caps, budget, has_match, expected", [
    (0.5, 3, 0.5, False, "inline"),
    (0.51, 3, 0.5, False, "spawn"),
    (0.5, 4, 0.5, False, "spawn"),
    (0.0, 0, 0.5, True, "spawn"),
    (1.0, 9, 0.09, True, "inline"),
    (0.0, 0, 0.10, True, "spawn"),
    (1.0, 9, math.nan, True, "inline"),
    (1.0, 9, math.inf, True, "inline"),
    (1.0, 9, -math.inf, True, "inline"),
    (0.0, 0, 5, False, "inline"),
])
def test_decide_spawn_rules(complexity, caps, budget, has_match, expected):
    m = q.OrchCapabilityMatcher([])
    got = m.decide_spawn(subtask(complexity, caps), budget, has_match, q.OrchSpawnPolicyConfig())
    assert got == expected


def test_decide_spawn_uses_the_given_config_and_checks_types():
    m = q.OrchCapabilityMatcher([])
    strict = q.OrchSpawnPolicyConfig(complexity_threshold=0.9, tool_count_threshold=10, min_budget_pct=0.5)
    assert m.decide_spawn(subtask(0.6, 4), 0.6, False, strict) == "inline"
    assert m.decide_spawn(subtask(0.6, 4), 0.4, True, strict) == "inline"
    with pytest.raises(TypeError, match="is not an instance of 'OrchSubtask'"):
        m.decide_spawn("task", 0.5, False, q.OrchSpawnPolicyConfig())
    with pytest.raises(TypeError, match="is not an instance of 'OrchSpawnPolicyConfig'"):
        m.decide_spawn(subtask(), 0.5, False, None)
    with pytest.raises(TypeError):
        m.decide_spawn(subtask(), "0.5", False, q.OrchSpawnPolicyConfig())


# --- context injection -------------------------------------------------------

I = q.OrchContextInjector


def shape(r):
    return r.selected_keys, r.excluded_keys, r.method.name


@pytest.mark.parametrize("call, expected", [
    (lambda: I.inject_deterministic(["a", "b", "c"], ["c", "a"]), (["c", "a"], ["b"], "deterministic")),
    (lambda: I.inject_deterministic([], []), ([], [], "deterministic")),
    (lambda: I.inject_deterministic(["a", "b"], ["a", "a"]), (["a", "a"], ["b"], "deterministic")),
    (lambda: I.inject_semantic(["a", "b"], {"a": 0.7}, 0.5), (["a"], ["b"], "semantic")),
    (lambda: I.inject_semantic(["a", "b"], {"a": 0.7}, 0.0), (["a", "b"], [], "semantic")),
    (lambda: I.inject_semantic(["a", "b"], {"a": 0.7}, -0.0), (["a", "b"], [], "semantic")),
    (lambda: I.inject_semantic(["a", "b"], {"a": 0.7}, -0.1), (["a", "b"], [], "fallback")),
    (lambda: I.inject_semantic(["a", "b"], {"a": 0.7}, math.nan), (["a", "b"], [], "fallback")),
    (lambda: I.inject_semantic(["a", "b"], {"a": 0.7}, math.inf), (["a", "b"], [], "fallback")),
    (lambda: I.inject_semantic(["a", "b"], {"a": math.nan, "b": 1, "z": 9.0}, 0.5), (["b"], ["a"], "semantic")),
    (lambda: I.inject_fallback(["a", "a"]), (["a", "a"], [], "fallback")),
])
def test_injection_table(call, expected):
    assert shape(call()) == expected


def test_injection_result_repr_and_method_class():
    r = I.inject_deterministic(["a", "b", "c"], ["c"])
    assert repr(r) == "OrchInjectionResult(selected=1, excluded=2, method='deterministic')"
    assert repr(r.method) == "OrchInjectionMethod('deterministic')"
    assert q.OrchInjectionMethod("Semantic").name == "semantic"
    with pytest.raises(ValueError, match=r"^unknown injection method: 'other'$"):
        q.OrchInjectionMethod("other")
    with pytest.raises(TypeError):
        q.OrchInjectionResult()


def test_deterministic_missing_keys():
    with pytest.raises(RuntimeError, match=r"^required context key\(s\) missing: x, y$"):
        I.inject_deterministic(["a"], ["a", "x", "y"])
    with pytest.raises(RuntimeError, match=r"^required context key\(s\) missing: x, x$"):
        I.inject_deterministic([], ["x", "x"])


@pytest.mark.parametrize("scores, exc", [
    ([("a", 1.0)], TypeError),
    ({1: 0.5}, TypeError),
    ({"a": "high"}, TypeError),
    ({"a": None}, TypeError),
])
def test_semantic_score_refusals(scores, exc):
    with pytest.raises(exc):
        I.inject_semantic(["a"], scores, 0.5)


def test_semantic_scores_changed_while_read():
    class Growing:
        def __float__(self):
            scores["new"] = 1.0
            return 0.5
    scores = {"a": Growing(), "b": 1.0}
    with pytest.raises(RuntimeError, match="dictionary changed size during iteration"):
        I.inject_semantic(["a"], scores, 0.5)

    class Dropping:
        def __float__(self):
            scores.clear()
            return 0.5
    scores = {"a": Dropping()}
    with pytest.raises(RuntimeError, match="dictionary changed size during iteration"):
        I.inject_semantic(["a"], scores, 0.5)


def test_semantic_accepts_dict_subclass_and_float_convertibles():
    class Scores(dict):
        pass
    r = I.inject_semantic(["a", "b"], Scores(a=1, b=0.2), True)
    assert shape(r) == (["a"], ["b"], "semantic")


# --- research results --------------------------------------------------------

def test_research_result_round_trip():
    r = q.OrchResearchResult(["s1", "s2"], [], "done")
    assert (r.sources, r.findings, r.synthesis) == (["s1", "s2"], [], "done")
    assert repr(r) == "OrchResearchResult(2 sources, 0 findings)"
    assert r.to_json() == '{"sources":["s1","s2"],"findings":[],"synthesis":"done"}'
    back = q.OrchResearchResult.from_json(' {"synthesis":"done","findings":[],"sources":["s1","s2"]} ')
    assert back.to_json() == r.to_json()
    assert q.OrchResearchResult.from_json('[["a"],["b"],"c"]').to_json() == \
        '{"sources":["a"],"findings":["b"],"synthesis":"c"}'


@pytest.mark.parametrize("text, fault", [
    ('{"sources":[],"findings":[]}', "missing field `synthesis`"),
    ('{"sources":[1],"findings":[],"synthesis":""}', "invalid type"),
    ('[[],[]]', "struct ResearchResult with 3 elements"),
])
def test_research_result_refusals(text, fault):
    with pytest.raises(ValueError, match="^JSON error: ") as info:
        q.OrchResearchResult.from_json(text)
    assert fault in str(info.value)
