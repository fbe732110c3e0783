"""The governed task engine: the factories and what they take of the
configuration, the gate's verdicts, the budget gate and the booking of the
delegate's cost, the delegate's contract, and many threads at once."""
import json
import os
import re
import signal
import subprocess
import sys
import threading
import time

import pytest

from quorvel import _quorvel as q

UUID = r"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}"
HELD = re.compile(r"virn engine execution failed: bypass required for held action " + UUID + r"$")

ORG = {
    "org_id": "acme",
    "name": "Acme",
    "departments": [{"id": "eng", "name": "Eng", "head_role_id": "cto", "roles": [{"id": "cto", "name": "CTO"}]}],
}


def envelope(denied=(), approval=()):
    return {
        "envelope_id": "00000000-0000-0000-0000-000000000000",
        "version": "1.0",
        "issued_at": "2025-01-01T00:00:00Z",
        "issuer": "D1-R1",
        "subject": {"subject_type": "Agent", "id": "agent-1"},
        "dimensions": {"operational": {"allowed_operations": [], "denied_operations": list(denied),
                                       "resource_limits": {}, "require_approval_for": list(approval)}},
    }


# YAML is read as YAML; JSON flow text is YAML too.
DOC = json.dumps({"org": ORG, "envelopes": [
    {"role_address": "D1-R1", "set_by": "D1-R1", "envelope": envelope(denied=["wire"], approval=["review"])}]})


def delegate(cost=0.0, success=True, outputs=None, seen=None):
    def run(task_id, inputs_json):
        if seen is not None:
            seen.append((task_id, json.loads(inputs_json)))
        return json.dumps({"outputs": outputs or {"task": task_id}, "cost_usd": cost, "success": success})
    return run


def engine(budget=10.0, **config):
    return q.OrchVirnEngine.simple(DOC, q.OrchVirnEngineConfig(budget_usd=budget, **config))


def configured(budget=10.0, doc=None, **config):
    return q.OrchVirnEngine.configured(json.dumps(doc or ORG), q.OrchVirnEngineConfig(budget_usd=budget, **config))


def test_config_values_and_repr():
    c = q.OrchVirnEngineConfig(budget_usd=100.0)
    assert repr(c) == "OrchVirnEngineConfig(model='', budget_usd=100, max_agents=50, auto_hold=true)"
    c = q.OrchVirnEngineConfig("m", 2, 3, False)
    assert (c.model, c.budget_usd, c.max_agents, c.auto_hold_on_governance) == ("m", 2.0, 3, False)
    assert repr(c) == "OrchVirnEngineConfig(model='m', budget_usd=2, max_agents=3, auto_hold=false)"
    # Nothing is range-checked.
    assert q.OrchVirnEngineConfig(budget_usd=-1.5).budget_usd == -1.5


@pytest.mark.parametrize("kwargs, exc", [
    ({"max_agents": -1}, OverflowError),
    ({"auto_hold_on_governance": 1}, TypeError),
    ({"model": 3}, TypeError),
    ({"budget_usd": "x"}, TypeError),
])
def test_config_argument_errors(kwargs, exc):
    with pytest.raises(exc):
        q.OrchVirnEngineConfig(**kwargs)


def test_no_constructor():
    with pytest.raises(TypeError):
        q.OrchVirnEngine()


def test_simple_takes_only_budget_and_model():
    e = q.OrchVirnEngine.simple(DOC, q.OrchVirnEngineConfig("gpt", 5.0, 1, False))
    c = e.config()
    assert (c.model, c.budget_usd, c.max_agents, c.auto_hold_on_governance) == ("gpt", 5.0, 50, True)
    assert repr(e) == "OrchVirnEngine(model='gpt', budget_usd=5, max_agents=50)"
    c = configured(5.0, model="gpt", max_agents=1, auto_hold_on_governance=False).config()
    assert (c.model, c.budget_usd, c.max_agents, c.auto_hold_on_governance) == ("gpt", 5.0, 1, False)


@pytest.mark.parametrize("make", [
    lambda: q.OrchVirnEngine.simple(DOC),
    lambda: q.OrchVirnEngine.simple(DOC, None),
    lambda: engine(0.0),
    lambda: engine(-3.0),
    lambda: engine(float("inf")),
    lambda: engine(float("nan")),
])
def test_zero_limit_refuses_every_task(make):
    e = make()
    assert e.is_budget_exhausted() is True
    assert e.budget_remaining_pct() == 0.0
    with pytest.raises(RuntimeError) as err:
        e.run_task("D1-R1", "t1", {}, delegate())
    assert HELD.match(str(err.value)), str(err.value)


def test_infinite_budget_is_reported_as_given():
    assert engine(float("inf")).config().budget_usd == float("inf")


@pytest.mark.parametrize("text, prefix", [
    ("org: [unclosed", "YAML parse error: serialization error: YAML parse error: "),
    ("just text", "YAML parse error: serialization error: YAML parse error: "),
    ("org:\n  org_id: o\n  name: n\n  departments: []\nclearances:\n  - {role_id: r, max_clearance: cosmic}\n",
     "YAML parse error: serialization error: invalid classification level 'cosmic' for role 'r': "),
])
def test_simple_refuses_bad_documents(text, prefix):
    with pytest.raises(ValueError) as err:
        q.OrchVirnEngine.simple(text)
    assert str(err.value).startswith(prefix), str(err.value)


# (extra document keys, the refusal or None)
DOCUMENT_PARTS = [
    ({"clearances": [{"role_id": "cto", "max_clearance": "SECRET", "vetting_status": "Active"}]}, None),
    ({"clearances": [{"role_id": "ghost", "max_clearance": "public"}]},
     "governance engine creation failed: role not found: 'ghost'"),
    ({"envelopes": [{"role_address": "D7-R1", "set_by": "D1-R1", "envelope": envelope()}]},
     "governance engine creation failed: "),
]


@pytest.mark.parametrize("extra, refusal", DOCUMENT_PARTS)
def test_simple_applies_clearances_and_envelopes(extra, refusal):
    doc = {"org": ORG, "envelopes": [{"role_address": "D1-R1", "set_by": "D1-R1", "envelope": envelope()}]}
    doc.update(extra)
    if refusal is None:
        e = q.OrchVirnEngine.simple(json.dumps(doc), q.OrchVirnEngineConfig(budget_usd=1.0))
        assert e.run_task("D1-R1", "t1", {}, delegate()).success
        return
    with pytest.raises(ValueError) as err:
        q.OrchVirnEngine.simple(json.dumps(doc))
    assert str(err.value).startswith(refusal), str(err.value)


@pytest.mark.parametrize("text", ["not json", "{}", '{"org_id": "o"}', "[1,2]"])
def test_configured_refuses_text_that_is_no_definition(text):
    with pytest.raises(ValueError, match="^invalid JSON: "):
        q.OrchVirnEngine.configured(text, q.OrchVirnEngineConfig())


def test_configured_requires_a_config_of_its_class():
    with pytest.raises(TypeError):
        q.OrchVirnEngine.configured(json.dumps(ORG))
    with pytest.raises(TypeError):
        q.OrchVirnEngine.configured(json.dumps(ORG), {"budget_usd": 1.0})
    with pytest.raises(TypeError):
        q.OrchVirnEngine.simple(DOC, "config")


def test_cost_booking():
    e = engine(10.0)
    seen = []
    r = e.run_task("D1-R1", "t1", {"a": [1, 2], "b": "x"}, delegate(2.5, seen=seen))
    assert (r.outputs, r.cost_usd, r.success) == ({"task": "t1"}, 2.5, True)
    assert seen == [("t1", {"a": [1, 2], "b": "x"})]
    assert e.budget_remaining_pct() == 75.0
    # Past the limit: declined without an error, nothing booked.
    r = e.run_task("D1-R1", "t2", {}, delegate(20.0))
    assert r.cost_usd == 20.0 and e.budget_remaining_pct() == 75.0
    # A failed task still books its cost and is returned, not raised.
    r = e.run_task("D1-R1", "t3", {}, delegate(2.5, success=False))
    assert r.success is False and e.budget_remaining_pct() == 50.0
    for cost in (0.0, -4.0, -0.0):
        e.run_task("D1-R1", "t4", {}, delegate(cost))
    # JSON has no NaN: such a cost is the delegate's invalid JSON.
    with pytest.raises(RuntimeError, match="delegate returned invalid JSON: "):
        e.run_task("D1-R1", "t4", {}, delegate(float("nan")))
    assert e.budget_remaining_pct() == 50.0
    # Reaching the limit exactly is allowed; then the budget gate holds.
    e.run_task("D1-R1", "t5", {}, delegate(5.0))
    assert e.is_budget_exhausted() and e.budget_remaining_pct() == 0.0
    with pytest.raises(RuntimeError) as err:
        e.run_task("D1-R1", "t6", {}, delegate())
    assert HELD.match(str(err.value))


def test_a_cost_past_the_microdollar_range_is_unbookable():
    e = engine(10.0)
    with pytest.raises(RuntimeError) as err:
        e.run_task("D1-R1", "t1", {}, lambda t, i: '{"outputs": {"x": 1}, "cost_usd": 1e300, "success": true}')
    assert str(err.value).startswith(
        "virn engine execution failed: envelope adapter error: delegate reported an unbookable cost: financial: ")
    assert "is not a representable budget amount: amount out of representable range" in str(err.value)
    assert e.budget_remaining_pct() == 100.0


@pytest.mark.parametrize("role, task, message", [
    ("D1-R1", "wire", "virn engine execution failed: governance violation: action 'wire' blocked by governance: "),
    ("D1-R1", "", "virn engine execution failed: governance violation: governance check failed for ''"),
    ("D1-R1", "a\nb", "virn engine execution failed: governance violation: governance check failed for 'a\nb'"),
    ("D1-R1", "x" * 641,
     "virn engine execution failed: governance violation: governance check failed for '" + "x" * 641 + "'"),
    ("not-an-address", "t1", "virn engine execution failed: governance violation: governance check failed for 't1'"),
])
def test_gate_refusals(role, task, message):
    ran = []
    e = engine()
    with pytest.raises(RuntimeError) as err:
        e.run_task(role, task, {}, delegate(seen=ran))
    assert str(err.value).startswith(message), str(err.value)
    assert ran == [] and e.budget_remaining_pct() == 100.0


def test_held_verdict_queues_and_refuses():
    ran = []
    e = engine()
    with pytest.raises(RuntimeError) as err:
        e.run_task("D1-R1", "review", {}, delegate(seen=ran))
    assert HELD.match(str(err.value)) and ran == []
    # Each refusal is a new hold with its own id.
    with pytest.raises(RuntimeError) as again:
        e.run_task("D1-R1", "review", {}, delegate(seen=ran))
    assert str(again.value) != str(err.value)


@pytest.mark.parametrize("inputs, exc, text", [
    ({"x": float("nan")}, ValueError, "invalid inputs dict: "),
    ({"x": float("inf")}, ValueError, "invalid inputs dict: "),
    ({"x": object()}, TypeError, "Object of type object is not JSON serializable"),
    ([1, 2], TypeError, ""),
    ("{}", TypeError, ""),
])
def test_inputs_refused(inputs, exc, text):
    with pytest.raises(exc) as err:
        engine().run_task("D1-R1", "t1", inputs, delegate())
    assert text in str(err.value)


class Sub(dict):
    pass


def test_a_dict_subclass_is_taken():
    assert engine().run_task("D1-R1", "t1", Sub(a=1), delegate()).success


def boom(task_id, inputs_json):
    raise KeyError("nope")


@pytest.mark.parametrize("fn, contains", [
    (boom, "Python delegate failed: "),
    (lambda t, i: 42, "delegate must return a JSON string: "),
    (lambda t, i: b"{}", "delegate must return a JSON string: "),
    (lambda t, i: "not json", "delegate returned invalid JSON: "),
    (lambda t, i: '{"outputs": {}, "cost_usd": 1}', "delegate returned invalid JSON: "),
    (lambda t, i: '{"outputs": [], "cost_usd": 1, "success": true}', "delegate returned invalid JSON: "),
    (lambda t, i: '{"outputs": {}, "cost_usd": "1", "success": true}', "delegate returned invalid JSON: "),
    (lambda t, i: '{"outputs": {}, "cost_usd": 1, "success": 1}', "delegate returned invalid JSON: "),
    (lambda: None, "Python delegate failed: "),
    ("not callable", "Python delegate failed: "),
])
def test_delegate_failures(fn, contains):
    e = engine()
    with pytest.raises(RuntimeError) as err:
        e.run_task("D1-R1", "t1", {}, fn)
    text = str(err.value)
    assert text.startswith("virn engine execution failed: agent spawn failed: delegate execution failed: " + contains), text
    assert e.budget_remaining_pct() == 100.0
    # The next task runs.
    assert e.run_task("D1-R1", "t2", {}, delegate(1.0)).success


def run_task(delegate, inputs=None):
    return engine().run_task("D1-R1", "t1", inputs or {}, delegate)


PREFIX = "virn engine execution failed: agent spawn failed: delegate execution failed: "


class Unprintable(Exception):
    def __str__(self):
        raise RuntimeError("no text")


def unprintable(task_id, inputs_json):
    raise Unprintable()


# (the delegate's reply, the result's (cost, success) or the error after the prefix)
DELEGATE_REPLIES = [
    ('{"outputs": {}, "cost_usd": 1, "success": true, "extra": [1]}', (1.0, True)),
    ('  [{}, 0.5, false]\n', (0.5, False)),
    ('{"success": true, "cost_usd": 2.5, "outputs": {"k": 1}}', (2.5, True)),
    ('{"outputs": {}, "cost_usd": 1}', "delegate returned invalid JSON: missing field `success` at line 1 column 30"),
    ('{"outputs": {}, "cost_usd": 1, "cost_usd": 2, "success": true}',
     "delegate returned invalid JSON: duplicate field `cost_usd` at line 1 column 41"),
    ('[{}, 0.5]', "delegate returned invalid JSON: invalid length 2, expected struct DelegateResult with 3 elements"),
    ('{"outputs": [], "cost_usd": 1, "success": true}', "delegate returned invalid JSON: invalid type: sequence"),
    ('{"outputs": {}, "cost_usd": "1", "success": true}', "delegate returned invalid JSON: invalid type: string"),
    ('{"outputs": {}, "cost_usd": 1, "success": true} x', "delegate returned invalid JSON: trailing characters"),
    (None, "delegate must return a JSON string: 'None' is not an instance of 'str'"),
    (42, "delegate must return a JSON string: 'int' object is not an instance of 'str'"),
    (boom, "Python delegate failed: KeyError: 'nope'"),
    (unprintable, "Python delegate failed: Unprintable: <exception str() failed>"),
]


@pytest.mark.parametrize("reply, expected", DELEGATE_REPLIES)
def test_delegate_replies_in_full(reply, expected):
    delegate = reply if callable(reply) else (lambda t, i: reply)
    if isinstance(expected, tuple):
        r = run_task(delegate)
        assert (r.cost_usd, r.success) == expected
        return
    with pytest.raises(RuntimeError) as e:
        run_task(delegate)
    assert str(e.value).startswith(PREFIX + expected), str(e.value)


def test_delegate_inputs_arrive_in_key_order_without_whitespace():
    seen = []

    def delegate(task_id, inputs_json):
        seen.append((task_id, inputs_json))
        return '{"outputs": {}, "cost_usd": 0, "success": true}'

    run_task(delegate, {"b": 1, "a": {"d": 1, "c": 2}})
    assert seen == [("t1", '{"a":{"c":2,"d":1},"b":1}')]


def test_a_killed_child_process_fails_that_task_only():
    e = engine()

    def spawns(task_id, inputs_json):
        child = subprocess.Popen([sys.executable, "-c", "import time; time.sleep(30)"])
        os.kill(child.pid, signal.SIGKILL)
        code = child.wait()
        raise RuntimeError(f"child ended with {code}")

    with pytest.raises(RuntimeError) as err:
        e.run_task("D1-R1", "t1", {}, spawns)
    assert str(err.value).startswith(
        "virn engine execution failed: agent spawn failed: delegate execution failed: Python delegate failed: ")
    assert "child ended with -9" in str(err.value)
    assert e.run_task("D1-R1", "t2", {}, delegate()).success


def test_max_agents_zero_refuses_everything():
    with pytest.raises(RuntimeError, match=r"^virn engine execution failed: max agents exceeded: limit 0, "
                                           r"currently active 0$"):
        configured(max_agents=0).run_task("D1-R1", "t1", {}, delegate())


def test_an_organisation_without_envelopes_fails_closed():
    # Definitions carry no envelopes, so every role's effective envelope is
    # missing and the gate blocks whatever the configuration.
    for e in (configured(5.0), q.OrchVirnEngine.simple(json.dumps({"org": ORG}), q.OrchVirnEngineConfig(budget_usd=5.0))):
        with pytest.raises(RuntimeError, match=r"^virn engine execution failed: governance violation: action 't1' "
                                               r"blocked by governance: "):
            e.run_task("D1-R1", "t1", {}, delegate())
        assert e.budget_remaining_pct() == 100.0


def test_concurrent_tasks_never_pass_the_limit():
    e = engine(100.0)
    lock = threading.Lock()
    state = {"now": 0, "peak": 0}
    gate = threading.Event()

    def slow(task_id, inputs_json):
        with lock:
            state["now"] += 1
            state["peak"] = max(state["peak"], state["now"])
        gate.wait(30)
        time.sleep(0.05)
        with lock:
            state["now"] -= 1
        return json.dumps({"outputs": {}, "cost_usd": 1.0, "success": True})

    results = []

    def worker(i):
        try:
            e.run_task("D1-R1", f"t{i}", {}, slow)
            results.append("ok")
        except RuntimeError as err:
            results.append(str(err))

    threads = [threading.Thread(target=worker, args=(i,)) for i in range(60)]
    for t in threads:
        t.start()
    # Ten tasks find all fifty slots taken while the others wait at the gate.
    deadline = time.monotonic() + 20
    while len(results) < 10 and time.monotonic() < deadline:
        time.sleep(0.01)
    gate.set()
    for t in threads:
        t.join(30)
    ok = results.count("ok")
    refused = [r for r in results if r != "ok"]
    assert len(results) == 60 and state["peak"] <= 50 and ok >= 1
    assert len(refused) == 10
    assert all(r == "virn engine execution failed: max agents exceeded: limit 50, currently active 50" for r in refused)
    # Every slot was given back: four tasks run again side by side.
    assert e.budget_remaining_pct() == pytest.approx(100.0 - ok)
    assert e.run_task("D1-R1", "again", {}, delegate()).success


def test_bookings_from_many_threads_never_pass_the_limit():
    e = engine(10.0)
    errors = []

    def worker():
        for _ in range(10):
            try:
                e.run_task("D1-R1", "t", {}, delegate(0.3))
            except RuntimeError as err:
                errors.append(str(err))

    threads = [threading.Thread(target=worker) for _ in range(16)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(60)
    # 0.3 dollars fits 33 times into 10; the rest is declined or held.
    assert e.budget_remaining_pct() == pytest.approx(1.0)
    assert all(HELD.match(x) for x in errors)


def test_yaml_and_json_forms_of_one_organisation_decide_alike():
    yaml_engine = q.OrchVirnEngine.simple(json.dumps({"org": ORG}), q.OrchVirnEngineConfig(budget_usd=5.0))
    json_engine = configured(5.0)
    for role, task in [("D1-R1", "t1"), ("D1-R1", "wire"), ("D9-R1", "t1"), ("D1-R1", ""), ("D1-R1-R7", "t")]:
        outcomes = []
        for e in (yaml_engine, json_engine):
            try:
                outcomes.append(("ok", e.run_task(role, task, {}, delegate()).success))
            except RuntimeError as err:
                outcomes.append(("refused", re.sub(UUID, "<id>", str(err))))
        assert outcomes[0] == outcomes[1], (role, task, outcomes)


def test_run_task_arguments():
    e = engine()
    with pytest.raises(TypeError):
        e.run_task("D1-R1", "t1", {})
    with pytest.raises(TypeError):
        e.run_task(1, "t1", {}, delegate())
    with pytest.raises(TypeError):
        e.run_task("D1-R1", None, {}, delegate())
