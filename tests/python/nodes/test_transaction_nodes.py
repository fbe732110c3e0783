"""The transaction nodes through one-node workflows: sagas and their
compensation, saga steps, two-phase commit, the distributed transaction
manager and transaction contexts. Every node keeps its state in a
process-wide register, so each call here is a separate workflow run."""
import re

import pytest

from node_support import build
from quorvel import _quorvel as q

PREFIX = "workflow execution failed: node 'n' failed -> "
UUID = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")


class Node:
    def __init__(self, type_name, config=None):
        registry, self.workflow = build(type_name, config)
        self.runtime = q.Runtime(registry)

    def __call__(self, **inputs):
        return self.runtime.execute(self.workflow, inputs)["results"]["n"]

    def fails(self, **inputs):
        with pytest.raises(RuntimeError) as info:
            self(**inputs)
        text = str(info.value)
        assert text.startswith(PREFIX), text
        return text[len(PREFIX):]


@pytest.fixture(scope="module")
def saga():
    return Node("SagaCoordinatorNode")


@pytest.fixture(scope="module")
def step():
    return Node("SagaStepNode")


@pytest.fixture(scope="module")
def tpc():
    return Node("TwoPhaseCommitCoordinatorNode")


@pytest.fixture(scope="module")
def dtm():
    return Node("DistributedTransactionManagerNode")


@pytest.fixture(scope="module")
def ctx():
    return Node("TransactionContextNode")


# --- registration ------------------------------------------------------------


def test_the_five_types_replace_their_placeholders():
    reg = q.NodeRegistry()
    for name in ("TransactionContextNode", "SagaStepNode", "SagaCoordinatorNode",
                 "TwoPhaseCommitCoordinatorNode", "DistributedTransactionManagerNode"):
        assert reg.has_type(name)
        # A placeholder's create fails; these build with any configuration.
        build(name, {"timeout_seconds": "not a number", "other": 1}, reg)


# --- sagas -------------------------------------------------------------------


def steps(*ids, compensate=None):
    return [{"step_id": i, "action": {"type": "reserve"},
             **({"compensate_action": compensate} if compensate is not None else {})} for i in ids]


def test_a_failed_step_compensates_the_completed_ones_newest_first(saga):
    started = saga(operation="start", steps=steps("a", "b", "c", "d", compensate={"type": "refund"}))
    assert UUID.match(started["saga_id"])
    assert started["status"] == "executing" and started["failed_step"] is None
    sid = started["saga_id"]
    for s in ("a", "b", "c"):
        saga(operation="step_complete", saga_id=sid, step_id=s)
    out = saga(operation="step_failed", saga_id=sid, step_id="d")
    assert out["status"] == "failed" and out["failed_step"] == "d"
    assert out["compensation_results"] == [
        {"step_id": s, "compensation_type": "refund", "status": "compensated"} for s in ("c", "b", "a")]
    # A second report returns the first pass unchanged.
    assert saga(operation="step_failed", saga_id=sid, step_id="a") == out


def test_a_completed_step_outside_the_plan_gets_no_compensation(saga):
    sid = saga(operation="start", steps=steps("a", "b", "c"))["saga_id"]
    saga(operation="step_complete", saga_id=sid, step_id="zz")
    saga(operation="step_complete", saga_id=sid, step_id="a")
    out = saga(operation="step_failed", saga_id=sid, step_id="b")
    assert [r["step_id"] for r in out["compensation_results"]] == ["a"]
    assert out["compensation_results"][0]["compensation_type"] == "custom"


def test_saga_status_transitions_and_their_refusals(saga):
    sid = saga(operation="start", steps=steps("a", "b"))["saga_id"]
    assert saga(operation="step_complete", saga_id=sid, step_id="a")["completed_steps"] == ["a"]
    again = saga(operation="step_complete", saga_id=sid, step_id="a")
    assert again["completed_steps"] == ["a"] and again["status"] == "executing"
    assert saga(operation="step_complete", saga_id=sid, step_id="b")["status"] == "completed"
    assert saga.fails(operation="step_complete", saga_id=sid, step_id="c") == \
        f"node execution failed: cannot complete step on saga '{sid}': status is 'completed'"
    assert saga.fails(operation="abort", saga_id=sid) == \
        f"node execution failed: cannot abort saga '{sid}': status is 'completed'"

    sid = saga(operation="start", steps=steps("a"))["saga_id"]
    assert saga(operation="abort", saga_id=sid)["status"] == "aborted"
    assert saga.fails(operation="abort", saga_id=sid) == \
        f"node execution failed: cannot abort saga '{sid}': status is 'aborted'"
    for op in ("abort", "get_status", "step_failed"):
        assert saga.fails(operation=op, saga_id="nope", step_id="x") == "node execution failed: saga 'nope' not found"


@pytest.mark.parametrize("inputs,message", [
    ({"operation": "start", "steps": []},
     "invalid input 'steps': expected non-empty array of step configurations, got empty array"),
    ({"operation": "start", "steps": [{"step_id": "a"}, {"step_id": 7}]},
     "invalid input 'steps[1].step_id': expected string, got missing or non-string"),
    ({"operation": "start", "steps": [{"step_id": "a"}, "b"]},
     "invalid input 'steps[1].step_id': expected string, got missing or non-string"),
    ({"operation": "start", "steps": {"step_id": "a"}}, "missing required input: steps"),
    ({"operation": 1}, "missing required input: operation"),
    ({"operation": "Start", "steps": [{"step_id": "a"}]},
     "invalid input 'operation': expected one of: start, step_complete, step_failed, abort, get_status, got Start"),
    ({"operation": "step_complete", "saga_id": "x"}, "missing required input: step_id"),
])
def test_saga_input_refusals(saga, inputs, message):
    assert saga.fails(**inputs) == message


# --- saga steps --------------------------------------------------------------


def test_step_execute_is_recorded_once_and_compensated_once(step):
    action = {"type": "reserve", "params": {"qty": 2}}
    first = step(saga_id="g1", step_id="s", action=action, compensate_action={"type": "release"})
    assert first["step_result"] == {"status": "ok", "action_type": "reserve", "params": {"qty": 2}}
    assert first["step_status"] == "completed" and first["compensation_available"] is True
    repeat = step(saga_id="g1", step_id="s", action={"type": "other"})
    assert repeat["step_result"] == first["step_result"]
    comp = step(saga_id="g1", step_id="s", operation="compensate")
    assert comp["step_result"] == {"status": "compensated", "compensation_type": "release"}
    assert comp["compensation_available"] is False
    # Compensating again gives the stored forward result.
    assert step(saga_id="g1", step_id="s", operation="compensate")["step_result"] == first["step_result"]


def test_step_edge_cases(step):
    assert step(saga_id="g2", step_id="a", action={})["step_result"] == \
        {"status": "ok", "action_type": "custom", "params": {}}
    assert step(saga_id="g2", step_id="b", action="text")["step_result"]["action_type"] == "custom"
    assert step.fails(saga_id="g2", step_id="f", action={"type": "fail"}) == \
        "node execution failed: saga step 'f' action explicitly failed"
    assert step(saga_id="g2", step_id="f", action={"type": "noop"})["step_result"] == \
        {"status": "ok", "action_type": "noop"}
    assert step.fails(saga_id="g", step_id="s", operation="compensate") == \
        "node execution failed: saga step 'g:s' not found in registry"
    assert step.fails(saga_id="g", step_id="s", operation="Execute", action={}) == \
        "invalid input 'operation': expected execute or compensate, got Execute"
    assert step.fails(saga_id="g", step_id="s") == "missing required input: action"
    assert step.fails(step_id="s", action={}) == "missing required input: saga_id"
    # A timeout of another kind is ignored; a zero timeout still runs once.
    assert step(saga_id="g2", step_id="t", action={}, timeout_seconds="30")["step_status"] == "completed"
    assert step(saga_id="g2", step_id="u", action={}, timeout_seconds=0)["step_status"] == "completed"


# --- two-phase commit --------------------------------------------------------


def prepared(tpc, *ids):
    return tpc(operation="prepare", participants=[{"id": i} for i in ids])


def test_two_yes_votes_commit(tpc):
    out = prepared(tpc, "db", "queue")
    assert out["status"] == "preparing" and out["votes"] == {"db": None, "queue": None}
    assert out["commit_outcome"] is None
    tid = out["transaction_id"]
    assert tpc(operation="vote", transaction_id=tid, participant_id="db", vote="yes")["status"] == "preparing"
    assert tpc(operation="vote", transaction_id=tid, participant_id="queue", vote="yes")["status"] == "prepared"
    assert tpc.fails(operation="vote", transaction_id=tid, participant_id="db", vote="no") == \
        f"node execution failed: cannot vote on 2PC '{tid}': status is 'prepared'"
    decided = tpc(operation="decide", transaction_id=tid)
    assert (decided["status"], decided["commit_outcome"]) == ("committed", "commit")
    assert tpc(operation="decide", transaction_id=tid) == decided


def test_a_no_aborts_and_the_silent_participant_times_out(tpc):
    tid = prepared(tpc, "db", "queue")["transaction_id"]
    tpc(operation="vote", transaction_id=tid, participant_id="db", vote="no")
    out = tpc(operation="decide", transaction_id=tid)
    assert (out["status"], out["commit_outcome"]) == ("aborted", "abort")
    assert out["votes"] == {"db": "no", "queue": "timeout"}


def test_two_phase_refusals(tpc):
    tid = prepared(tpc, "db")["transaction_id"]
    assert tpc.fails(operation="vote", transaction_id=tid, participant_id="db", vote="YES") == \
        "invalid input 'vote': expected yes or no, got YES"
    assert tpc.fails(operation="vote", transaction_id=tid, participant_id="x", vote="yes") == \
        f"node execution failed: participant 'x' not registered for 2PC '{tid}'"
    assert tpc.fails(operation="prepare", participants=[{"id": "a"}, {"name": "b"}]) == \
        "invalid input 'participants[1].id': expected string, got missing or non-string"
    assert tpc.fails(operation="get_status", transaction_id="nope") == \
        "node execution failed: 2PC transaction 'nope' not found"
    tpc(operation="register_participant", transaction_id=tid, participant_id="late")
    tpc(operation="vote", transaction_id=tid, participant_id="db", vote="yes")
    assert tpc(operation="register_participant", transaction_id=tid, participant_id="db")["votes"] == \
        {"db": "yes", "late": None}


# --- distributed transaction manager -----------------------------------------


def test_manager_enlists_with_masked_ids_and_keeps_rollback_after_commit(dtm):
    tid = dtm(operation="begin", transaction_type="2pc")["transaction_id"]
    assert dtm(operation="enlist", transaction_id=tid, resource={"type": "postgres"})["enlisted_resources"] == \
        ["postgres:default"]
    assert dtm.fails(operation="enlist", transaction_id=tid, resource={"type": "postgres"}) == \
        f"node execution failed: resource 'postgres:default' is already enlisted in transaction '{tid}'"
    out = dtm(operation="enlist", transaction_id=tid,
              resource={"type": "postgres", "connection_string": "postgres://app:Sup3rSecret@db:5432/orders"})
    out2 = dtm(operation="enlist", transaction_id=tid,
               resource={"type": "pg", "connection_string": "host=db user=app password=Sup3rSecret"})
    assert "Sup3rSecret" not in repr(out) + repr(out2)
    assert dtm(operation="enlist", transaction_id=tid, resource="x")["enlisted_resources"][-1] == "unknown:default"
    assert dtm(operation="commit", transaction_id=tid)["status"] == "committed"
    assert dtm.fails(operation="commit", transaction_id=tid) == \
        f"node execution failed: cannot commit transaction '{tid}': status is 'committed'"
    assert dtm(operation="rollback", transaction_id=tid)["status"] == "rolled_back"


def test_manager_deadline_and_refusals(dtm):
    begun = dtm(operation="begin", transaction_type="saga", timeout_seconds=0)
    tid = begun["transaction_id"]
    assert dtm(operation="status", transaction_id=tid)["status"] == "timed_out"
    listed = dtm(operation="list")
    assert listed["status"] == "ok" and listed["transaction_id"] is None and listed["active_transactions"] >= 1
    assert dtm(operation="commit", transaction_id=tid)["status"] == "committed"
    assert dtm.fails(operation="begin", transaction_type="SAGA") == \
        "invalid input 'transaction_type': expected saga or 2pc, got SAGA"
    assert dtm.fails(operation="begin") == "missing required input: transaction_type"
    assert dtm.fails(operation="status", transaction_id="nope") == "node execution failed: transaction 'nope' not found"


# --- transaction contexts ----------------------------------------------------


def test_context_lifecycle(ctx):
    out = ctx(operation="create", metadata={"a": 1, "b": 2})
    tid = out["transaction_id"]
    assert out["status"] == "active" and out["participants"] == [] and isinstance(out["created_at"], int)
    ctx(operation="update", transaction_id=tid, participant="x")
    out = ctx(operation="update", transaction_id=tid, participant="x", metadata={"b": 3})
    assert out["participants"] == ["x"] and out["metadata"] == {"a": 1, "b": 3}
    assert ctx.fails(operation="end", transaction_id=tid) == "missing required input: end_status"
    assert ctx.fails(operation="end", transaction_id=tid, end_status="done") == \
        "invalid input 'end_status': expected committed or rolled_back, got done"
    assert ctx(operation="end", transaction_id=tid, end_status="rolled_back")["status"] == "rolled_back"
    assert ctx.fails(operation="update", transaction_id=tid) == \
        f"node execution failed: cannot update transaction '{tid}': status is 'rolled_back'"


def test_context_timeouts(ctx):
    tid = ctx(operation="create", timeout_seconds=0)["transaction_id"]
    assert ctx.fails(operation="update", transaction_id=tid) == \
        f"node execution failed: transaction '{tid}' has timed out"
    assert ctx(operation="get", transaction_id=tid)["status"] == "timed_out"
    assert ctx.fails(operation="end", transaction_id=tid, end_status="committed") == \
        f"node execution failed: cannot end transaction '{tid}': status is 'timed_out'"
    tid = ctx(operation="create", timeout_seconds=0, metadata=[1, 2])["transaction_id"]
    out = ctx(operation="end", transaction_id=tid, end_status="committed")
    assert out["status"] == "committed" and out["metadata"] == [1, 2]
