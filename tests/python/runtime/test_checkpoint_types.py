"""CheckpointPolicy and WorkflowCheckpoint."""
import re

import pytest

from quorvel import _quorvel as q


@pytest.mark.parametrize("make", [lambda: q.CheckpointPolicy("per_level"), lambda: q.CheckpointPolicy(kind="per_level")])
def test_policy_reads_back(make):
    p = make()
    assert p.kind == "per_level" and str(p) == "per_level"
    assert repr(q.CheckpointPolicy("never")) == 'CheckpointPolicy("never")'


@pytest.mark.parametrize("text", ["Never", " never", "", "PER_LEVEL"])
def test_policy_refuses_other_words(text):
    with pytest.raises(ValueError) as e:
        q.CheckpointPolicy(text)
    assert str(e.value) == f"checkpoint policy must be 'never', 'per_level', or 'per_node', got \"{text}\""


def test_policy_argument_errors():
    with pytest.raises(TypeError):
        q.CheckpointPolicy()
    with pytest.raises(TypeError) as e:
        q.CheckpointPolicy(1)
    assert e.value.__notes__ == ["while processing 'kind'"]


def test_policy_equality_without_order_or_hash():
    a, b, c = q.CheckpointPolicy("never"), q.CheckpointPolicy("never"), q.CheckpointPolicy("per_node")
    assert a == b and not (a != b)
    assert a != c and not (a == c)
    assert a != "never" and not (a == "never")
    with pytest.raises(TypeError):
        a < c
    with pytest.raises(TypeError):
        hash(a)
    with pytest.raises(AttributeError):
        a.kind = "per_node"


def test_new_checkpoint():
    cp = q.WorkflowCheckpoint("run-001", "abc123")
    assert (cp.run_id, cp.workflow_hash, cp.version, cp.current_level) == ("run-001", "abc123", 1, 0)
    assert cp.pending_node_ids == [] and cp.completed_nodes == {}
    assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ", cp.created_at)
    assert re.fullmatch(r"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}", cp.checkpoint_id)
    assert repr(cp) == 'WorkflowCheckpoint(run_id="run-001", level=0, completed=0, pending=0)'
    assert str(cp) == repr(cp)
    other = q.WorkflowCheckpoint("run-001", "abc123")
    assert other.checkpoint_id != cp.checkpoint_id and other != cp


def test_checkpoint_escapes_its_text_form_only():
    cp = q.WorkflowCheckpoint('a"b\nc', "")
    assert repr(cp) == 'WorkflowCheckpoint(run_id="a\\"b\\nc", level=0, completed=0, pending=0)'
    assert cp.run_id == 'a"b\nc'


def test_checkpoint_is_read_only_and_typed():
    cp = q.WorkflowCheckpoint(run_id="r", workflow_hash="h")
    for name in ["checkpoint_id", "run_id", "version", "completed_nodes"]:
        with pytest.raises(AttributeError):
            setattr(cp, name, None)
    with pytest.raises(TypeError) as e:
        q.WorkflowCheckpoint("r", 5)
    assert e.value.__notes__ == ["while processing 'workflow_hash'"]
