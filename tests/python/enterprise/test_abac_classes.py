"""AbacPolicy and its builders, the sixteen operators and their spellings,
AbacEvaluator with both strategies, and the bounded pattern cache."""
import pytest

from quorvel import _quorvel as q

DEFAULT_DENY = {"allowed": False, "matched_policy_id": None,
                "reason": "no applicable ABAC policy found, denied by default"}


def decide(policy, subject, action="read", strategy="first_applicable"):
    return q.AbacEvaluator([policy], strategy).evaluate(subject, {}, action, {})


def test_constructor_checks_effect_and_shows_it_quoted():
    assert repr(q.AbacPolicy("p1", "deny")) == 'AbacPolicy("p1", effect="deny")'
    assert repr(q.AbacPolicy(id="a\"b", effect="allow")) == 'AbacPolicy("a\\"b", effect="allow")'
    assert q.AbacPolicy("p1", "allow").id == "p1"
    for effect in ("Allow", "DENY", "", "allow "):
        with pytest.raises(ValueError) as e:
            q.AbacPolicy("p1", effect)
        assert str(e.value) == f"effect must be 'allow' or 'deny', got \"{effect}\""
    with pytest.raises(TypeError) as e:
        q.AbacPolicy("p1", None)
    assert e.value.__notes__ == ["while processing 'effect'"]


def test_builders_copy_and_leave_the_receiver():
    base = q.AbacPolicy("p1", "allow")
    read = base.with_action("read")
    assert read is not base and base.is_constrained() is False and read.is_constrained() is True
    assert base.with_description("d").is_constrained() is False
    assert base.with_environment_condition("x", "is_null", None).is_constrained() is True
    left = base.with_subject_condition("a", "==", 1)
    right = base.with_subject_condition("b", "==", 1)
    assert decide(left, {"a": 1}, "any")["allowed"] and not decide(left, {"b": 1}, "any")["allowed"]
    assert decide(right, {"b": 1}, "any")["allowed"] and not decide(right, {"a": 1}, "any")["allowed"]
    assert decide(base, {"a": 1}) == DEFAULT_DENY


def test_each_condition_list_reads_its_own_map():
    ev = q.AbacEvaluator([
        q.AbacPolicy("s", "allow").with_subject_condition("k", "==", "s"),
        q.AbacPolicy("r", "allow").with_resource_condition("k", "==", "r"),
        q.AbacPolicy("e", "allow").with_environment_condition("k", "==", "e"),
    ])
    assert ev.evaluate({}, {}, "x", {"k": "e"})["matched_policy_id"] == "e"
    assert ev.evaluate({}, {"k": "r"}, "x", {})["matched_policy_id"] == "r"
    assert ev.evaluate({"k": "s"}, {}, "x", {})["matched_policy_id"] == "s"
    assert ev.evaluate({"k": "e"}, {"k": "s"}, "x", {"k": "r"}) == DEFAULT_DENY


# (spellings, condition value, an attribute value that holds, one that does not)
OPERATORS = [
    (["equals", "eq", "=="], 3, 3, 4),
    (["not_equals", "ne", "!="], 3, 4, 3),
    (["contains"], "ell", "hello", "world"),
    (["not_contains"], "ell", "world", "hello"),
    (["starts_with"], "he", "hello", "oh"),
    (["ends_with"], "lo", "hello", "loh"),
    (["greater_than", "gt", ">"], 3, 4, 3),
    (["greater_than_or_equal", "gte", ">="], 3, 3, 2),
    (["less_than", "lt", "<"], 3, 2, 3),
    (["less_than_or_equal", "lte", "<="], 3, 3, 4),
    (["in", "in_list"], ["a", "b"], "a", "c"),
    (["not_in", "not_in_list"], ["a", "b"], "c", "a"),
    (["regex", "regex_match"], "^h.*o$", "hello", "help"),
    (["between"], [1, 5], 5, 6),
    (["is_null"], None, None, 1),
    (["is_not_null"], None, 1, None),
]


@pytest.mark.parametrize("spellings, value, holds, fails", OPERATORS)
def test_every_spelling_of_an_operator_is_that_operator(spellings, value, holds, fails):
    for spelling in spellings:
        p = q.AbacPolicy("p", "allow").with_action("read").with_subject_condition("x", spelling, value)
        assert decide(p, {"x": holds})["allowed"] is True, spelling
        assert decide(p, {"x": fails})["allowed"] is False, spelling


def test_an_absent_attribute_satisfies_only_is_null():
    for spellings, value, _, _ in OPERATORS:
        p = q.AbacPolicy("p", "allow").with_subject_condition("x", spellings[0], value)
        assert decide(p, {}, "any")["allowed"] is (spellings[0] == "is_null")


@pytest.mark.parametrize("text", ["GTE", "Equals", "neq", "ge", "le", "", "in_List", " eq"])
def test_unknown_operators(text):
    with pytest.raises(ValueError) as e:
        q.AbacPolicy("p", "allow").with_subject_condition("x", text, object())
    # The operator is read before the value.
    assert str(e.value) == f'unknown ABAC operator: "{text}"'


def test_condition_values():
    base = q.AbacPolicy("p", "allow")
    nested = base.with_subject_condition("x", "==", {"a": [1, {"b": None}]})
    assert nested.is_constrained()
    for bad, name in (((1, 2), "tuple"), ({1}, "set"), (object(), "object")):
        with pytest.raises(TypeError, match=f"^cannot convert Python type '{name}' to Quorvel Value$"):
            base.with_subject_condition("x", "in", bad)
    with pytest.raises(OverflowError):
        base.with_subject_condition("x", "==", 2 ** 63)
    with pytest.raises(TypeError) as e:
        base.with_resource_condition(1, "==", 1)
    assert e.value.__notes__ == ["while processing 'attribute'"]


def test_hostile_patterns_are_non_matches_or_quick_answers():
    nested = q.AbacPolicy("p", "allow").with_subject_condition("name", "regex", "(a+)+$")
    assert decide(nested, {"name": "a" * 50_000 + "!"}, "any") == DEFAULT_DENY
    assert decide(nested, {"name": "aaa"}, "any")["allowed"]
    broken = q.AbacPolicy("p", "allow").with_subject_condition("name", "regex", "(")
    assert decide(broken, {"name": "("}, "any") == DEFAULT_DENY
    huge = q.AbacPolicy("p", "allow").with_subject_condition("name", "regex", "a{1000}{1000}")
    assert decide(huge, {"name": "a"}, "any") == DEFAULT_DENY


def test_distinct_patterns_leave_the_cache_at_its_bound():
    policies = [q.AbacPolicy(f"p{i}", "allow").with_subject_condition("name", "regex", f"^x{i}$")
                for i in range(100_000)]
    assert q.AbacEvaluator(policies).evaluate({"name": "nothing"}, {}, "read", {}) == DEFAULT_DENY
    assert q._abac_regex_cache_size() == 1024


def test_an_empty_evaluator_and_its_strategy():
    ev = q.AbacEvaluator([])
    assert repr(ev) == "AbacEvaluator(policies=0)" and ev.policy_count() == 0
    assert ev.unconstrained_policy_ids() == []
    assert ev.evaluate({}, {}, "read", {}) == DEFAULT_DENY
    assert repr(q.AbacEvaluator([], "deny_override")) == "AbacEvaluator(policies=0)"
    assert repr(q.AbacEvaluator(policies=[], strategy="first_applicable")) == "AbacEvaluator(policies=0)"
    for strategy in ("", "DENY_OVERRIDE", "first applicable"):
        with pytest.raises(ValueError) as e:
            q.AbacEvaluator([], strategy)
        assert str(e.value) == f"strategy must be 'first_applicable' or 'deny_override', got \"{strategy}\""
    with pytest.raises(TypeError) as e:
        q.AbacEvaluator([], None)
    assert e.value.__notes__ == ["while processing 'strategy'"]
    # The policies are read before the strategy.
    with pytest.raises(TypeError):
        q.AbacEvaluator("p", "bad")


def test_strategies_and_their_reasons():
    allow = q.AbacPolicy("a", "allow").with_action("read")
    deny = q.AbacPolicy("d", "deny").with_action("*")
    first = q.AbacEvaluator([allow, deny])
    assert first.evaluate({}, {}, "read", {}) == {
        "allowed": True, "matched_policy_id": "a", "reason": "policy 'a' matched with effect Allow"}
    assert first.evaluate({}, {}, "write", {}) == {
        "allowed": False, "matched_policy_id": "d", "reason": "policy 'd' matched with effect Deny"}
    assert list(first.evaluate({}, {}, "read", {})) == ["allowed", "matched_policy_id", "reason"]
    override = q.AbacEvaluator([allow, deny], strategy="deny_override")
    assert override.evaluate({}, {}, "read", {}) == {
        "allowed": False, "matched_policy_id": "d", "reason": "deny override: policy 'd' denied access"}
    only_allow = q.AbacEvaluator([allow, q.AbacPolicy("b", "allow").with_action("read")], "deny_override")
    assert only_allow.evaluate({}, {}, "read", {}) == {
        "allowed": True, "matched_policy_id": "a", "reason": "allowed: no deny policies matched"}


def test_added_policies_are_copies_at_the_end_and_unconstrained_ones_never_fire():
    base = q.AbacPolicy("p", "deny")
    ev = q.AbacEvaluator([base.with_action("write")])
    assert ev.add_policy(base.with_action("read")) is None
    ev.add_policy(q.AbacPolicy("empty", "allow"))
    ev.add_policy(q.AbacPolicy("p", "allow").with_action("read"))
    assert ev.policy_count() == 4 and repr(ev) == "AbacEvaluator(policies=4)"
    assert ev.unconstrained_policy_ids() == ["empty"]
    # Of two policies sharing an id the earlier is tried first.
    assert ev.evaluate({}, {}, "read", {}) == {
        "allowed": False, "matched_policy_id": "p", "reason": "policy 'p' matched with effect Deny"}
    assert ev.evaluate({}, {}, "other", {}) == DEFAULT_DENY
    with pytest.raises(TypeError) as e:
        ev.add_policy(q.Permission("r", "a"))
    assert e.value.__notes__ == ["while processing 'policy'"] and ev.policy_count() == 4


@pytest.mark.parametrize("args, note, message", [
    (([], [], "read", {}), "subject", "'list' object is not an instance of 'dict'"),
    (({}, None, "read", {}), "resource", "'None' is not an instance of 'dict'"),
    (({}, {}, 5, {}), "action", "'int' object is not an instance of 'str'"),
    (({}, {}, "read", "env"), "environment", "'str' object is not an instance of 'dict'"),
])
def test_evaluate_argument_errors_in_order(args, note, message):
    with pytest.raises(TypeError) as e:
        q.AbacEvaluator([]).evaluate(*args)
    assert str(e.value) == message and e.value.__notes__ == [f"while processing '{note}'"]


def test_evaluate_conversion_errors():
    ev = q.AbacEvaluator([])
    with pytest.raises(TypeError, match="^dict keys must be strings$"):
        ev.evaluate({1: 2}, {}, "read", {})
    with pytest.raises(TypeError, match="^cannot convert Python type 'object' to Quorvel Value$"):
        ev.evaluate({}, {}, "read", {"k": object()})
