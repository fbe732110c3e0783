"""ElicitationSystem: requests sent through a Python callable and resolved
from inside it (answer, schema check, cancellation, rebind), timeouts, the
four exception classes, and the pending table left empty whatever happens."""
import gc
import json
import re
import time

import pytest

from quorvel import _quorvel as q
from quorvel._quorvel import (
    ElicitationCancelledError,
    ElicitationSchemaValidationError,
    ElicitationSystem,
    ElicitationTimeoutError,
    ElicitationTransportReboundError,
)

UUID = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")


def answering(reply):
    """A system whose callback records each request and calls reply(es, id)."""
    sent = []
    es = ElicitationSystem()

    def send(text):
        sent.append(text)
        reply(es, json.loads(text)["id"])

    es.bind_transport(send)
    return es, sent


def test_a_new_system_has_no_transport_and_nothing_pending():
    es = ElicitationSystem()
    assert es.is_transport_bound() is False
    assert es.pending_count() == 0
    assert es.unbind_transport() is None
    assert es.is_transport_bound() is False
    assert ElicitationSystem(send=None).is_transport_bound() is False
    bound = ElicitationSystem(send=print)
    assert bound.is_transport_bound() is True
    bound.unbind_transport()
    assert bound.is_transport_bound() is False


def test_without_a_transport_request_input_is_a_runtime_error():
    es = ElicitationSystem()
    with pytest.raises(RuntimeError) as failed:
        es.request_input("q")
    assert str(failed.value) == "MCP transport error: no elicitation transport bound"
    assert type(failed.value) is RuntimeError
    assert es.pending_count() == 0


@pytest.mark.parametrize("make", [lambda: ElicitationSystem(send=42), lambda: ElicitationSystem("not callable")])
def test_a_send_that_is_not_callable_is_refused(make):
    with pytest.raises(ValueError, match="^send callback must be callable$"):
        make()


def test_the_request_text_and_the_answer():
    es, sent = answering(lambda es, rid: es.provide_input(rid, {"name": "Ada", "tags": (1, 2)}))
    assert es.request_input("Your name?", schema={"type": "object"}) == {"name": "Ada", "tags": [1, 2]}
    request = json.loads(sent[0])
    rid = request["id"]
    assert UUID.match(rid)
    assert sent[0] == ('{"jsonrpc":"2.0","method":"elicitation/create","params":{"prompt":"Your name?",'
                       f'"requestId":"{rid}","schema":{{"type":"object"}}}},"id":"{rid}"}}')
    es.request_input("again")
    assert '"schema"' not in sent[1]
    assert json.loads(sent[1])["id"] != rid
    assert es.pending_count() == 0


@pytest.mark.parametrize("schema, answer, failure", [
    ({"type": "object", "required": ["name"]}, {"name": "Ada"}, None),
    ({"type": "object", "required": ["name"]}, "Ada", "type mismatch: schema requires 'object', got 'string'"),
    ({"type": "object", "required": ["name"]}, {}, "missing required field 'name'"),
    ({"type": "integer"}, 3.5, "type mismatch: schema requires 'integer', got 'number'"),
    ({"type": "integer"}, 3, None),
    ({"type": "number"}, 3, None),
    ({"type": "boolean"}, None, "type mismatch: schema requires 'boolean', got 'null'"),
    ({"type": "whatever"}, [1], None),
    ({"required": []}, [1], "required fields declared but value is not an object"),
    ({"required": [1, "a"]}, {"a": 0}, None),
    (["not", "an", "object"], "anything", None),
])
def test_the_schema_check(schema, answer, failure):
    es, sent = answering(lambda es, rid: es.provide_input(rid, answer))
    if failure is None:
        assert es.request_input("q", schema=schema) == answer
    else:
        with pytest.raises(ElicitationSchemaValidationError) as failed:
            es.request_input("q", schema=schema)
        rid = json.loads(sent[0])["id"]
        assert str(failed.value) == f"schema validation failed (request_id={rid}): {failure}"
    assert es.pending_count() == 0


@pytest.mark.parametrize("timeout", [0, 0.0, -1, -1e300, float("nan"), False])
def test_no_answer_with_a_zero_wait_times_out(timeout):
    es, sent = answering(lambda es, rid: None)
    with pytest.raises(ElicitationTimeoutError) as timed_out:
        es.request_input("q", timeout_secs=timeout)
    rid = json.loads(sent[0])["id"]
    assert str(timed_out.value) == f"elicitation timed out (request_id={rid})"
    assert isinstance(timed_out.value, TimeoutError)
    assert es.pending_count() == 0
    assert es.provide_input(rid, 1) is False


def test_a_short_wait_ends_by_its_deadline():
    es, _ = answering(lambda es, rid: None)
    with pytest.raises(ElicitationTimeoutError):
        es.request_input("q", timeout_secs=0.05)


def test_the_time_spent_in_the_callback_does_not_count():
    es, _ = answering(lambda es, rid: time.sleep(0.1))
    with pytest.raises(ElicitationTimeoutError):
        es.request_input("q", timeout_secs=0.05)


def test_cancel_from_inside_the_callback():
    outcomes = {}

    def reply(es, rid):
        outcomes["first"] = es.cancel_request(rid, "user declined")
        outcomes["second"] = es.cancel_request(rid, "again")
        outcomes["late"] = es.provide_input(rid, 1)

    es, sent = answering(reply)
    with pytest.raises(ElicitationCancelledError) as cancelled:
        es.request_input("q")
    rid = json.loads(sent[0])["id"]
    assert str(cancelled.value) == f"elicitation cancelled (request_id={rid}): user declined"
    assert outcomes == {"first": True, "second": False, "late": False}
    assert isinstance(cancelled.value, RuntimeError)


def test_cancel_has_a_default_reason():
    es, sent = answering(lambda es, rid: es.cancel_request(rid))
    with pytest.raises(ElicitationCancelledError, match=r"\): cancelled$"):
        es.request_input("q")


@pytest.mark.parametrize("rebind", [
    lambda es: es.bind_transport(lambda text: None),
    lambda es: es.unbind_transport(),
])
def test_a_rebind_or_unbind_inside_the_callback_fails_the_request(rebind):
    es, _ = answering(lambda es, rid: rebind(es))
    with pytest.raises(ElicitationTransportReboundError) as rebound:
        es.request_input("q")
    assert str(rebound.value) == "elicitation transport rebound; 1 pending request(s) failed"
    assert es.pending_count() == 0


@pytest.mark.parametrize("error, text", [
    (ValueError("x"), "ValueError: x"),
    (KeyError("k"), "KeyError: 'k'"),
    (q.ElicitationTimeoutError("inner"), "ElicitationTimeoutError: inner"),
])
def test_a_raising_callback_is_a_transport_error(error, text):
    def send(_):
        raise error

    es = ElicitationSystem(send=send)
    with pytest.raises(RuntimeError) as failed:
        es.request_input("q")
    assert type(failed.value) is RuntimeError
    assert str(failed.value) == "MCP transport error: python send callback: " + text
    assert es.pending_count() == 0


def test_the_callbacks_return_value_is_ignored():
    es, _ = answering(lambda es, rid: es.provide_input(rid, None) and "ignored")
    assert es.request_input("q") is None


def test_unknown_ids_are_false():
    es = ElicitationSystem(send=print)
    assert es.provide_input("never-issued", {"a": 1}) is False
    assert es.cancel_request("never-issued") is False


def test_bind_transport_refuses_a_non_callable_and_keeps_the_old_one():
    es, sent = answering(lambda es, rid: es.provide_input(rid, 7))
    with pytest.raises(ValueError, match="^send callback must be callable$"):
        es.bind_transport("nope")
    assert es.request_input("q") == 7
    assert len(sent) == 1


@pytest.mark.parametrize("call, error", [
    (lambda es: es.request_input("q", schema={"x": float("nan")}), ValueError),
    (lambda es: es.request_input("q", schema={1, 2}), TypeError),
    (lambda es: es.request_input(1), TypeError),
    (lambda es: es.request_input("q", timeout_secs="1"), TypeError),
    (lambda es: es.provide_input("id", float("inf")), ValueError),
    (lambda es: es.provide_input(1, {}), TypeError),
    (lambda es: es.cancel_request("id", 2), TypeError),
    (lambda es: es.provide_input("id"), TypeError),
])
def test_conversion_failures_send_nothing(call, error):
    sent = []
    es = ElicitationSystem(send=sent.append)
    with pytest.raises(error) as raised:
        call(es)
    if error is ValueError:
        assert str(raised.value).startswith("not JSON-serializable: ")
    assert sent == []
    assert es.pending_count() == 0


def test_exception_classes():
    for cls, base in [(ElicitationCancelledError, RuntimeError), (ElicitationSchemaValidationError, ValueError),
                      (ElicitationTimeoutError, TimeoutError), (ElicitationTransportReboundError, RuntimeError)]:
        assert issubclass(cls, base)
        assert cls.__module__ == "quorvel._quorvel"
        assert cls.__doc__.startswith("Raised when an MCP elicitation/create ")
    assert ElicitationSystem.__module__ == "quorvel._quorvel"
    assert ElicitationSystem.__doc__.startswith("Server-to-client MCP elicitation/create system.")


def test_a_thousand_requests_leave_nothing_pending():
    outcomes = {"answered": 0, "cancelled": 0, "timed_out": 0}
    es = ElicitationSystem()
    counter = [0]

    def send(text):
        rid = json.loads(text)["id"]
        i = counter[0]
        counter[0] += 1
        if i % 3 == 0:
            es.provide_input(rid, i)
        elif i % 3 == 1:
            es.cancel_request(rid, "no")

    es.bind_transport(send)
    for i in range(1000):
        try:
            assert es.request_input(str(i), timeout_secs=0) == i
            outcomes["answered"] += 1
        except ElicitationCancelledError:
            outcomes["cancelled"] += 1
        except ElicitationTimeoutError:
            outcomes["timed_out"] += 1
    assert outcomes == {"answered": 334, "cancelled": 333, "timed_out": 333}
    assert es.pending_count() == 0


def test_deleting_the_system_inside_its_own_callback():
    holder = {}

    def send(text):
        es = holder.pop("es")
        es.provide_input(json.loads(text)["id"], "bye")
        del es
        gc.collect()

    holder["es"] = ElicitationSystem(send=send)
    # The only reference outside is the bound method's receiver.
    assert holder["es"].request_input("q") == "bye"
    assert holder == {}
    gc.collect()
