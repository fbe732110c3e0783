"""ContextScope and MergeResult: the chain of parent copies, the write
projection, merging back, the error texts and a seeded model check."""
import random
import re
import uuid

import pytest

from quorvel import _quorvel as q

P = q.ScopeProjection
UUID = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$")


def owner():
    return str(uuid.uuid4())


@pytest.fixture
def family():
    root = q.ContextScope.root(owner())
    root.set("user.name", "Alice")
    root.set("config.x", 1)
    child = root.create_child(owner(), P(["user.*"]))
    return root, child


def test_no_constructor():
    with pytest.raises(TypeError):
        q.ContextScope()
    with pytest.raises(TypeError):
        q.MergeResult()


@pytest.mark.parametrize("text", ["not-a-uuid", "", "1234"])
def test_root_rejects_bad_owner(text):
    with pytest.raises(ValueError, match=r"^invalid UUID: "):
        q.ContextScope.root(text)


@pytest.mark.parametrize("form", [str.upper, lambda u: u.replace("-", ""), lambda u: "{" + u + "}"])
def test_owner_id_normalised_and_scope_ids_fresh(form):
    u = str(uuid.uuid4())
    a, b = q.ContextScope.root(form(u)), q.ContextScope.root(u)
    assert a.owner_id == u
    assert UUID.match(a.scope_id) and a.scope_id != b.scope_id
    assert repr(a) == f"ContextScope(id={a.scope_id}, keys=0)"


def test_root_set_get_remove():
    s = q.ContextScope.root(owner())
    s.set("user.name", "Alice")
    assert s.get("user.name") == "Alice" and s.get("never") is None
    assert s.remove("user.name") is True and s.remove("user.name") is False


@pytest.mark.parametrize("value", [None, True, 3, 2.5, "s", [1, [2]], {"b": 1, "a": {"c": None}}])
def test_values_round_trip(value):
    s = q.ContextScope.root(owner())
    s.set("k", value)
    assert s.get("k") == value and s.snapshot() == {"k": value}


def test_value_conversion_errors_raise_as_is():
    s = q.ContextScope.root(owner())
    with pytest.raises(TypeError):
        s.set("k", {1: "x"})
    assert s.get("k") is None
    s.set("t", (1, 2))  # anything else is its repr
    assert s.get("t") == "(1, 2)"


def test_child_sees_parent_copy_only(family):
    root, child = family
    assert child.get("user.name") == "Alice"
    assert child.get("config.x") is None  # outside the read projection
    root.set("user.late", "x")
    assert child.get("user.late") is None  # the copy predates it
    with pytest.raises(ValueError) as e:
        child.set("other", 1)
    assert str(e.value) == "write projection denied key: other"
    child.set("user.name", "Bob")
    assert root.get("user.name") == "Alice" and child.get("user.name") == "Bob"


def test_grandchild_projections(family):
    _, child = family
    with pytest.raises(ValueError) as e:
        child.create_child(owner(), P(["config.*"]))
    assert str(e.value) == "projection not subset of parent"
    g = child.create_child(owner(), P(["user.name"]), P(["**"]))  # the write projection is not examined
    assert g.get("user.name") == "Alice"
    g.set("config.y", 1)  # written, yet unreadable by its own read projection
    assert g.get("config.y") is None


def test_remove_only_local(family):
    _, child = family
    child.set("user.name", "Bob")
    assert child.remove("user.name") is True and child.get("user.name") == "Alice"
    assert child.remove("user.name") is False and child.get("user.name") == "Alice"


def test_merge_without_and_with_conflict(family):
    root, child = family
    child.set("user.name", "Bob")
    r = root.merge_child_results(child)
    assert (r.merged_keys, r.skipped_keys, r.conflict_count) == (["user.name"], [], 0)
    assert root.get("user.name") == "Bob"
    c2 = root.create_child(owner(), P(["user.*"]))
    root.set("user.name", "Carol")
    c2.set("user.name", "Dan")
    r = root.merge_child_results(c2)
    assert r.conflict_count == 1 and root.get("user.name") == "Dan"
    assert repr(r) == "MergeResult(merged=1, skipped=0, conflicts=1)"


def test_merge_twice_copies_again():
    root = q.ContextScope.root(owner())
    child = root.create_child(owner(), P(["**"]), P(["a.*"]))
    child.set("a.x", 1)
    r = root.merge_child_results(child)
    assert r.merged_keys == ["a.x"] and r.skipped_keys == []
    # copied again; the parent's copy is newer than the child, so it counts as a conflict
    assert repr(root.merge_child_results(child)) == "MergeResult(merged=1, skipped=0, conflicts=1)"


def test_merge_errors(family):
    root, child = family
    g = child.create_child(owner(), P(["user.name"]))
    with pytest.raises(ValueError) as e:
        root.merge_child_results(g)
    assert str(e.value) == f"scope is not a child: expected parent {root.scope_id}, got Some({child.scope_id})"
    other = q.ContextScope.root(owner())
    with pytest.raises(ValueError) as e:
        root.merge_child_results(other)
    assert str(e.value) == f"scope is not a child: expected parent {root.scope_id}, got None"
    with pytest.raises(RuntimeError, match="Already mutably borrowed"):
        root.merge_child_results(root)
    with pytest.raises(TypeError):
        root.merge_child_results("x")


def test_create_child_argument_errors(family):
    root, _ = family
    with pytest.raises(TypeError):
        root.create_child(owner(), ["user.*"])
    with pytest.raises(TypeError):
        root.create_child(owner(), P(["a"]), "b")
    with pytest.raises(TypeError):  # types before the UUID
        root.create_child("bad", ["user.*"])
    with pytest.raises(ValueError, match="^invalid UUID: "):
        root.create_child("bad", P(["a"]))


def test_visible_keys_sorted_once(family):
    root, child = family
    child.set("user.name", "Bob")
    child.set("user.a", 1)
    assert child.visible_keys() == ["user.a", "user.name"]
    assert root.visible_keys() == ["config.x", "user.name"]
    assert repr(child) == f"ContextScope(id={child.scope_id}, keys=2)"
    assert child.snapshot() == {"user.a": 1, "user.name": "Bob"}


class Model:
    """The scope rules over plain dicts; `allow` is a set of literal keys."""

    def __init__(self, allow, parent=None):
        self.allow = allow
        self.parent = parent
        self.depth = 0 if parent is None else parent.depth + 1
        self.own = {}
        self.chain = [] if parent is None else [dict(parent.own)] + parent.chain

    def get(self, k):
        if k not in self.allow:
            return None
        for level in [self.own] + self.chain:
            if k in level:
                return level[k]
        return None


def test_seeded_sequences_agree_with_a_dict_model():
    rng = random.Random(94)
    keys = ["a", "a.b", "a.b.c", "a.b.c.d", "a.b.c.d.e", "x", "a.x", "a.b.x"]
    for _ in range(40):
        scopes = [(q.ContextScope.root(owner()), Model(set(keys)))]
        for _ in range(150):
            s, m = rng.choice(scopes)
            op = rng.random()
            k = rng.choice(keys)
            if op < 0.4:
                v = rng.randint(0, 99)
                if k in m.allow:
                    s.set(k, v)
                    m.own[k] = v
                else:
                    with pytest.raises(ValueError, match="^write projection denied key: "):
                        s.set(k, v)
            elif op < 0.55:
                assert s.remove(k) is (m.own.pop(k, None) is not None)
            elif op < 0.75 and m.depth < 4:
                allow = sorted(rng.sample(sorted(m.allow), max(1, len(m.allow) - 1)))
                c = s.create_child(owner(), P(allow))
                scopes.append((c, Model(set(allow), m)))
            elif op < 0.9 and m.parent is not None:
                ps = next(ps for ps, pm in scopes if pm is m.parent)
                r = ps.merge_child_results(s)
                assert sorted(r.merged_keys) == sorted(m.own)
                m.parent.own.update(m.own)
            elif m.parent is not None and m.parent.parent is not None:
                gs = next(gs for gs, gm in scopes if gm is m.parent.parent)
                with pytest.raises(ValueError, match="^scope is not a child: "):
                    gs.merge_child_results(s)
            for kk in keys:
                assert s.get(kk) == m.get(kk), (kk, m.depth)
            assert s.visible_keys() == sorted({kk for kk in keys if m.get(kk) is not None})
