"""Bad input and many threads on the trust-directory classes: borrows refuse rather
than tear, wrapping and reading leak nothing, and mutated JSON is only ValueError."""
import collections.abc
import gc
import json
import random
import sys
import threading
import time
import tracemalloc

from quorvel import _quorvel as q
from trust_fixtures import decision, envelope_json, execution, intervention, wrap


class SlowActions(collections.abc.Sequence):
    """A sequence whose items give the interpreter lock away while a setter reads them."""

    def __init__(self, tag, n):
        self.tag, self.n = tag, n

    def __len__(self):
        return self.n

    def __getitem__(self, i):
        if i >= self.n:
            raise IndexError(i)
        if i == self.n // 2:
            time.sleep(0)
        return self.tag


def test_readers_and_a_setter_refuse_each_other_and_never_tear():
    e = q.ConstraintEnvelope()
    e.set_blocked_actions(["t0"] * 8)
    stop = threading.Event()
    errors, torn, reads = collections.Counter(), [], [0]

    def reader():
        while not stop.is_set():
            try:
                got = e.get_blocked_actions()
                doc = e.get_operational()["blocked_actions"]
            except RuntimeError as err:
                errors[str(err)] += 1
                continue
            reads[0] += 1
            for items in (got, doc):
                if len(items) != 8 or len(set(items)) != 1:
                    torn.append(items)

    def writer():
        for i in range(60):
            try:
                e.set_blocked_actions(SlowActions(f"t{i}", 8))
            except RuntimeError as err:
                errors[str(err)] += 1

    threads = [threading.Thread(target=reader) for _ in range(16)]
    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-5)  # hand the lock round often, so the setter waits little for it
    try:
        for t in threads:
            t.start()
        w = threading.Thread(target=writer)
        w.start()
        w.join()
    finally:
        stop.set()
        for t in threads:
            t.join()
        sys.setswitchinterval(interval)
    assert not torn
    assert set(errors) <= {"Already borrowed", "Already mutably borrowed"}
    assert errors["Already mutably borrowed"] > 0 and reads[0] > 0


def test_wrap_and_read_cycles_leave_memory_and_references_flat():
    text = json.dumps(decision(confidence=0.5))
    records = json.dumps({"executions": [execution()], "escalations": [], "interventions": [intervention()]})
    doc = json.dumps(envelope_json(operational={"blocked_actions": ["a", "b"]}, signed_by="x",
                                   signed_at="2026-01-02T03:04:05.5Z"))

    def cycle():
        d = q._trust_directory_wrap("DecisionRecord", text)
        d.alternatives, d.created_at, d.content_hash(), repr(d)
        m = q._trust_directory_wrap("MirrorRecords", records)
        m.executions[0].competency_category, m.interventions, m.total
        e = q.ConstraintEnvelope.from_json(doc)
        e.get_temporal(), e.get_signed_at(), e.to_json(), e.envelope_hash()
        e.set_blocked_paths(["/p"])
        e.intersect(e)
        f = q.TemporalConstraints()
        f.allowed_hours = [(1, 2)]
        f.allowed_hours

    for _ in range(2000):
        cycle()
    gc.collect()
    types = [q.DecisionRecord, q.MirrorRecords, q.TrustExecutionRecord, q.ConstraintEnvelope,
             q.TemporalConstraints]
    refs_before = [sys.getrefcount(t) for t in types]
    objects_before = len(gc.get_objects())
    tracemalloc.start()
    base, _ = tracemalloc.get_traced_memory()
    for _ in range(100_000 // 5):
        cycle()
    gc.collect()
    grown, _ = tracemalloc.get_traced_memory()
    tracemalloc.stop()
    assert grown - base < 64 * 1024, grown - base
    assert [sys.getrefcount(t) for t in types] == refs_before
    assert len(gc.get_objects()) - objects_before < 100


def test_mutated_envelope_texts_raise_only_value_error():
    rng = random.Random(20261231)
    seed = json.dumps(envelope_json(operational={"allowed_actions": ["read"], "blocked_actions": ["rm"]},
                                    temporal={"allowed_hours": [[9, 17]], "cooldown_minutes": 3},
                                    financial={"max_cost_per_session": 2.5}, signed_by="a",
                                    signed_at="2026-01-02T03:04:05Z"))
    alphabet = '{}[]",:0123456789.eE+-truefalsnl \\\t\nZT\u00e9\ud7ff'
    accepted = refused = 0
    for _ in range(20_000):
        chars = list(seed)
        for _ in range(rng.randint(1, 4)):
            at = rng.randrange(len(chars))
            op = rng.random()
            if op < 0.4:
                chars[at] = rng.choice(alphabet)
            elif op < 0.7:
                del chars[at]
            else:
                chars.insert(at, rng.choice(alphabet))
        text = "".join(chars)
        try:
            e = q.ConstraintEnvelope.from_json(text)
        except ValueError:
            refused += 1
            continue
        except BaseException as err:  # anything else is a fault
            raise AssertionError(f"{type(err).__name__} for {text!r}") from err
        accepted += 1
        assert q.ConstraintEnvelope.from_json(e.to_json()).to_json() == e.to_json()
    assert refused > 10_000 and accepted > 0
