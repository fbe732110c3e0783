"""OvexVerdict, OvexHeldBehavior and OvexStrictEnforcer: shared members,
integer equality, the strict decision table and the decision log."""
import operator
import threading

import pytest

from quorvel import _quorvel as q

V, H = q.OvexVerdict, q.OvexHeldBehavior
VERDICTS = [V.AutoApproved, V.Flagged, V.Held, V.Blocked]


@pytest.mark.parametrize(
    "member, name, text, allowed, held, blocked",
    [
        (V.AutoApproved, "AutoApproved", "auto_approved", True, False, False),
        (V.Flagged, "Flagged", "flagged", True, False, False),
        (V.Held, "Held", "held", False, True, False),
        (V.Blocked, "Blocked", "blocked", False, False, True),
    ],
)
def test_verdict_members(member, name, text, allowed, held, blocked):
    number = VERDICTS.index(member)
    assert (str(member), member.as_str(), repr(member)) == (text, text, f"OvexVerdict.{name}")
    assert (member.is_allowed(), member.is_held(), member.is_blocked()) == (allowed, held, blocked)
    assert member.severity() == int(member) == number
    assert V.from_str(text) is member is getattr(V, name)


def test_held_behavior_members():
    for number, (name, text) in enumerate([("Queue", "queue"), ("Notify", "notify"), ("Resumable", "resumable")]):
        member = getattr(H, name)
        assert (str(member), member.as_str(), repr(member), int(member)) == (
            text, text, f"OvexHeldBehavior.{name}", number)
        assert H.from_str(text) is member
        assert H.from_str(s=text) is member


def test_from_str_spellings():
    assert V.from_str("autoapproved") is V.AutoApproved
    assert V.from_str(s="held") is V.Held
    for bad in ["", "Held", " held", "held ", "AUTO_APPROVED", "auto-approved"]:
        with pytest.raises(q.OvexValidationError) as e:
            V.from_str(bad)
        assert str(e.value) == f"unknown verdict name: '{bad}' (expected auto_approved|flagged|held|blocked)"
    for bad in ["QUEUE", " queue", "", "Queue"]:
        with pytest.raises(q.OvexValidationError) as e:
            H.from_str(bad)
        assert str(e.value) == f"unknown held behavior: '{bad}' (expected queue|notify|resumable)"
    for cls in (V, H):
        with pytest.raises(TypeError):
            cls.from_str(2)
        with pytest.raises(TypeError):
            cls()


def test_only_the_named_members_are_class_attributes():
    for cls, names in [(V, ["AutoApproved", "Flagged", "Held", "Blocked"]), (H, ["Queue", "Notify", "Resumable"])]:
        members = [n for n in dir(cls) if isinstance(getattr(cls, n), cls)]
        assert sorted(members) == sorted(names)
        for n in names:
            assert not hasattr(cls, n.upper())


class Index:
    def __init__(self, n):
        self.n = n

    def __index__(self):
        return self.n


class BadIndex:
    def __index__(self):
        raise ValueError("no")


@pytest.mark.parametrize(
    "left, right, equal",
    [
        (V.Held, 2, True),
        (2, V.Held, True),
        (V.Held, 3, False),
        (V.Held, 258, False),
        (V.Held, 2**64 + 2, False),
        (V.Held, -2, False),
        (V.Held, "2", False),
        (V.Held, "held", False),
        (V.Held, 2.0, False),
        (V.Held, Index(2), True),
        (V.Held, BadIndex(), False),
        (V.Flagged, True, True),
        (V.AutoApproved, False, True),
        (V.Held, V.Held, True),
        (V.Held, V.Blocked, False),
        (V.Held, H.Resumable, False),
        (H.Queue, 0, True),
        (H.Resumable, 2, True),
        (H.Notify, V.Flagged, False),
    ],
)
def test_integer_equality(left, right, equal):
    assert (left == right) is equal
    assert (left != right) is (not equal)


def test_no_ordering_and_no_hash():
    for a, b in [(V.Held, V.Blocked), (V.Held, 3), (3, V.Held), (H.Queue, H.Notify)]:
        for op in (operator.lt, operator.le, operator.gt, operator.ge):
            with pytest.raises(TypeError):
                op(a, b)
    for member in VERDICTS + [H.Queue]:
        with pytest.raises(TypeError):
            hash(member)
    with pytest.raises(TypeError):
        {V.Held}


def test_a_big_int_comparison_leaves_no_error_behind():
    assert (V.Held == 2**100) is False
    # A stray pending error would surface at the next call that checks.
    assert V.from_str("held") is V.Held


# ---------------------------------------------------------------------------
# The strict enforcer

STRICT = [
    # input, permits, classify, applied, allowed, held_behavior (default enforcer)
    (V.AutoApproved, True, "allowed", V.AutoApproved, True, None),
    (V.Flagged, False, "blocked", V.Blocked, False, None),
    (V.Held, False, "held", V.Held, False, "queue"),
    (V.Blocked, False, "blocked", V.Blocked, False, None),
]


@pytest.mark.parametrize("verdict, permits, zone, applied, allowed, held", STRICT)
def test_strict_decision_table(verdict, permits, zone, applied, allowed, held):
    e = q.OvexStrictEnforcer()
    assert e.permits(verdict) is permits
    assert e.classify(verdict=verdict) == zone
    assert e.apply(verdict) is applied
    assert e.records() == []
    d = e.enforce(verdict)
    assert list(d) == ["input", "verdict", "allowed", "held_behavior"]
    assert d == {"input": str(verdict), "verdict": str(applied), "allowed": allowed, "held_behavior": held}
    assert e.records() == [d]
    assert e.review_queue() == ([] if allowed else [d])


def test_held_behavior_of_the_enforcer():
    default = q.OvexStrictEnforcer()
    assert default.on_held is H.Queue
    assert repr(default) == "OvexStrictEnforcer(on_held=queue)"
    assert repr(q.OvexStrictEnforcer(on_held=None)) == "OvexStrictEnforcer(on_held=queue)"
    notify = q.OvexStrictEnforcer(H.Notify)
    assert notify.on_held is H.Notify
    assert notify.enforce(V.Held) == {"input": "held", "verdict": "held", "allowed": False,
                                      "held_behavior": "notify"}
    resumable = q.OvexStrictEnforcer(on_held=H.Resumable)
    assert repr(resumable) == "OvexStrictEnforcer(on_held=resumable)"
    # The held behaviour shows only for a Held decision.
    assert resumable.enforce(V.Blocked)["held_behavior"] is None


def test_log_order_and_review_queue():
    e = q.OvexStrictEnforcer()
    e.enforce(V.AutoApproved)
    e.enforce(V.Held)
    e.enforce(V.Flagged)
    assert [r["input"] for r in e.records()] == ["auto_approved", "held", "flagged"]
    assert [r["input"] for r in e.review_queue()] == ["held", "flagged"]
    # Each call builds new dicts: changing one changes nothing recorded.
    e.records()[0]["allowed"] = False
    assert e.records()[0]["allowed"] is True


@pytest.mark.parametrize(
    "action, clearance, allowed",
    [
        ("secret", "confidential", False),
        ("confidential", "confidential", True),
        ("public", "top_secret", True),
        ("top_secret", "public", False),
        ("restricted", "public", False),
    ],
)
def test_enforce_classification(action, clearance, allowed):
    L = q.OvexConfidentialityLevel
    e = q.OvexStrictEnforcer()
    d = e.enforce_classification(getattr(L, action)(), clearance=getattr(L, clearance)())
    word = "auto_approved" if allowed else "blocked"
    assert d == {"input": word, "verdict": word, "allowed": allowed, "held_behavior": None}
    assert e.records() == [d]


@pytest.mark.parametrize(
    "call",
    [
        lambda e: e.enforce("held"),
        lambda e: e.enforce(2),
        lambda e: e.permits(None),
        lambda e: e.classify(q.OvexHeldBehavior.Queue),
        lambda e: e.apply("flagged"),
        lambda e: e.enforce_classification("secret", q.OvexConfidentialityLevel.public()),
        lambda e: e.enforce_classification(q.OvexConfidentialityLevel.public(), 0),
    ],
)
def test_wrong_argument_types_record_nothing(call):
    e = q.OvexStrictEnforcer()
    with pytest.raises(TypeError):
        call(e)
    assert e.records() == []


def test_on_held_must_be_a_held_behavior():
    for bad in ["queue", 0, V.Held]:
        with pytest.raises(TypeError):
            q.OvexStrictEnforcer(on_held=bad)


def test_enforce_from_threads():
    e = q.OvexStrictEnforcer()
    n_threads, per_thread = 8, 1000
    start = threading.Barrier(n_threads)

    def work(i):
        start.wait()
        verdict = VERDICTS[i % 4]
        for _ in range(per_thread):
            e.enforce(verdict)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(n_threads)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    records = e.records()
    assert len(records) == n_threads * per_thread
    # Two threads per verdict; AutoApproved is the only one allowed.
    assert len(e.review_queue()) == 6 * per_thread
    assert sum(r["input"] == "flagged" for r in records) == 2 * per_thread


REENTRANT_WALK = """
import gc
from quorvel import _quorvel as q
e = q.OvexStrictEnforcer()
for _ in range(200):
    e.enforce(q.OvexVerdict.Held)
calls = []
def during_collection(phase, info):
    if phase == "start" and len(calls) < 5:
        calls.append(e.enforce(q.OvexVerdict.Flagged))
gc.set_threshold(1)
gc.callbacks.append(during_collection)
walked = e.records()
queued = e.review_queue()
gc.callbacks.remove(during_collection)
assert calls, "no collection ran during the walks"
assert len(walked) >= 200 and len(queued) >= 200
print("ok", len(e.records()))
"""


def test_python_code_run_while_the_log_is_walked_may_enforce():
    # Building the dicts can run a collection, and so Python code that
    # enforces on the same enforcer: the walk must not hold the log's lock
    # meanwhile (it would wait on itself, or on a thread waiting for the
    # interpreter lock).
    import subprocess
    import sys

    done = subprocess.run([sys.executable, "-c", REENTRANT_WALK], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout.startswith("ok ")
