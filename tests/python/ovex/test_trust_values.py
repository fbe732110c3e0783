"""OvexDelegationScope, OvexConstraintDimensions, AlgorithmId equality and the
new chain objects: construction, readers, text forms and refusals."""
import gc
import operator

import pytest

from quorvel import _quorvel as q

SEED = bytes(range(32))


def raised(fn, *args, **kwargs):
    with pytest.raises(Exception) as e:
        fn(*args, **kwargs)
    return e.value


def test_new_chains_are_empty_and_keep_their_key_after_it_is_deleted():
    kp = q.OvexKeyPair.from_seed(SEED)
    tulm, delegations = q.OvexTulmChain(kp), q.OvexDelegationChain(keypair=kp)
    twin = q.OvexTulmChain(keypair=kp)
    assert (repr(tulm), len(tulm)) == ("OvexTulmChain(blocks=0)", 0)
    assert (repr(delegations), len(delegations)) == ("OvexDelegationChain(delegations=0)", 0)
    del kp
    gc.collect()
    for chain in (tulm, twin):
        chain.set_genesis("org")
        chain.sign_genesis()
        chain.issue_trust("a", 1)
        chain.verify()
        assert len(chain) == 1 and repr(chain) == "OvexTulmChain(blocks=1)"


@pytest.mark.parametrize("cls", [q.OvexTulmChain, q.OvexDelegationChain])
def test_a_chain_needs_a_key_pair(cls):
    e = raised(cls)
    assert isinstance(e, TypeError) and "keypair" in str(e)
    e = raised(cls, "not a key")
    assert isinstance(e, TypeError) and "OvexKeyPair" in str(e)
    assert "while processing 'keypair'" in "".join(getattr(e, "__notes__", []))


def test_scope_fields_and_text_forms():
    s = q.OvexDelegationScope("fin")
    assert (s.domain, s.operations, s.max_financial_cents) == ("fin", [], None)
    assert repr(s) == "OvexDelegationScope(domain='fin', ops=[])"
    odd = q.OvexDelegationScope("o'k", ["r", 'w"'])
    assert repr(odd) == "OvexDelegationScope(domain='o'k', ops=[\"r\", \"w\\\"\"])"
    full = q.OvexDelegationScope(domain="", operations=("read", "read", ""), max_financial_cents=0)
    assert (full.domain, full.operations, full.max_financial_cents) == ("", ["read", "read", ""], 0)
    assert repr(full) == "OvexDelegationScope(domain='', ops=[\"read\", \"read\", \"\"])"
    assert q.OvexDelegationScope("d", max_financial_cents=2**64 - 1).max_financial_cents == 2**64 - 1
    ops = s.operations
    ops.append("x")  # a new list every read
    assert s.operations == []


@pytest.mark.parametrize(
    "kwargs, exc",
    [
        ({"operations": "ab"}, TypeError),
        ({"operations": ["a", 1]}, TypeError),
        ({"operations": {"a"}}, TypeError),
        ({"max_financial_cents": -1}, OverflowError),
        ({"max_financial_cents": 2**64}, OverflowError),
        ({"max_financial_cents": 1.5}, TypeError),
    ],
)
def test_scope_refusals(kwargs, exc):
    e = raised(q.OvexDelegationScope, "fin", **kwargs)
    assert type(e) is exc
    name = next(iter(kwargs))
    assert f"while processing '{name}'" in "".join(getattr(e, "__notes__", []))


def test_scope_domain_is_required_text():
    assert isinstance(raised(q.OvexDelegationScope), TypeError)
    assert isinstance(raised(q.OvexDelegationScope, 7), TypeError)


S = q.OvexDelegationScope


@pytest.mark.parametrize(
    "child, parent, expected",
    [
        (S("fin", max_financial_cents=500), S("fin", max_financial_cents=500), True),
        (S("fin", max_financial_cents=501), S("fin", max_financial_cents=500), False),
        (S("fin"), S("fin", max_financial_cents=500), False),
        (S("fin", max_financial_cents=500), S("fin"), True),
        (S("fin"), S("fin"), True),
        (S("Fin"), S("fin"), False),
        (S("fin.sub"), S("fin"), False),
        (S("fin", ["read"]), S("fin"), False),
        (S("fin"), S("fin", ["read", "write"]), True),
        (S("fin", ["read", "read"]), S("fin", ["write", "read"]), True),
        (S("fin", ["read", "delete"]), S("fin", ["read", "write"]), False),
    ],
)
def test_is_subset_of(child, parent, expected):
    assert child.is_subset_of(parent) is expected
    assert child.is_subset_of(parent=parent) is expected


def test_is_subset_of_needs_a_scope():
    e = raised(S("fin").is_subset_of, "fin")
    assert isinstance(e, TypeError) and "while processing 'parent'" in "".join(e.__notes__)


DIM_FIELDS = ("allow_network", "allow_filesystem", "allow_code_execution", "allow_state_mutation",
              "allow_delegation", "max_context_tokens", "reasoning_required")


@pytest.mark.parametrize(
    "level, values",
    [
        (0, (False, False, False, False, False, 0, False)),
        (1, (False, False, False, False, False, 4096, False)),
        (2, (True, False, False, True, False, 16384, False)),
        (3, (True, True, False, True, True, 65536, False)),
        (4, (True, True, True, True, True, 131072, False)),
    ],
)
def test_dimensions_for_each_level(level, values):
    d = q.OvexConstraintDimensions.for_level(level)
    assert tuple(getattr(d, f) for f in DIM_FIELDS) == values
    assert all(type(getattr(d, f)) is bool for f in DIM_FIELDS if f != "max_context_tokens")
    words = ["true" if v else "false" for v in values[:5]]
    assert repr(d) == (f"OvexConstraintDimensions(network={words[0]}, fs={words[1]}, code={words[2]}, "
                       f"state={words[3]}, delegation={words[4]}, tokens={values[5]})")


def test_dimensions_level_zero_text_and_refusals():
    assert repr(q.OvexConstraintDimensions.for_level(level=0)) == (
        "OvexConstraintDimensions(network=false, fs=false, code=false, state=false, delegation=false, tokens=0)")
    e = raised(q.OvexConstraintDimensions.for_level, 5)
    assert type(e) is ValueError and str(e) == "trust level must be 0-4, got 5"
    for bad in (-1, 256, 2**70):
        e = raised(q.OvexConstraintDimensions.for_level, bad)
        assert type(e) is OverflowError and "while processing 'level'" in "".join(e.__notes__)
    assert type(raised(q.OvexConstraintDimensions.for_level, "2")) is TypeError
    assert type(raised(q.OvexConstraintDimensions)) is TypeError  # no constructor
    d = q.OvexConstraintDimensions.for_level(4)
    with pytest.raises(AttributeError):
        d.allow_network = False
    assert not hasattr(d, "allowed_tools")


def test_algorithm_id_equality():
    a, b = q.AlgorithmId(), q.AlgorithmId("ovex-v1")
    assert a == b and not (a != b) and a == a
    assert (a == "ovex-v1") is False and (a != "ovex-v1") is True
    assert a.__eq__("ovex-v1") is NotImplemented
    for op in (operator.lt, operator.le, operator.gt, operator.ge):
        with pytest.raises(TypeError):
            op(a, b)
    with pytest.raises(TypeError):
        hash(a)
