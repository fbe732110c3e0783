"""ScopeProjection: allow/deny globs, the conservative subset test, the
list getters and the quoted repr."""
import random

import pytest

from quorvel import _quorvel as q

P = q.ScopeProjection


@pytest.mark.parametrize("allow,deny,key,expected", [
    (["user.*", "config.*"], ["user.password"], "user.name", True),
    (["user.*", "config.*"], ["user.password"], "config.x", True),
    (["user.*", "config.*"], ["user.password"], "user.password", False),
    (["user.*", "config.*"], ["user.password"], "other", False),
    (["user.*"], [], "user.", True),
    (["user.*"], [], "user.a.b", True),
    (["user.*"], [], "User.name", False),
    (["**"], [], "", True),
    ([], [], "anything", False),
    (["a.{b,c}"], [], "a.c", True),
    (["[*]"], [], "*", True),
    (["[!a]x"], [], "ax", False),
    (["\\*"], [], "*", True),
    (["\\*"], [], "a", False),
    (["**"], ["**"], "x", False),
])
def test_permits(allow, deny, key, expected):
    assert P(allow, deny).permits(key) is expected


@pytest.mark.parametrize("allow,deny,message", [
    (["[abc"], None, "invalid glob pattern: [abc"),
    (["ok.*"], ["{a"], "invalid glob pattern: {a"),
    (["[z-a]"], ["{x"], "invalid glob pattern: [z-a]"),  # allow list first
    (["a\\"], None, "invalid glob pattern: a\\"),
    (["{a,{b}}"], None, "invalid glob pattern: {a,{b}}"),
    (["a}"], None, "invalid glob pattern: a}"),
])
def test_invalid_patterns(allow, deny, message):
    with pytest.raises(ValueError) as e:
        P(allow, deny)
    assert str(e.value) == message


@pytest.mark.parametrize("args", [("user.*",), (["a"], "b"), ([1],), (None,)])
def test_pattern_lists_must_be_sequences_of_str(args):
    with pytest.raises(TypeError):
        P(*args)


def test_tuples_and_none_deny_accepted():
    p = P(("a", "b"), None)
    assert p.allow_patterns == ["a", "b"] and p.deny_patterns == []
    assert P(["a"]).deny_patterns == []


@pytest.mark.parametrize("child,parent,expected", [
    ((["user.name"], []), (["user.*"], []), True),
    ((["user.*"], []), (["user.*"], []), True),
    ((["user.*"], []), (["user.name"], []), False),
    ((["**"], []), (["user.*"], []), False),
    ((["*"], []), (["?"], []), False),
    ((["user.*"], []), (["*"], []), False),  # a pattern is never read as a key
    ((["user.*"], ["user.password"]), (["user.*"], []), True),
    ((["user.*"], []), (["user.*"], ["user.password"]), False),
    ((["user.name"], []), (["user.*"], ["user.name"]), False),
    ((["user.*"], ["x", "user.password"]), (["user.*"], ["user.password"]), True),
    (([], []), (["user.*"], ["user.password"]), True),
    (([], []), ([], []), True),
    ((["a"], []), ([], []), False),
    ((["x", "**"], []), (["x"], []), False),
])
def test_is_subset_of(child, parent, expected):
    assert P(*child).is_subset_of(P(*parent)) is expected


@pytest.mark.parametrize("child", [P(["**"]), P(["a.b"], ["c"]), P([])])
def test_everything_is_a_subset_of_unrestricted(child):
    assert child.is_subset_of(q.ScopeProjection.unrestricted()) is True
    assert child.is_subset_of(parent=q.ScopeProjection.unrestricted()) is True


def test_is_subset_of_needs_a_projection():
    with pytest.raises(TypeError):
        P(["a"]).is_subset_of(["a"])


def test_getters_are_new_lists_in_order():
    p = P(["b", "a"], ["d", "c"])
    assert p.allow_patterns == ["b", "a"] and p.deny_patterns == ["d", "c"]
    p.allow_patterns.append("z")
    assert p.allow_patterns == ["b", "a"]


@pytest.mark.parametrize("p,text", [
    (q.ScopeProjection.unrestricted(), 'ScopeProjection(allow=["**"], deny=[])'),
    (P(["a"], ["b"]), 'ScopeProjection(allow=["a"], deny=["b"])'),
    (P([r'q"\\', "t\tn\n"], []), r'ScopeProjection(allow=["q\"\\\\", "t\tn\n"], deny=[])'),
    (P(["a", "b"], ["c"]), 'ScopeProjection(allow=["a", "b"], deny=["c"])'),
])
def test_repr(p, text):
    assert repr(p) == text


def test_seeded_patterns_compile_or_raise_value_error():
    rng = random.Random(272)
    alphabet = "ab.*?[]{},\\!^-/"
    for _ in range(10_000):
        pattern = "".join(rng.choice(alphabet) for _ in range(rng.randint(0, 12)))
        try:
            p = P([pattern], [pattern[::-1]])
        except ValueError as e:
            assert str(e).startswith("invalid glob pattern: ")
            continue
        for key in ("", "a", "a.b", "ab/ba", "*"):
            assert isinstance(p.permits(key), bool)


@pytest.mark.parametrize("pattern", ["*a" * 20 + "b", "{x,*a}" * 20 + "b"])
def test_hostile_pattern_does_not_backtrack(pattern):
    p = P([pattern])
    # A backtracking matcher would not come back from this key within the
    # run (about 10,000^20 ways to place the stars); a linear one answers.
    key = "a" * 10_000
    assert p.permits(key) is False
    assert p.permits(key + "b") is True
