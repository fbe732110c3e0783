"""ToolExecutor: one result per request, in order, every failure a result;
governance refusals before any tool runs; parallel batches that overlap
and never lose a call."""
import threading
import time

import pytest

from quorvel import _quorvel as q
from orchestration_support import allow_actions

DENY_PREFIX = "hook blocked execution: outbound tool_call to 'B' blocked by governance: "


def registry(**handlers):
    reg = q.ToolRegistry()
    for name, handler in handlers.items():
        reg.register(q.ToolDef(name, "d", handler))
    return reg


def calls(*names, args=None):
    return [q.ToolCallRequest(f"c{i}", n, {} if args is None else args) for i, n in enumerate(names)]


def shown(results):
    return [(r.call_id, r.tool_name, r.content, r.is_error) for r in results]


@pytest.fixture(params=["execute", "execute_parallel"])
def run(request):
    return lambda ex, batch: getattr(ex, request.param)(batch)


def test_lookup_errors_and_order(run):
    ex = q.ToolExecutor(registry(echo=lambda a: a))
    assert run(ex, []) == []
    assert shown(run(ex, calls("unknown", "echo"))) == [
        ("c0", "unknown", "tool not found: unknown", True), ("c1", "echo", {}, False)]
    same_id = [q.ToolCallRequest("x", "echo", {"k": 1}), q.ToolCallRequest("x", "echo", {"k": 2})]
    assert shown(run(ex, same_id)) == [("x", "echo", {"k": 1}, False), ("x", "echo", {"k": 2}, False)]
    assert run(ex, calls("echo", args=[1, 2]))[0].content == {"input": [1, 2]}


@pytest.mark.parametrize("bad", [q.ToolCallRequest("c", "echo", {}), "echo", [1], None])
def test_calls_must_be_a_list_of_requests(bad, run):
    with pytest.raises(TypeError) as e:
        run(q.ToolExecutor(registry()), bad)
    assert "while processing 'calls'" in e.value.__notes__


def test_snapshot_taken_at_construction():
    reg = registry(echo=lambda a: "e", two=lambda a: "t")
    ex = q.ToolExecutor(reg)
    reg.register(q.ToolDef("echo2", "d", lambda a: "late"))
    assert shown(ex.execute(calls("echo2"))) == [("c0", "echo2", "tool not found: echo2", True)]
    assert q.ToolExecutor(reg).execute(calls("echo2"))[0].content == "late"


def test_parallel_results_in_request_order():
    finished = []

    def sleeper(a):
        time.sleep(a["s"])
        finished.append(a["s"])
        return a["s"]

    ex = q.ToolExecutor(registry(sleep=sleeper))
    batch = [q.ToolCallRequest(str(i), "sleep", {"s": s}) for i, s in enumerate([0.6, 0.3, 0.0])]
    assert [r.content for r in ex.execute_parallel(batch)] == [0.6, 0.3, 0.0]
    assert finished == [0.0, 0.3, 0.6]


@pytest.mark.parametrize("kwargs, message", [
    ({"governance": "engine"}, "governance and role_address must be provided together (or both omitted)"),
    ({"role_address": "D1-R1"}, "governance and role_address must be provided together (or both omitted)"),
    ({"governance": "engine", "role_address": "   "},
     "role_address must be a non-empty D/T/R address when governance is provided"),
])
def test_governance_pair_checks(engine, kwargs, message):
    kwargs = {k: engine if v == "engine" else v for k, v in kwargs.items()}
    with pytest.raises(ValueError) as e:
        q.ToolExecutor(q.ToolRegistry(), **kwargs)
    assert str(e.value) == message


@pytest.mark.parametrize("kwargs, param", [
    ({"registry": q.LlmClient}, "registry"), ({"registry": None}, "registry"),
    ({"governance": "x", "role_address": "D1-R1"}, "governance"), ({"role_address": 5}, "role_address"),
])
def test_constructor_argument_errors(kwargs, param):
    kwargs.setdefault("registry", q.ToolRegistry())
    with pytest.raises(TypeError) as e:
        q.ToolExecutor(**kwargs)
    assert f"while processing '{param}'" in e.value.__notes__


def test_repr(engine):
    assert repr(q.ToolExecutor(q.ToolRegistry())) == "ToolExecutor()"
    assert repr(q.ToolExecutor(q.ToolRegistry(), governance=None, role_address=None)) == "ToolExecutor()"
    assert repr(q.ToolExecutor(q.ToolRegistry(), governance=engine, role_address="  D1-R1  ")) == \
        "ToolExecutor(governed=True)"


def allow(eng, *tools):
    """Lets the role D1-R1 of `eng` call exactly the named tools."""
    return allow_actions(eng, *[f"tool_call:{t}" for t in tools])


def test_governance_refuses_one_of_three(engine, run):
    ran = []

    def tool(name):
        return lambda a: ran.append(name) or name

    eng = allow(engine, "A", "C")
    ex = q.ToolExecutor(registry(A=tool("A"), B=tool("B"), C=tool("C")), governance=eng, role_address=" D1-R1 ")
    out = shown(run(ex, calls("A", "B", "C")))
    assert out[0] == ("c0", "A", "A", False) and out[2] == ("c2", "C", "C", False)
    assert out[1][:2] == ("c1", "B") and out[1][3] is True
    assert out[1][2].startswith(DENY_PREFIX) and len(out[1][2]) > len(DENY_PREFIX)
    assert sorted(ran) == ["A", "C"]


def test_governance_refusing_everything(engine, run):
    ran = []
    ex = q.ToolExecutor(registry(A=ran.append, B=ran.append), governance=engine, role_address="D1-R1")
    out = run(ex, calls("B", "A", "missing"))
    assert [r.is_error for r in out] == [True, True, True] and ran == []
    assert [r.call_id for r in out] == ["c0", "c1", "c2"]
    assert out[0].content.startswith(DENY_PREFIX)
    assert out[2].content.startswith("hook blocked execution: outbound tool_call to 'missing' blocked by governance")
    assert shown(ex.execute(calls("B"))) == shown(ex.execute_parallel(calls("B")))


def test_many_parallel_calls_of_every_kind():
    """100 handlers that raise, sleep or return what cannot be converted:
    one result per call, in order, and no deadlock."""
    def handler(a):
        kind = a["i"] % 4
        if kind == 0:
            raise RuntimeError(f"boom {a['i']}")
        if kind == 1:
            time.sleep(0.01)
            return a["i"]
        if kind == 2:
            return object()
        return {"i": a["i"]}

    ex = q.ToolExecutor(registry(h=handler))
    batch = [q.ToolCallRequest(f"id{i}", "h", {"i": i}) for i in range(100)]
    box = {}
    worker = threading.Thread(target=lambda: box.setdefault("out", ex.execute_parallel(batch)), daemon=True)
    worker.start()
    worker.join(60)
    assert not worker.is_alive(), "execute_parallel did not return within 60 s"
    out = box["out"]
    assert [r.call_id for r in out] == [f"id{i}" for i in range(100)]
    for i, r in enumerate(out):
        if i % 4 == 0:
            assert (r.is_error, r.content) == (True, f"tool execution error: Python callback raised: boom {i}")
        elif i % 4 == 1:
            assert (r.is_error, r.content) == (False, i)
        elif i % 4 == 2:
            assert r.is_error and r.content.startswith("tool execution error: output conversion: TypeError: ")
        else:
            assert (r.is_error, r.content) == (False, {"i": i})


def test_executor_dropped_while_a_batch_runs():
    started = threading.Event()

    def slow(a):
        started.set()
        time.sleep(0.2)
        return a["i"]

    holder = [q.ToolExecutor(registry(s=slow))]
    # Operations another test left to finish by themselves may still run.
    before = q._tamrix_tasks_on_row()
    box = {}
    t = threading.Thread(target=lambda: box.setdefault(
        "out", holder[0].execute_parallel([q.ToolCallRequest(str(i), "s", {"i": i}) for i in range(5)])))
    t.start()
    assert started.wait(10)
    holder.clear()
    t.join(60)
    assert [r.content for r in box["out"]] == [0, 1, 2, 3, 4]
    assert q._tamrix_tasks_on_row() <= before


def test_threads_share_one_executor():
    ex = q.ToolExecutor(registry(echo=lambda a: a["n"]))
    errors = []

    def worker(n):
        for _ in range(20):
            out = ex.execute([q.ToolCallRequest("c", "echo", {"n": n})] * 3)
            if [r.content for r in out] != [n, n, n]:
                errors.append(n)

    threads = [threading.Thread(target=worker, args=(n,)) for n in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(60)
    assert errors == []


def test_a_handler_may_run_another_executor(run):
    reg = registry(inner=lambda a: a["x"] * 2)
    inner = q.ToolExecutor(reg)
    reg.register(q.ToolDef("outer", "d", lambda a: inner.execute(
        [q.ToolCallRequest("i", "inner", {"x": a["x"]})])[0].content + 1))
    ex = q.ToolExecutor(reg)
    assert [r.content for r in run(ex, [q.ToolCallRequest("o", "outer", {"x": 5})] * 4)] == [11] * 4
