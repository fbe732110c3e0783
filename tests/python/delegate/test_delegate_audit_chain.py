"""DelegateChainId, DelegateAuditChain and DelegateLifecycle from Python:
the chain identity's tier and major rules, the audit chain's records and
verdicts, and the lifecycle's one linear road through the shared chain."""

import json
import re

import pytest

from quorvel import _quorvel as q


def state(name):
    return q.DelegateLifecycleState.from_json(json.dumps(name))


def new_chain(spec="1.0"):
    return q.DelegateAuditChain(q.DelegateChainId(spec))


def content_of(record):
    return json.loads(record.to_json())["entry"]["content"]


CIRCULAR = []
CIRCULAR.append(CIRCULAR)

ROAD = ["Proposed", "Instantiated", "PostureGraded", "Active", "Retired", "Archived"]

# --------------------------------------------------------------------------
# DelegateChainId


@pytest.mark.parametrize("tier,printed", [
    (None, "on-prem"),  # omitted: the default "on_prem"
    ("on_prem", "on-prem"), ("ON-PREM", "on-prem"), ("onprem", "on-prem"), ("OnPrem", "on-prem"),
    ("cloud", "cloud"), ("CLOUD", "cloud"),
    ("Edge-1", "Edge-1"), ("Hybrid", "Hybrid"), ("", ""), ("on prem", "on prem"), ("cl\u00f6ud", "cl\u00f6ud"),
])
def test_tier_matching_and_repr(tier, printed):
    cid = q.DelegateChainId("1.0") if tier is None else q.DelegateChainId("1.0", tier)
    assert repr(cid) == f'DelegateChainId(spec_version="1.0", tier="{printed}")'


def test_repr_quotes_texts_as_debug_strings():
    cid = q.DelegateChainId('a"b\\c\n\t', tier="x\u0007")
    assert repr(cid) == 'DelegateChainId(spec_version="a\\"b\\\\c\\n\\t", tier="x\\u{7}")'
    assert repr(q.DelegateAuditChain(cid)) == 'DelegateAuditChain(spec_version="a\\"b\\\\c\\n\\t", tier="x\\u{7}")'


@pytest.mark.parametrize("spec,major", [
    ("delegate-spec-1.0", "delegate-spec-1"), ("1.4.2", "1"), ("1.0", "1"), ("3", "3"), ("", ""), (".5", ""),
    ("01.2", "01"),
])
def test_major_is_the_text_before_the_first_dot(spec, major):
    cid = q.DelegateChainId(spec)
    assert cid.major() == major
    assert cid.spec_version() == spec


@pytest.mark.parametrize("spec,target,reroot", [
    ("1.2.3", "2.0", True), ("1.2.3", "1", False), ("1.2.3", "1.9", False),
    ("delegate-spec-1.0", "delegate-spec-1.7", False), ("delegate-spec-1.0", "delegate-spec-2.0", True),
    # Majors are texts, never numbers.
    ("1.0", "01.0", True), ("2.5", "2", False), ("", "", False), ("", ".1", False),
])
def test_requires_reroot_compares_majors_as_text(spec, target, reroot):
    assert q.DelegateChainId(spec).requires_reroot(target) is reroot
    assert q.DelegateChainId(spec).requires_reroot(target_spec_version=target) is reroot


@pytest.mark.parametrize("call,param", [
    (lambda: q.DelegateChainId(1), "spec_version"),
    (lambda: q.DelegateChainId("1.0", None), "tier"),
    (lambda: q.DelegateChainId("1.0", tier=3), "tier"),
    (lambda: q.DelegateChainId("1.0").requires_reroot(2), "target_spec_version"),
    (lambda: q.DelegateAuditChain("1.0"), "chain_id"),
    (lambda: q.DelegateLifecycle(q.DelegateChainId("1.0")), "audit"),
    (lambda: q.DelegateLifecycle(new_chain()).transition("Instantiated"), "to"),
])
def test_wrong_argument_types_name_the_argument(call, param):
    with pytest.raises(TypeError) as err:
        call()
    assert f"while processing '{param}'" in (getattr(err.value, "__notes__", None) or [])


@pytest.mark.parametrize("call", [
    lambda: q.DelegateChainId(),
    lambda: q.DelegateChainId("1", "cloud", "x"),
    lambda: q.DelegateChainId("1", flavour="x"),
    lambda: new_chain().record(),
    lambda: new_chain().head_sequence(1),
    lambda: q.DelegateLifecycle(new_chain()).transition(),
])
def test_call_shape_errors_are_type_errors(call):
    with pytest.raises(TypeError):
        call()


def test_docstrings_and_signatures():
    assert q.DelegateChainId.__text_signature__ == '(spec_version, tier="on_prem")'
    assert q.DelegateChainId.__doc__.startswith("The identity of one append-only audit chain: `(spec_version, tier)`.")
    assert "compared as text" in q.DelegateChainId.__doc__
    assert q.DelegateAuditChain.__text_signature__ == "(chain_id)"
    assert q.DelegateAuditChain.__doc__.startswith("The M4 append-only hash-chained audit engine (the audit-append "
                                                   "factor).")
    assert "in memory" in q.DelegateAuditChain.__doc__
    assert q.DelegateLifecycle.__text_signature__ == "(audit)"
    assert q.DelegateLifecycle.__doc__.startswith("The guarded Delegate lifecycle state machine (D3 — single linear "
                                                  "chain).")
    assert q.DelegateAuditChain.record.__text_signature__ == "($self, content)"
    assert q.DelegateChainId.requires_reroot.__text_signature__ == "($self, target_spec_version)"
    assert q.DelegateLifecycle.transition.__text_signature__ == "($self, to)"
    for cls in (q.DelegateChainId, q.DelegateAuditChain, q.DelegateLifecycle):
        assert cls.__module__ == "builtins"
        with pytest.raises(TypeError):
            type("Sub", (cls,), {})


# --------------------------------------------------------------------------
# DelegateAuditChain


def test_a_new_chain_has_no_head_and_an_undetermined_verdict():
    chain = new_chain()
    assert chain.head_sequence() is None
    verdict = chain.verify_integrity()
    assert verdict.status == "not_determined" and verdict.entries_checked is None
    assert not verdict and verdict.is_not_determined and not verdict.is_verified


def test_records_count_up_from_zero_and_verify():
    chain = new_chain()
    first = chain.record({"n": 0})
    assert chain.head_sequence() == 0
    verdict = chain.verify_integrity()
    assert verdict and verdict.status == "verified" and verdict.entries_checked == 1
    second = chain.record(content={"n": 1})
    one, two = json.loads(first.to_json())["entry"], json.loads(second.to_json())["entry"]
    assert (one["sequence"], two["sequence"]) == (0, 1)
    assert one["prev_entry_hash"] is None and two["prev_entry_hash"] == one["entry_hash"]
    assert chain.head_sequence() == 1 and chain.verify_integrity().entries_checked == 2


@pytest.mark.parametrize("given,stored", [
    ({"b": 1, "a": 2}, {"a": 2, "b": 1}),
    ((1, 2), [1, 2]),
    ({1: "x", None: "y", 2.5: "z", False: "w"}, {"1": "x", "null": "y", "2.5": "z", "false": "w"}),
    (None, None),
    ("t\u00e9xt", "t\u00e9xt"),
    (2**64 - 1, 2**64 - 1),
    (-2**63, -2**63),
    (1.5, 1.5),
    ([{"z": [True, False]}, {}], [{"z": [True, False]}, {}]),
])
def test_content_is_stored_as_json_dumps_writes_it(given, stored):
    record = new_chain().record(given)
    assert content_of(record) == {"Evidence": stored}


def test_object_keys_are_stored_in_byte_order():
    record = new_chain().record({"b": 1, "a": 2})
    assert '"content":{"Evidence":{"a":2,"b":1}}' in record.to_json()


class ViaText(dict):
    """A dict subclass: its content is taken through json.dumps and the reader."""


# Plain JSON objects are taken straight from the objects, anything else
# through json.dumps; a value read both ways is stored alike.
BOTH_ROADS = [
    0, -1, 2**63, 2**64 - 1, -2**63, 1.0, 0.1, -0.0, 1e-7, 1e16, 5e-324, True, None,
    "", "\x00\x1f\u2028", "\U0001F600", [], {}, [1, [2.5, {"k": [None]}]], {"b": {"a": "c"}},
    (1, 2), {1: "x"}, ViaText(k=1),
]


@pytest.mark.parametrize("value", BOTH_ROADS, ids=lambda v: f"{type(v).__name__}-{v!r}"[:40])
def test_content_reads_alike_on_both_roads(value):
    plain = content_of(new_chain().record({"v": value}))
    text = content_of(new_chain().record(ViaText(v=value)))
    assert plain == text == {"Evidence": {"v": json.loads(json.dumps(value))}}
    stored = plain["Evidence"]["v"]
    if isinstance(value, float):
        assert type(stored) is float and repr(stored) == repr(value)


@pytest.mark.parametrize("value,error,message", [
    (float("nan"), "DelegateError", "value is not JSON-serializable: "),
    ({"k": "\ud800"}, "DelegateError", "value is not JSON-serializable: "),
    (float("inf"), "DelegateError", "value is not JSON-serializable: "),
    ({"x": [float("-inf")]}, "DelegateError", "value is not JSON-serializable: "),
    # An integer past 64 bits is refused rather than stored as a rounded float.
    (2**64, "DelegateError", "value is not JSON-serializable: number out of range"),
    (-2**63 - 1, "DelegateError", "value is not JSON-serializable: number out of range"),
    ({"deep": [1, 10**30]}, "DelegateError", "value is not JSON-serializable: number out of range"),
    (object(), "TypeError", "Object of type object is not JSON serializable"),
    ({"k": {1, 2}}, "TypeError", "Object of type set is not JSON serializable"),
    ({(1, 2): "tuple key"}, "TypeError", "keys must be str, int, float, bool or None"),
    (CIRCULAR, "ValueError", "Circular reference detected"),
])
def test_refused_content_leaves_the_chain_unchanged(value, error, message):
    chain = new_chain()
    chain.record("before")
    cls = {"TypeError": TypeError, "ValueError": ValueError}.get(error) or getattr(q, error)
    with pytest.raises(cls) as err:
        chain.record(value)
    assert type(err.value) is cls
    assert str(err.value).startswith(message)
    assert chain.head_sequence() == 0
    assert chain.verify_integrity().entries_checked == 1


def test_the_record_wrapper_reads_back_as_a_record():
    record = new_chain().record({"k": 1})
    again = q.DelegateAuditChainRecord.from_json(record.to_json())
    assert again.to_json() == record.to_json()
    entry = record.to_dict()["entry"]
    assert re.fullmatch(r"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}", entry["entry_id"])
    assert len(entry["entry_hash"]) == 32


def test_chain_id_returns_new_equal_identities():
    cid = q.DelegateChainId("delegate-spec-1.0", "Edge-1")
    chain = q.DelegateAuditChain(cid)
    a, b = chain.chain_id(), chain.chain_id()
    assert a is not b and a is not cid
    assert repr(a) == repr(b) == repr(cid) == 'DelegateChainId(spec_version="delegate-spec-1.0", tier="Edge-1")'
    assert repr(chain) == 'DelegateAuditChain(spec_version="delegate-spec-1.0", tier="Edge-1")'


def test_retention_keeps_the_newest_ten_thousand():
    chain = new_chain()
    for i in range(10_001):
        chain.record(i)
    assert chain.head_sequence() == 10_000
    verdict = chain.verify_integrity()
    assert verdict and verdict.entries_checked == 10_000
    chain.record("one more")
    assert chain.head_sequence() == 10_001 and chain.verify_integrity().entries_checked == 10_000


def test_the_chain_outlives_its_object_through_a_lifecycle():
    life = q.DelegateLifecycle(new_chain())
    record = life.transition(state("Instantiated"))
    assert content_of(record)["Evidence"]["from"] == "Proposed"


# --------------------------------------------------------------------------
# DelegateLifecycle


def test_five_transitions_reach_archived_with_one_entry_each():
    chain = new_chain()
    life = q.DelegateLifecycle(chain)
    assert repr(life) == "DelegateLifecycle(state=Proposed)"
    assert life.state().to_dict() == "Proposed"
    delegate_id = life.delegate_id().to_dict()
    assert re.fullmatch(r"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}", delegate_id)
    for i, (src, dst) in enumerate(zip(ROAD, ROAD[1:])):
        record = life.transition(to=state(dst))
        assert content_of(record) == {"Evidence": {"delegate_id": delegate_id, "event": "delegate.lifecycle.transition",
                                                   "from": src, "to": dst}}
        assert record.to_dict()["entry"]["sequence"] == i
        assert life.state().to_dict() == dst
    assert repr(life) == "DelegateLifecycle(state=Archived)"
    assert chain.head_sequence() == 4 and chain.verify_integrity().entries_checked == 5
    assert life.delegate_id().to_dict() == delegate_id


SUCCESSOR = {"Proposed": "Some(Instantiated)", "Instantiated": "Some(PostureGraded)", "PostureGraded": "Some(Active)",
             "Active": "Some(Retired)", "Retired": "Some(Archived)", "Archived": "None"}


@pytest.mark.parametrize("at,to", [
    ("Proposed", "PostureGraded"), ("Proposed", "Active"), ("Proposed", "Proposed"), ("Active", "Instantiated"),
    ("Retired", "Retired"), ("Archived", "Proposed"), ("Archived", "Archived"), ("Archived", "Retired"),
])
def test_illegal_edges_append_nothing_and_keep_the_state(at, to):
    chain = new_chain()
    life = q.DelegateLifecycle(chain)
    for dst in ROAD[1:ROAD.index(at) + 1]:
        life.transition(state(dst))
    before = chain.head_sequence()
    with pytest.raises(q.DelegateLifecycleError) as err:
        life.transition(state(to))
    assert str(err.value) == (f"illegal Delegate lifecycle transition {at} -> {to}: the D3 chain is strictly linear "
                              f"(no state-skipping, no backward edge); the only legal successor of {at} is "
                              f"{SUCCESSOR[at]}")
    assert chain.head_sequence() == before
    assert life.state().to_dict() == at


def test_lifecycles_and_records_share_one_chain():
    chain = new_chain()
    one, two = q.DelegateLifecycle(chain), q.DelegateLifecycle(chain)
    assert one.delegate_id().to_dict() != two.delegate_id().to_dict()
    one.transition(state("Instantiated"))
    chain.record({"between": True})
    two.transition(state("Instantiated"))
    two.transition(state("PostureGraded"))
    assert chain.head_sequence() == 3
    assert chain.verify_integrity().entries_checked == 4
