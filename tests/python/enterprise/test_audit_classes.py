"""AuditActor, AuditResource, AuditOutcome, AuditEvent, AuditFilter and
AuditLogger: value classes copied at every step, and a logger whose waits
give up the interpreter lock on the shared enterprise runtime."""
import datetime
import re
import threading

import pytest

from quorvel import _quorvel as q

UUID4 = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")


def make_event(event_type="data_access", action="read", outcome=None):
    return q.AuditEvent(event_type, q.AuditActor("user", "alice", "admin"), q.AuditResource("doc", "d1", "/d/1"),
                        action, outcome or q.AuditOutcome.success())


@pytest.mark.parametrize("obj, signature, doc_start", [
    (q.AuditActor, "(actor_type, actor_id, role=None)", "Who performed"),
    (q.AuditResource, "(resource_type, resource_id=None, path=None)", "The resource"),
    (q.AuditEvent, "(event_type, actor, resource, action, outcome)", "A structured audit event"),
    (q.AuditFilter, "()", "Filter for querying audit events."),
    (q.AuditLogger, '(store="memory")', "Audit event logger with configurable storage backend."),
    (q.AuditOutcome.failure, "(reason)", "Create a failure outcome with a reason."),
    (q.AuditFilter.matches, "($self, event_dict)", "Check if an event dict matches this filter."),
    (q.AuditLogger.log_event, "($self, event_type, actor_type, actor_id, resource_type, action, success)",
     "Log an audit event."),
    (q.AuditLogger.log_with_metadata,
     "($self, event_type, actor_type, actor_id, resource_type, action, success, metadata)",
     "Log an audit event with additional metadata."),
    (q.AuditLogger.event_count, "($self)", "Number of stored events."),
])
def test_signatures_and_docs(obj, signature, doc_start):
    assert obj.__text_signature__ == signature
    assert obj.__doc__.startswith(doc_start)


def test_actor_and_resource():
    a = q.AuditActor("service_account", "svc", None)
    assert (a.actor_type, a.actor_id, a.role) == ("service_account", "svc", None)
    s = q.AuditActor.system()
    assert (s.actor_type, s.actor_id, s.role) == ("system", "system", None)
    assert repr(s) == "AuditActor(type='system', id='system')"
    for bad in ("robot", "User"):
        with pytest.raises(ValueError) as e:
            q.AuditActor(bad, "x")
        assert str(e.value) == f'unknown actor type: "{bad}"; expected user/service_account/agent/system'
    with pytest.raises(TypeError) as e:
        q.AuditActor("user", "x", 5)
    assert e.value.__notes__ == ["while processing 'role'"]
    r = q.AuditResource("doc", "d1", "/p")
    assert (r.resource_type, r.resource_id, r.path) == ("doc", "d1", "/p")
    assert repr(r) == "AuditResource(type='doc')"
    assert q.AuditResource("doc").resource_id is None


@pytest.mark.parametrize("outcome, text, flags, reason", [
    (q.AuditOutcome.success(), "success", (True, False, False, False, True), None),
    (q.AuditOutcome.failure("denied"), "failure: denied", (False, True, False, False, True), "denied"),
    (q.AuditOutcome.failure(""), "failure: ", (False, True, False, False, True), ""),
    (q.AuditOutcome.partial_success(), "partial_success", (False, False, True, False, True), None),
    (q.AuditOutcome.unknown(), "unknown", (False, False, False, True, False), None),
])
def test_outcome_forms(outcome, text, flags, reason):
    assert str(outcome) == outcome.value == text
    assert repr(outcome) == f"AuditOutcome('{text}')"
    assert (outcome.is_success, outcome.is_failure, outcome.is_partial_success, outcome.is_unknown,
            outcome.is_determined) == flags
    assert outcome.failure_reason == reason
    assert outcome == text and not (outcome != text)


def test_outcome_comparison():
    a, b = q.AuditOutcome.success(), q.AuditOutcome.success()
    assert a != b and not (a == b) and a == a
    assert a != "failure: x"
    assert (a == 1) is False
    with pytest.raises(TypeError):
        hash(a)
    with pytest.raises(TypeError):
        a < "success"
    with pytest.raises(TypeError):
        q.AuditOutcome()


def test_event_fields_copies_and_dict():
    e = make_event(action="it's", outcome=q.AuditOutcome.failure("no"))
    assert UUID4.match(e.event_id) and e.event_id != make_event().event_id
    assert e.event_type == "data_access" and e.action == "it's" and e.tenant_id is None
    assert e.timestamp.endswith("+00:00")
    assert e.actor is not e.actor and e.actor.actor_id == e.actor.actor_id == "alice"
    assert repr(e) == "AuditEvent(type='data_access', actor='alice', action='it's', outcome='failure: no')"
    d = e.to_dict()
    assert list(d) == ["event_id", "event_type", "actor_id", "actor_type", "resource_type", "action", "outcome",
                       "timestamp"]
    assert d["outcome"] == "failure: no" and d["actor_type"] == "user" and d["event_type"] == "data_access"
    t = e.with_tenant_id("t1").with_ip_address("10.0.0.1")
    assert (t.event_id, t.timestamp, t.tenant_id) == (e.event_id, e.timestamp, "t1")
    assert e.tenant_id is None
    assert list(t.to_dict())[-2:] == ["tenant_id", "ip_address"] and t.to_dict()["ip_address"] == "10.0.0.1"


def test_event_constructor_checks_arguments_before_the_type():
    with pytest.raises(ValueError) as e:
        make_event("login")
    assert str(e.value) == 'unknown event type: "login"'
    with pytest.raises(TypeError) as e:
        q.AuditEvent("login", 5, q.AuditResource("doc"), "read", q.AuditOutcome.success())
    assert e.value.__notes__ == ["while processing 'actor'"]


def test_filter_steps_and_repr():
    base = q.AuditFilter()
    assert repr(base) == "AuditFilter(all)"
    assert repr(base.with_tenant_id("t")) == "AuditFilter(all)"
    f = base.with_actor_id("a").with_event_type("data_access").with_outcome("failure").with_limit(5).with_offset(2)
    assert repr(f) == 'AuditFilter(actor_id="a", event_type=DataAccess, outcome=FailureOnly, limit=5, offset=2)'
    assert repr(base) == "AuditFilter(all)"
    assert repr(base.with_outcome("undetermined")) == repr(base.with_outcome("unknown")) == \
        "AuditFilter(outcome=UnknownOnly)"
    assert repr(base.with_limit(0)) == "AuditFilter(limit=0)"
    with pytest.raises(ValueError) as e:
        base.with_outcome("Success")
    assert str(e.value) == ("outcome must be 'success', 'failure', 'partial_success', or 'unknown', got "
                            '"Success"')
    with pytest.raises(ValueError, match='unknown event type: "Authentication"'):
        base.with_event_type("Authentication")
    with pytest.raises(OverflowError):
        base.with_limit(-1)
    with pytest.raises(OverflowError):
        base.with_offset(2 ** 64)
    with pytest.raises(TypeError):
        base.with_limit("1")


@pytest.mark.parametrize("flt, event, expected", [
    (q.AuditFilter().with_event_type("data_access"), {"event_type": "data_access"}, False),
    (q.AuditFilter().with_event_type("data_access"), {"event_type": "dataaccess"}, True),
    (q.AuditFilter().with_event_type("data_access"), {}, True),
    (q.AuditFilter().with_actor_id("a"), {}, False),
    (q.AuditFilter().with_actor_id("a"), {"actor_id": "a"}, True),
    (q.AuditFilter().with_actor_id("a"), {"actor_id": "b"}, False),
    (q.AuditFilter().with_outcome("partial_success"), {"success": True}, False),
    (q.AuditFilter().with_outcome("partial_success"), {}, False),
    (q.AuditFilter().with_outcome("unknown"), {}, True),
    (q.AuditFilter().with_outcome("unknown"), {"success": False}, False),
    (q.AuditFilter().with_outcome("failure"), {"success": False}, True),
    (q.AuditFilter().with_outcome("success"), {"success": False}, False),
    (q.AuditFilter().with_tenant_id("t").with_limit(1).with_offset(3), {}, True),
    (q.AuditFilter(), {"actor_id": 5}, True),
])
def test_filter_matches(flt, event, expected):
    assert flt.matches(event) is expected


def test_filter_matches_type_errors():
    with pytest.raises(TypeError):
        q.AuditFilter().with_actor_id("a").matches({"actor_id": 5})
    with pytest.raises(TypeError):
        q.AuditFilter().with_outcome("success").matches({"success": 1})
    with pytest.raises(TypeError) as e:
        q.AuditFilter().matches([])
    assert e.value.__notes__ == ["while processing 'event_dict'"]


def test_logger_constructor_and_repr():
    assert repr(q.AuditLogger()) == 'AuditLogger(store="memory")'
    assert repr(q.AuditLogger("tracing")) == 'AuditLogger(store="tracing")'
    with pytest.raises(ValueError) as e:
        q.AuditLogger("Memory")
    assert str(e.value) == 'store must be \'memory\' or \'tracing\', got "Memory"'


def test_log_event_and_get_events():
    log = q.AuditLogger()
    log.log_event("data_access", "user", "a", "doc", "read", False)
    (d,) = log.get_events()
    assert list(d) == ["event_id", "event_type", "actor_id", "resource_type", "action", "success", "timestamp"]
    assert d["event_type"] == "dataaccess" and d["success"] is False and len(d["event_id"]) == 36
    assert q.AuditFilter().with_actor_id("a").matches(d)
    with pytest.raises(ValueError) as e:
        log.log_event("Authentication", "robot", "a", "doc", "read", True)
    assert str(e.value) == 'unknown event type: "Authentication"'
    with pytest.raises(ValueError, match='unknown actor type: "robot"$'):
        log.log_event("authentication", "robot", "a", "doc", "read", True)
    with pytest.raises(TypeError) as e:
        log.log_event("authentication", "user", "a", "doc", "read", 1)
    assert e.value.__notes__ == ["while processing 'success'"]
    log.log_event("authentication", "agent", "", "", "", True)
    assert log.event_count() == 2
    assert [e["action"] for e in log.get_events()] == ["read", ""]


def test_metadata():
    log = q.AuditLogger()
    log.log_with_metadata("admin_action", "user", "a", "doc", "x", True,
                          {"b": 1, "a": 2, "n": None, "t": datetime.datetime(2025, 1, 2, 3, 4, 5)})
    md = log.get_events()[0]["metadata"]
    assert list(md.items()) == [("a", 2), ("b", 1), ("n", None), ("t", "2025-01-02T03:04:05")]
    for bad, err in (({2: "x"}, "metadata keys must be strings"), ({"k": (1,)}, "cannot convert Python type")):
        with pytest.raises(TypeError, match=err):
            log.log_with_metadata("admin_action", "user", "a", "doc", "x", True, bad)
    with pytest.raises(TypeError) as e:
        log.log_with_metadata("admin_action", "user", "a", "doc", "x", True, [])
    assert e.value.__notes__ == ["while processing 'metadata'"]
    log.log_with_metadata("admin_action", "user", "a", "doc", "x", True, {})
    assert log.event_count() == 2 and "metadata" not in log.get_events()[1]


def test_metadata_reader_holds_each_entry():
    class Stamp(datetime.datetime):
        # Converting this value runs Python code that empties the dict.
        def isoformat(self, *args, **kwargs):
            md.clear()
            return "stamp"

    md = {"a": Stamp(2025, 1, 1), "b": "v" * 100}
    log = q.AuditLogger()
    log.log_with_metadata("admin_action", "user", "a", "doc", "x", True, md)
    stored = log.get_events()[0]["metadata"]
    assert stored["b"] == "v" * 100 and set(stored) == {"a", "b"}


def test_query_count_and_clear():
    log = q.AuditLogger()
    for actor, ok in (("a", True), ("b", False), ("a", False)):
        log.log_event("authentication", "user", actor, "session", "login", ok)
    page = q.AuditFilter().with_offset(1).with_limit(1)
    assert [e["actor_id"] for e in log.query_events(page)] == ["b"]
    assert log.count_events(page) == 3
    assert log.query_events(q.AuditFilter().with_offset(5)) == []
    assert log.query_events(q.AuditFilter().with_limit(0)) == []
    assert log.query_events(q.AuditFilter().with_tenant_id("t")) == []
    assert log.count_events(q.AuditFilter().with_tenant_id("t")) == 0
    assert log.count_events(q.AuditFilter().with_outcome("failure")) == 2
    assert [e["success"] for e in log.query_events(q.AuditFilter().with_actor_id("a"))] == [True, False]
    with pytest.raises(TypeError) as e:
        log.query_events({})
    assert e.value.__notes__ == ["while processing 'filter'"]
    assert len({e["event_id"] for e in log.get_events()}) == 3
    assert log.clear() is None and log.event_count() == 0
    log.log_event("authentication", "user", "c", "session", "login", True)
    assert [e["actor_id"] for e in log.get_events()] == ["c"]


def test_tracing_store_keeps_nothing():
    log = q.AuditLogger("tracing")
    log.log_event("security_event", "system", "s", "host", "scan", True)
    assert log.get_events() == [] and log.query_events(q.AuditFilter()) == []
    assert log.event_count() == 0 and log.count_events(q.AuditFilter()) == 0
    assert log.clear() is None


def test_threads_logging_and_querying_lose_no_event():
    log = q.AuditLogger()
    errors = []

    def work(n):
        try:
            for i in range(50):
                log.log_event("data_access", "user", f"t{n}", "doc", str(i), i % 2 == 0)
                log.query_events(q.AuditFilter().with_actor_id(f"t{n}"))
        except Exception as e:  # pragma: no cover - the assertion shows it
            errors.append(e)

    threads = [threading.Thread(target=work, args=(n,)) for n in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
    assert log.event_count() == 400
    for n in range(8):
        mine = log.query_events(q.AuditFilter().with_actor_id(f"t{n}"))
        assert [e["action"] for e in mine] == [str(i) for i in range(50)]
