"""The orchestration classes as a fresh interpreter finds them, one store
written by many threads, and arbitrary arguments into the constructors of
the run, wire, transport, reasoning and history classes."""
import json
import random
import subprocess
import sys
import threading

import pytest

from quorvel import _quorvel as q

# Run in a new interpreter: prints the names of the area's run in __all__
# after checking that it is one block, and what calling each class gives.
FRESH = r"""
import json, sys
from quorvel import _quorvel as q
names = list(q.__all__)
first, last = names.index("OrchClearanceLevel"), names.index("OrchBudgetEvaluator")
run = names[first:last + 1]
outside = [n for n in names[:first] + names[last + 1:] if n.startswith("Orch") and n != "OrchestrationRuntime"]
calls = {}
for n in run:
    cls = getattr(q, n)
    try:
        type("Sub", (cls,), {})
        final = False
    except TypeError:
        final = True
    try:
        cls()
        outcome = "made"
    except TypeError as e:
        outcome = "TypeError"
    except Exception as e:
        outcome = type(e).__name__
    calls[n] = [final, cls.__module__, cls.__name__, outcome]
print(json.dumps({"run": run, "outside": outside, "calls": calls}))
"""

# Classes whose objects only the module makes.
WITHOUT_CONSTRUCTOR = ["OrchSupervisorResult", "OrchMonitorResult", "OrchConversationTurn", "OrchReasoningRecord",
                       "OrchTransportEnvelope", "OrchTransportPayload", "OrchCallerEventWire"]


def test_a_fresh_interpreter_finds_the_98_classes_in_one_run():
    out = subprocess.run([sys.executable, "-c", FRESH], capture_output=True, text=True, timeout=120, check=True)
    got = json.loads(out.stdout)
    run = got["run"]
    assert len(run) == 98 == len(set(run)) and got["outside"] == []
    assert run[0] == "OrchClearanceLevel" and run[-1] == "OrchBudgetEvaluator"
    # The same order the importing process has.
    assert run == [n for n in q.__all__ if n.startswith("Orch") and n != "OrchestrationRuntime"]
    for name, (final, module, shown, _) in got["calls"].items():
        assert (final, module, shown) == (True, "builtins", name)
    for name in WITHOUT_CONSTRUCTOR:
        assert got["calls"][name][3] == "TypeError", name


def test_threads_emitting_into_one_store_keep_every_record_once():
    store = q.OrchReasoningStore()
    returned, lock = [], threading.Lock()

    def emit(worker):
        emitter = q.OrchTraceEmitter(store)
        mine = [emitter.emit(q.OrchOrchestrationDecision.decomposition(i), f"w{worker}", [], i, node_id=f"w{worker}")
                for i in range(250)]
        with lock:
            returned.extend(mine)

    threads = [threading.Thread(target=emit, args=(w,)) for w in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    records = store.records()
    assert store.len() == len(records) == 2000
    ids = [r.id for r in records]
    assert len(set(ids)) == 2000 and set(ids) == {r.id for r in returned}
    for w in range(8):
        # Each writer's records keep its own order.
        mine = store.records_for_node(f"w{w}")
        assert [r.confidence_bps for r in mine] == list(range(250))


def read_together(read, threads=16, times=300):
    """Every value `read()` gives while `threads` threads call it at once."""
    seen, lock = set(), threading.Lock()

    def loop():
        for _ in range(times):
            value = read()
            with lock:
                seen.add(value)

    workers = [threading.Thread(target=loop) for _ in range(threads)]
    for t in workers:
        t.start()
    for t in workers:
        t.join()
    return seen


def test_readers_of_one_result_and_one_envelope_see_one_value():
    r = q.OrchGovernedSupervisor("gpt", 10.0).build_result('{"x": 1}')
    [result] = read_together(lambda: (repr(r), r.output, r.budget_remaining_pct, r.agents_spawned,
                                      r.audit_record_count, r.bypass_approvals))
    assert result == ("OrchSupervisorResult(agents_spawned=0, budget_remaining=100.0%)", '{"x":1}', 100.0, 0, 0, 0)
    t = q.OrchMessageTransport()
    q._orch_place_envelope(t, "11111111-2222-4333-8444-555555555555", "0f8fad5b-d9cb-469f-a165-70867728950e",
                           q.OrchTransportPayload.status(1.5, "x"))
    [e] = t.drain_all()
    [envelope] = read_together(lambda: (e.message_id, e.sender, e.receiver, e.correlation_id, e.sent_at,
                                        e.to_json(), repr(e)))
    assert envelope[2] == "0f8fad5b-d9cb-469f-a165-70867728950e" and '"progress_pct":1.5' in envelope[5]


ALLOWED = (TypeError, ValueError, OverflowError)
NASTY = [None, True, False, 0, -1, 1.5, float("nan"), float("inf"), 2 ** 64, -(2 ** 70), "", " secret", "TopSecret",
         "user", "{", "[]", "{}", [], ["a"], {}, {"k": float("nan")}, {1: "a"}, b"x", object()]


def constructors():
    client = q.LlmClient.mock()
    return {
        "OrchMonitorConfig": (q.OrchMonitorConfig, 2),
        "OrchPlanMonitor": (lambda *a: q.OrchPlanMonitor(client, *a), 4),
        "OrchGovernedSupervisor": (q.OrchGovernedSupervisor, 2),
        "OrchSupervisorConfig": (q.OrchSupervisorConfig, 5),
        "OrchAgentContext": (q.OrchAgentContext, 2),
        "OrchDelegateResult": (q.OrchDelegateResult, 3),
        "OrchTaodResultWire": (q.OrchTaodResultWire, 4),
        "OrchTurnRole": (q.OrchTurnRole, 1),
        "OrchHistoryConfig": (q.OrchHistoryConfig, 4),
        "OrchConversationHistory": (q.OrchConversationHistory, 1),
        "OrchTraceEmitter": (q.OrchTraceEmitter, 1),
        "status": (q.OrchTransportPayload.status, 2),
        "clarification": (q.OrchTransportPayload.clarification, 3),
        "escalation": (q.OrchTransportPayload.escalation, 4),
        "delegation": (q.OrchTransportPayload.delegation, 3),
        "completion": (q.OrchTransportPayload.completion, 2),
    }


@pytest.mark.parametrize("seed", range(6))
def test_arbitrary_arguments_raise_only_argument_errors(seed):
    rng = random.Random(seed)
    for name, (make, arity) in constructors().items():
        for _ in range(60):
            args = [rng.choice(NASTY) for _ in range(rng.randint(0, arity))]
            try:
                made = make(*args)
            except ALLOWED:
                continue
            # What is made prints.
            assert isinstance(repr(made), str), name
