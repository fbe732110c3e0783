"""A2ATask, A2ATaskStatus and A2ATaskState."""
import pytest

from quorvel import _quorvel as q

S = q.A2ATaskState
STATES = ["TASK_STATE_UNSPECIFIED", "TASK_STATE_SUBMITTED", "TASK_STATE_WORKING", "TASK_STATE_INPUT_REQUIRED",
          "TASK_STATE_AUTH_REQUIRED", "TASK_STATE_COMPLETED", "TASK_STATE_FAILED", "TASK_STATE_CANCELED",
          "TASK_STATE_REJECTED"]
BARE = {"id": "t-1", "contextId": "c", "status": {"state": "TASK_STATE_WORKING"}}


def test_bare_task():
    t = q.A2ATask.from_dict(BARE)
    assert (t.id, t.context_id, t.artifacts, t.history) == ("t-1", "c", None, None)
    assert (t.status.state, t.status.message, t.status.timestamp) == ("TASK_STATE_WORKING", None, None)
    assert t.status.is_terminal is False
    assert t.to_dict() == BARE
    assert list(t.to_dict()) == ["contextId", "id", "status"]
    assert repr(t) == 'A2ATask(id="t-1", state=Working)'
    assert repr(t.status) == "A2ATaskStatus(state=Working)"


@pytest.mark.parametrize("value", [{}, [], "task", {"contextId": "c"}])
def test_missing_id_and_status(value):
    with pytest.raises(q.A2AValidationError) as info:
        q.A2ATask.from_dict(value)
    assert str(info.value) == "task is missing required field(s): id, status"
    assert info.value.violations == [("task.id", "required field is missing"),
                                     ("task.status", "required field is missing")]


@pytest.mark.parametrize("value, text", [
    ({"id": "t", "status": {"state": "TASK_STATE_WORKING"}}, "task failed to parse: missing field `contextId`"),
    ({"id": None, "contextId": "c", "status": {"state": "TASK_STATE_WORKING"}},
     "task failed to parse: invalid type: null, expected a string"),
    ({"id": "t", "contextId": "c", "status": {"state": "working"}}, None),
    ({"id": "t", "contextId": "c", "status": {"state": "TASK_STATE_WORKING", "timestamp": "yesterday"}}, None),
])
def test_unreadable_tasks_are_plain_value_errors(value, text):
    with pytest.raises(ValueError) as info:
        q.A2ATask.from_dict(value)
    assert type(info.value) is ValueError
    assert str(info.value).startswith("task failed to parse: ")
    if text is not None:
        assert str(info.value) == text


def test_only_id_missing():
    with pytest.raises(q.A2AValidationError) as info:
        q.A2ATask.from_dict({"contextId": "c", "status": None})
    assert str(info.value) == "task is missing required field(s): id"
    assert info.value.violations == [("task.id", "required field is missing")]


def test_full_task_and_timestamps():
    t = q.A2ATask.from_dict({
        "id": "t", "contextId": "c", "metadata": {"z": 1},
        "status": {"state": "TASK_STATE_INPUT_REQUIRED", "timestamp": "2024-01-02T03:04:05.5+02:00",
                   "message": {"messageId": "s", "role": "ROLE_AGENT", "parts": [{"text": "which one?"}]}},
        "artifacts": [],
        # Inside a task, messages are read but not validated.
        "history": [{"messageId": "h", "role": "ROLE_USER", "parts": []},
                    {"messageId": "h2", "role": "ROLE_USER", "parts": [{"text": "a", "url": "b"}]}],
    })
    assert t.artifacts == []
    assert [m.message_id for m in t.history] == ["h", "h2"]
    assert t.history[1].parts[0].text_value == "a"
    st = t.status
    assert st.timestamp == "2024-01-02T01:04:05Z"
    assert st.message.parts[0].text_value == "which one?"
    assert st.is_terminal is False
    d = t.to_dict()
    assert list(d) == ["artifacts", "contextId", "history", "id", "metadata", "status"]
    assert list(d["status"]) == ["message", "state", "timestamp"]
    assert d["status"]["timestamp"] == "2024-01-02T01:04:05.500Z"
    assert d["artifacts"] == []
    assert q.A2ATask.from_dict(d).to_dict() == d
    assert t.status is not t.status


def test_completed_task_matches_the_constant():
    t = q.A2ATask.from_dict({**BARE, "status": {"state": S.COMPLETED}})
    assert t.to_dict()["status"]["state"] == S.COMPLETED == "TASK_STATE_COMPLETED"
    assert t.status.is_terminal is True
    assert repr(t.status) == "A2ATaskStatus(state=Completed)"


def test_task_state_constants_and_tests():
    names = ["UNSPECIFIED", "SUBMITTED", "WORKING", "INPUT_REQUIRED", "AUTH_REQUIRED", "COMPLETED", "FAILED",
             "CANCELED", "REJECTED"]
    assert [getattr(S, n) for n in names] == ["TASK_STATE_" + n for n in names]
    assert S.all() == STATES
    assert S.all() is not S.all()
    assert all(S.is_valid(s) for s in S.all())
    terminal = {"TASK_STATE_COMPLETED", "TASK_STATE_FAILED", "TASK_STATE_CANCELED", "TASK_STATE_REJECTED"}
    interrupted = {"TASK_STATE_INPUT_REQUIRED", "TASK_STATE_AUTH_REQUIRED"}
    for s in STATES:
        assert S.is_terminal(s) is (s in terminal)
        assert S.is_interrupted(state=s) is (s in interrupted)
    assert S.is_valid("") is False
    assert S.is_terminal("") is False and S.is_interrupted("") is False
    assert S.is_valid("completed") is False


@pytest.mark.parametrize("fn", [S.is_terminal, S.is_interrupted])
def test_unknown_state_spelling_raises(fn):
    with pytest.raises(ValueError) as info:
        fn("completed")
    assert str(info.value) == ("'completed' is not an A2A TaskState; expected one of "
                               + "[" + ", ".join('"%s"' % s for s in STATES) + "]")
    with pytest.raises(TypeError):
        fn(3)


def test_no_constructors_and_version():
    for cls in (q.A2ATask, q.A2ATaskStatus, q.A2ATaskState, q.A2APart):
        with pytest.raises(TypeError):
            cls()
    assert q.a2a_protocol_version() == "1.0"
    assert q.A2AMessage.__module__ == "quorvel._quorvel"
