"""The delegation module functions: the lifecycle chain, compiling an
organisation, the fail-closed access check and the effective envelope of a
role chain (the genesis pair lives in test_delegate_genesis_keys.py)."""

import json

import pytest

import delegate_spine_data as spine
from delegate_access_data import ACME, HEAD_ADDR, clearance, compiled_acme, item, posture, state
from delegate_governance_data import OTHER_ADDR, ROLE_ENVELOPE, TASK_ENVELOPE

from quorvel import _quorvel as q

STATES = ["Proposed", "Instantiated", "PostureGraded", "Active", "Retired", "Archived"]


def test_signatures_and_docstrings():
    signatures = {
        "delegate_legal_next": "(state)",
        "delegate_is_legal_transition": "(from, to)",
        "delegate_compile_org": "(definition)",
        "delegate_check_virn_access": "(role_id, knowledge_item, posture, compiled_org, clearances, ksps, bridges)",
        "delegate_effective_multi_role_envelope": "(roles, task=None)",
        "delegate_verify_genesis": "(genesis, chain_owner)",
        "delegate_rooted_genesis": '(chain_owner, spec_version="delegate-spec-1.0")',
    }
    for name, signature in signatures.items():
        fn = getattr(q, name)
        assert fn.__text_signature__ == signature, name
        assert fn.__doc__ and len(fn.__doc__) > 40, name
    assert "tighter constraint wins" in q.delegate_effective_multi_role_envelope.__doc__
    assert "mislabelled dict" in q.delegate_check_virn_access.__doc__


# --- the lifecycle chain -------------------------------------------------------


def test_legal_next_walks_the_chain_and_stops_at_archived():
    for i, name in enumerate(STATES):
        given = state(name)
        following = q.delegate_legal_next(given)
        if i + 1 < len(STATES):
            assert isinstance(following, q.DelegateLifecycleState) and following is not given
            assert following.to_dict() == STATES[i + 1]
        else:
            assert following is None
    assert q.delegate_legal_next(state=state("Retired")).to_json() == '"Archived"'


def test_only_the_single_forward_edge_is_legal():
    for i, a in enumerate(STATES):
        for j, b in enumerate(STATES):
            assert q.delegate_is_legal_transition(state(a), state(b)) is (j == i + 1), (a, b)
    # `from` is a keyword of Python, yet a valid parameter name.
    assert q.delegate_is_legal_transition(**{"from": state("Active"), "to": state("Retired")}) is True
    assert q.delegate_is_legal_transition(state("Proposed"), state("PostureGraded")) is False


@pytest.mark.parametrize("call, param", [
    (lambda: q.delegate_legal_next("Proposed"), "state"),
    (lambda: q.delegate_legal_next(q.DelegateRoleLifecycleState.from_dict("Active")), "state"),
    (lambda: q.delegate_is_legal_transition(state("Active"), None), "to"),
    (lambda: q.delegate_is_legal_transition(1, state("Active")), "from"),
])
def test_a_state_of_another_class_is_refused_with_its_note(call, param):
    with pytest.raises(TypeError) as e:
        call()
    assert "is not an instance of 'DelegateLifecycleState'" in str(e.value)
    assert e.value.__notes__ == [f"while processing '{param}'"]


# --- compiling -----------------------------------------------------------------


def test_compile_org_gives_a_new_handle_each_time():
    definition = q.DelegateOrgDefinition.from_dict(ACME)
    first, second = q.delegate_compile_org(definition), q.delegate_compile_org(definition=definition)
    assert first is not second
    assert first.org_id() == "acme"
    assert repr(first) == 'DelegateCompiledOrg(org_id="acme")'
    assert repr(q.delegate_compile_org(q.DelegateOrgDefinition.from_dict(dict(ACME, org_id='a"\n')))) == \
        'DelegateCompiledOrg(org_id="a\\"\\n")'


@pytest.mark.parametrize("definition, why", [
    ({"org_id": "o", "name": "O", "departments": [{"id": "d", "name": "D", "head_role_id": "a",
                                                   "roles": [{"id": "a", "name": "A"}, {"id": "a", "name": "A2"}]}]},
     "duplicate role ID: 'a'"),
    ({"org_id": "o", "name": "O", "departments": [{"id": "d", "name": "D", "head_role_id": "a",
                                                   "roles": [{"id": "a", "name": "A",
                                                              "reports_to_role_id": "ghost"}]}]},
     "dangling reference: role 'a' references non-existent role 'ghost'"),
])
def test_a_definition_that_does_not_compile_raises(definition, why):
    with pytest.raises(q.DelegateError) as e:
        q.delegate_compile_org(q.DelegateOrgDefinition.from_dict(definition))
    assert type(e.value) is q.DelegateError
    assert str(e.value) == "org compilation failed: " + why


def test_compile_org_takes_only_a_definition():
    with pytest.raises(TypeError) as e:
        q.delegate_compile_org(ACME)
    assert str(e.value) == "'dict' object is not an instance of 'DelegateOrgDefinition'"
    assert e.value.__notes__ == ["while processing 'definition'"]


# --- the access check ------------------------------------------------------------


@pytest.fixture(scope="module")
def acme():
    return compiled_acme()


DENIED_AT_2 = "VIRN access denied at step 2: access denied"


@pytest.mark.parametrize("role_id, knowledge, clearances, outcome", [
    ("a", ("public", "other"), {},
     "VIRN access denied at step 0: org mismatch: role org 'acme' != knowledge org 'other'"),
    ("zz", ("confidential",), {}, "VIRN access denied at step 0: role not found in compiled org: 'zz'"),
    ("a", ("public",), {}, (1, "1: public")),
    ("a", ("confidential",), {}, DENIED_AT_2),
    ("a", ("confidential",), {"a": ("a",)}, (3, "3a: same_unit")),
    # Keys match byte for byte: another case is another role.
    ("a", ("confidential",), {"A": ("A",)}, DENIED_AT_2),
    ("a", ("confidential",), {"a": ("a", "restricted")}, DENIED_AT_2),
    # A clearance filed under a key other than its own role_id is absent.
    ("a", ("confidential",), {"a": ("b", "top_secret")}, DENIED_AT_2),
    ("a", ("confidential",), {"b": ("b", "top_secret"), "a": ("b", "top_secret")}, DENIED_AT_2),
    ("c", ("confidential",), {"c": ("c",)}, "VIRN access denied at step 4: no access path found — default deny"),
])
def test_grants_and_denials_of_the_five_step_check(acme, role_id, knowledge, clearances, outcome):
    cleared = {k: clearance(*v) for k, v in clearances.items()}
    call = lambda: q.delegate_check_virn_access(role_id, item(*knowledge), posture(), acme, cleared, [], ())
    if isinstance(outcome, str):
        with pytest.raises(q.DelegateAccessDeniedError) as e:
            call()
        assert type(e.value) is q.DelegateAccessDeniedError and str(e.value) == outcome
    else:
        d = call()
        assert (d.allowed, d.step_reached, d.access_path) == (True, *outcome)


def test_the_posture_caps_the_clearance(acme):
    cleared = {"a": clearance("a")}
    assert q.delegate_check_virn_access("a", item("confidential"), posture(), acme, cleared, [], []).allowed
    with pytest.raises(q.DelegateAccessDeniedError, match="^VIRN access denied at step 2: "):
        q.delegate_check_virn_access("a", item("confidential"), posture("supervised"), acme, cleared, [], [])


def test_a_decision_reads_back(acme):
    d = q.delegate_check_virn_access(role_id="a", knowledge_item=item("confidential"), posture=posture(),
                                     compiled_org=acme, clearances={"a": clearance("a")}, ksps=[], bridges=[])
    assert d.allowed is True and isinstance(d.reason, str) and d.reason
    assert repr(d) == "DelegateAccessDecision(allowed=true, step_reached=3)"
    details = d.audit_details()
    assert details == {"owner_unit": "D1-R1", "role_unit": "D1-R1", "step": "3a: same_unit"}
    assert list(details) == sorted(details)
    assert details is not d.audit_details()
    assert json.loads(d.to_json()) == {"allowed": True, "reason": d.reason, "step_reached": 3,
                                       "access_path": "3a: same_unit", "audit_details": details}
    assert d.to_json().startswith('{"allowed":true,"reason":')
    assert list(json.loads(d.to_json())) == ["allowed", "reason", "step_reached", "access_path", "audit_details"]
    for attribute in ("allowed", "reason", "step_reached", "access_path"):
        with pytest.raises(AttributeError):
            setattr(d, attribute, None)


def test_argument_errors_of_the_access_check(acme):
    good = dict(role_id="a", knowledge_item=item("public"), posture=posture(), compiled_org=acme,
                clearances={}, ksps=[], bridges=[])
    noted = [
        (dict(role_id=1), "role_id", "'int' object is not an instance of 'str'"),
        (dict(knowledge_item=ACME), "knowledge_item", "'dict' object is not an instance of 'DelegateKnowledgeItem'"),
        (dict(posture="delegated"), "posture", "'str' object is not an instance of 'DelegateTrustPostureLevel'"),
        (dict(compiled_org=q.DelegateOrgDefinition.from_dict(ACME)), "compiled_org",
         "'DelegateOrgDefinition' object is not an instance of 'DelegateCompiledOrg'"),
        (dict(clearances=[]), "clearances", "'list' object is not an instance of 'dict'"),
        (dict(clearances=[("a", clearance("a"))]), "clearances", "'list' object is not an instance of 'dict'"),
        (dict(ksps="abc"), "ksps", "Can't extract `str` to `Vec`"),
        (dict(bridges="abc"), "bridges", "Can't extract `str` to `Vec`"),
        (dict(ksps=[clearance("a")]), "ksps",
         "'DelegateRoleClearance' object is not an instance of 'DelegateKnowledgeSharePolicy'"),
        (dict(bridges={1, 2}), "bridges", "'set' object is not an instance of 'Sequence'"),
        # The sequences are converted before the clearances' entries are read.
        (dict(clearances={1: clearance("a")}, ksps="abc"), "ksps", "Can't extract `str` to `Vec`"),
    ]
    for change, param, message in noted:
        with pytest.raises(TypeError) as e:
            q.delegate_check_virn_access(**dict(good, **change))
        assert (str(e.value), getattr(e.value, "__notes__", None)) == (message, [f"while processing '{param}'"])
    # An entry of the dict is the plain conversion error, without the note.
    for clearances, message in [({1: clearance("a")}, "'int' object is not an instance of 'str'"),
                                ({"a": "x"}, "'str' object is not an instance of 'DelegateRoleClearance'")]:
        with pytest.raises(TypeError) as e:
            q.delegate_check_virn_access(**dict(good, clearances=clearances))
        assert str(e.value) == message and not hasattr(e.value, "__notes__")


def test_dict_subclasses_and_tuples_are_taken(acme):
    class Clearances(dict):
        pass

    d = q.delegate_check_virn_access("a", item("confidential"), posture(), acme, Clearances(a=clearance("a")), (),
                                     ())
    assert d.step_reached == 3


# --- the effective envelope -------------------------------------------------------


def role_envelope(cents, addr=HEAD_ADDR, version=1):
    return q.DelegateRoleEnvelope.from_dict(dict(ROLE_ENVELOPE, role_address=addr, envelope=spine.envelope(cents),
                                                 version=version))


def task_envelope(cents):
    return q.DelegateTaskEnvelope.from_dict(dict(TASK_ENVELOPE, envelope=spine.envelope(cents)))


def test_an_empty_chain_is_refused():
    with pytest.raises(q.DelegateEnvelopeError) as e:
        q.delegate_effective_multi_role_envelope([])
    assert str(e.value) == ("effective envelope computation failed: missing ancestor envelope: empty envelope "
                            "chain — cannot compute effective envelope")
    with pytest.raises(q.DelegateEnvelopeError):
        q.delegate_effective_multi_role_envelope((), task=task_envelope(10))


def test_the_chain_intersects_and_the_task_only_tightens():
    chain = [role_envelope(500), role_envelope(200, OTHER_ADDR, 2)]
    snap = q.delegate_effective_multi_role_envelope(chain)
    cap = lambda s: json.loads(s.envelope_to_json())["dimensions"]["financial"]["max_transaction_cents"]
    assert cap(snap) == 200
    assert snap.chain() == ["D1-R1", "D2-R1"]
    assert repr(snap).startswith("DelegateEffectiveEnvelopeSnapshot(chain_len=2, computed_at=\"")
    assert cap(q.delegate_effective_multi_role_envelope(chain, task_envelope(50))) == 50
    # task=None is the same as leaving it out (the id and issue time are the snapshot's own).
    own = ("envelope_id", "issued_at")
    same = lambda s: {k: v for k, v in json.loads(s.envelope_to_json()).items() if k not in own}
    without = q.delegate_effective_multi_role_envelope(chain, None)
    assert same(without) == same(snap) and without.version_hash_hex() == snap.version_hash_hex()
    with pytest.raises(q.DelegateEnvelopeError) as e:
        q.delegate_effective_multi_role_envelope(chain, task=task_envelope(300))
    assert str(e.value).startswith("effective envelope computation failed: monotonic tightening violation: task "
                                   "envelope widens role envelope: ")


def test_a_snapshot_reads_back_in_its_forms():
    snap = q.delegate_effective_multi_role_envelope([role_envelope(500), role_envelope(200, OTHER_ADDR, 2)])
    doc = json.loads(snap.to_json())
    assert list(doc) == ["envelope", "chain", "version_hash", "computed_at"]
    assert doc["envelope"] == json.loads(snap.envelope_to_json())
    assert doc["chain"] == [HEAD_ADDR, OTHER_ADDR]
    assert len(doc["version_hash"]) == 32 and bytes(doc["version_hash"]).hex() == snap.version_hash_hex()
    at = snap.computed_at()
    assert at.endswith("+00:00") and doc["computed_at"] == at[:-len("+00:00")] + "Z"
    assert repr(snap) == f'DelegateEffectiveEnvelopeSnapshot(chain_len={len(snap.chain())}, computed_at="{at}")'
    # The envelope is the text DelegateVirnConstraintEnvelope writes for the same value.
    assert q.DelegateVirnConstraintEnvelope.from_json(snap.envelope_to_json()).to_json() == snap.envelope_to_json()
    assert snap.chain() is not snap.chain()


def test_argument_errors_of_the_envelope():
    for call, param, message in [
        (lambda: q.delegate_effective_multi_role_envelope("abc"), "roles", "Can't extract `str` to `Vec`"),
        (lambda: q.delegate_effective_multi_role_envelope([task_envelope(1)]), "roles",
         "'DelegateTaskEnvelope' object is not an instance of 'DelegateRoleEnvelope'"),
        (lambda: q.delegate_effective_multi_role_envelope([role_envelope(1)], role_envelope(1)), "task",
         "'DelegateRoleEnvelope' object is not an instance of 'DelegateTaskEnvelope'"),
    ]:
        with pytest.raises(TypeError) as e:
            call()
        assert (str(e.value), e.value.__notes__) == (message, [f"while processing '{param}'"])
