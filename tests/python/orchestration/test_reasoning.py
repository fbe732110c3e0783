"""Orchestration decisions recorded in a shared, append-only reasoning
store through emitters."""
import re
import threading

import pytest

from quorvel import _quorvel as q

Dec = q.OrchOrchestrationDecision

TEXTS = [
    (lambda: Dec.decomposition(3), "Decomposition: split objective into 3 subtasks"),
    (lambda: Dec.decomposition(0), "Decomposition: split objective into 0 subtasks"),
    (lambda: Dec.design("fetch data", True), 'Design: novel agent-spec for "fetch data"'),
    (lambda: Dec.design("x", False), 'Design: matched agent-spec for "x"'),
    (lambda: Dec.recomposition("Replace", 2), "Recomposition: chose Replace strategy (2 actions)"),
    (lambda: Dec.context_injection("Semantic", 4), "ContextInjection: Semantic selected 4 keys"),
    (lambda: Dec.escalation("Retry"), "Escalation: action=Retry"),
]


@pytest.mark.parametrize("make, text", TEXTS)
def test_decision_texts(make, text):
    d = make()
    assert str(d) == text and repr(d) == f"OrchOrchestrationDecision('{text}')"


@pytest.mark.parametrize("call, exc", [
    (lambda: Dec.decomposition(-1), OverflowError),
    (lambda: Dec.decomposition(1.5), TypeError),
    (lambda: Dec.design("x", 1), TypeError),
    (lambda: Dec.recomposition("s", -2), OverflowError),
    (lambda: Dec.escalation(None), TypeError),
])
def test_factory_errors(call, exc):
    with pytest.raises(exc):
        call()


def test_store_and_emitter():
    store = q.OrchReasoningStore()
    assert (store.len(), store.is_empty(), store.records(), store.records_for_node("fetch"), store.summary()) == (
        0, True, [], [], [])
    em = q.OrchTraceEmitter(store)
    first = em.emit(Dec.decomposition(3), "three parts", ["two", "four"], 8000, "fetch")
    em.emit(Dec.escalation("Retry"), "again", [], 5000)
    assert store.len() == 2 and store.is_empty() is False
    assert repr(store) == "OrchReasoningStore(records=2)" and repr(em) == "OrchTraceEmitter(store_len=2)"
    assert [r.id for r in store.records_for_node("fetch")] == [first.id]
    assert store.records_for_node("Fetch") == []
    assert store.summary() == ["Decomposition: split objective into 3 subtasks", "Escalation: action=Retry"]
    r = store.records()[0]
    assert (r.id, r.node_id, r.decision, r.rationale, r.alternatives, r.confidence_bps, r.confidence) == (
        first.id, "fetch", "Decomposition: split objective into 3 subtasks", "three parts", ["two", "four"], 8000, 0.8)
    assert re.fullmatch(r"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}", r.id)
    assert r.timestamp.endswith("+00:00")
    assert store.records()[1].node_id is None
    # Copies: changing what was returned changes nothing stored.
    r.alternatives.append("x")
    assert store.records()[0].alternatives == ["two", "four"]


@pytest.mark.parametrize("bps, stored", [(0, 0), (10000, 10000), (12000, 10000), (65535, 10000)])
def test_confidence_cap(bps, stored):
    r = q.OrchTraceEmitter(q.OrchReasoningStore()).emit(Dec.decomposition(1), "r", [], bps)
    assert r.confidence_bps == stored and r.confidence == stored / 10000


@pytest.mark.parametrize("args, exc", [
    (("not a decision", "r", [], 1), TypeError),
    ((None, "r", "abc", 5000), TypeError),
    ((None, "r", [], 70000), OverflowError),
    ((None, "r", [], -1), OverflowError),
    ((None, 5, [], 1), TypeError),
    ((None, "r", [1], 1), TypeError),
])
def test_emit_refusals_record_nothing(args, exc):
    store = q.OrchReasoningStore()
    em = q.OrchTraceEmitter(store)
    args = tuple(Dec.escalation("x") if a is None and i == 0 else a for i, a in enumerate(args))
    with pytest.raises(exc) as err:
        em.emit(*args)
    if exc is OverflowError and args[3] in (70000, -1):
        assert str(err.value) == "out of range integral type conversion attempted"
    assert store.len() == 0


def test_emitter_needs_a_store():
    with pytest.raises(TypeError):
        q.OrchTraceEmitter(object())


def test_emitters_share_one_store_across_threads():
    store = q.OrchReasoningStore()
    emitters = [q.OrchTraceEmitter(store) for _ in range(4)]

    def work(em, n):
        for i in range(200):
            em.emit(Dec.decomposition(i), f"{n}", [], 100, f"n{n}")

    threads = [threading.Thread(target=work, args=(em, n)) for n, em in enumerate(emitters)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    records = store.records()
    assert len(records) == 800 and len({r.id for r in records}) == 800
    for n in range(4):
        mine = store.records_for_node(f"n{n}")
        assert [r.decision for r in mine] == [f"Decomposition: split objective into {i} subtasks" for i in range(200)]
