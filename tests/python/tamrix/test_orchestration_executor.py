"""RetryPolicy and AgentExecutor."""
import time

import pytest

from quorvel import _quorvel as q
from orchestration_support import Recorder, allow_actions, check_result

DAY_MS = 86_400_000
SAT = 4294967295


@pytest.mark.parametrize("kwargs, text", [
    ({}, "RetryPolicy(max_retries=3, backoff=exponential)"),
    ({"backoff": "fixed"}, "RetryPolicy(max_retries=3, backoff=fixed)"),
    ({"max_retries": 0, "backoff": "fixed", "max_delay_ms": 1}, "RetryPolicy(max_retries=0, backoff=fixed)"),
    ({"max_retries": 2 ** 32 - 1}, "RetryPolicy(max_retries=4294967295, backoff=exponential)"),
])
def test_policy_repr(kwargs, text):
    p = q.RetryPolicy(**kwargs)
    assert repr(p) == text
    assert p.max_retries == kwargs.get("max_retries", 3)


@pytest.mark.parametrize("kwargs, count, delays", [
    ({}, 3, [100, 200, 400]),
    ({"max_retries": 10}, 10, [100, 200, 400, 800, 1600, 3200, 5000, 5000, 5000, 5000]),
    ({"backoff": "fixed", "base_delay_ms": 7, "max_delay_ms": 1}, 4, [7, 7, 7, 7]),
    ({"base_delay_ms": 500, "max_delay_ms": 50}, 3, [50, 50, 50]),
    ({"base_delay_ms": 0}, 3, [0, 0, 0]),
])
def test_policy_delays(kwargs, count, delays):
    assert q._retry_delays(q.RetryPolicy(**kwargs), count) == delays


def test_exponential_multiplier_saturates_from_retry_33():
    p = q.RetryPolicy(max_retries=40, base_delay_ms=1, max_delay_ms=10 ** 12)
    delays = q._retry_delays(p, 40)
    assert delays[:32] == [2 ** n for n in range(32)]
    assert delays[32:] == [SAT] * 8 and SAT / DAY_MS > 49.7


def test_huge_delays_saturate_instead_of_wrapping():
    top = 2 ** 64 - 1
    delays = q._retry_delays(q.RetryPolicy(base_delay_ms=top, max_delay_ms=top), 3)
    assert delays[0] == delays[1] == delays[2] > 100 * 365 * DAY_MS
    assert q._retry_delays(q.RetryPolicy(backoff="fixed", base_delay_ms=top), 1)[0] > 100 * 365 * DAY_MS


@pytest.mark.parametrize("backoff", ["Fixed", " fixed", "EXPONENTIAL", "", "linear"])
def test_unknown_backoff(backoff):
    with pytest.raises(ValueError) as e:
        q.RetryPolicy(backoff=backoff)
    assert str(e.value) == f'unknown backoff strategy: "{backoff}"; use "fixed" or "exponential"'


@pytest.mark.parametrize("kwargs, error, param", [
    ({"max_retries": -1}, OverflowError, "max_retries"),
    ({"max_retries": 2 ** 32}, OverflowError, "max_retries"),
    ({"max_retries": 1.0}, TypeError, "max_retries"),
    ({"backoff": None}, TypeError, "backoff"),
    ({"base_delay_ms": -5}, OverflowError, "base_delay_ms"),
    ({"max_delay_ms": 2 ** 64}, OverflowError, "max_delay_ms"),
    ({"base_delay_ms": "100"}, TypeError, "base_delay_ms"),
])
def test_policy_argument_errors(kwargs, error, param):
    with pytest.raises(error) as e:
        q.RetryPolicy(**kwargs)
    assert f"while processing '{param}'" in e.value.__notes__


@pytest.mark.parametrize("args, text", [
    ((), "AgentExecutor(retry=RetryPolicy { max_retries: 0, backoff: Fixed(100ms), retryable_errors: [] }, "
         "agent_timeout=None, global_timeout=None)"),
    ((q.RetryPolicy(), 30000, 1500),
     "AgentExecutor(retry=RetryPolicy { max_retries: 3, backoff: Exponential { base: 100ms, max: 5s }, "
     "retryable_errors: [] }, agent_timeout=Some(30s), global_timeout=Some(1.5s))"),
    ((q.RetryPolicy(1, "fixed", 2500), 5, None),
     "AgentExecutor(retry=RetryPolicy { max_retries: 1, backoff: Fixed(2.5s), retryable_errors: [] }, "
     "agent_timeout=Some(5ms), global_timeout=None)"),
])
def test_executor_repr(args, text):
    assert repr(q.AgentExecutor(*args)) == text


@pytest.mark.parametrize("kwargs, error, param", [
    ({"retry_policy": 3}, TypeError, "retry_policy"),
    ({"agent_timeout_ms": -1}, OverflowError, "agent_timeout_ms"),
    ({"global_timeout_ms": 0.5}, TypeError, "global_timeout_ms"),
    ({"global_timeout_ms": 2 ** 64}, OverflowError, "global_timeout_ms"),
    ({"governance": "x", "role_address": "D1-R1"}, TypeError, "governance"),
])
def test_executor_argument_errors(kwargs, error, param):
    with pytest.raises(error) as e:
        q.AgentExecutor(**kwargs)
    assert f"while processing '{param}'" in e.value.__notes__


def test_executor_governance_pair(engine):
    with pytest.raises(ValueError, match=r"^governance and role_address must be provided together \(or both "
                                         r"omitted\)$"):
        q.AgentExecutor(governance=engine)
    with pytest.raises(ValueError, match="non-empty D/T/R address"):
        q.AgentExecutor(governance=engine, role_address=" ")


def test_one_attempt_without_policy():
    f = Recorder(fail_first=5)
    w = q.WorkerAgent("coder", f)
    for ex in (q.AgentExecutor(), q.AgentExecutor(q.RetryPolicy(max_retries=0))):
        with pytest.raises(RuntimeError) as e:
            ex.execute_single(w, "x")
        assert str(e.value) == "execution failed: tool execution error: Python callback failed: ValueError: bad input"
    assert f.inputs == ["x", "x"]
    assert w.status == "failed"


def test_retries_until_success_with_backoff():
    f = Recorder(lambda s: "done:" + s, fail_first=2)
    w = q.WorkerAgent("coder", f)
    start = time.monotonic()
    out = q.AgentExecutor(q.RetryPolicy(max_retries=3)).execute_single(w, "x")
    waited = time.monotonic() - start
    check_result(out, "done:x")
    assert f.inputs == ["x", "x", "x"]
    assert waited >= 0.3  # 100 ms, then 200 ms
    assert w.status == "idle"


def test_last_error_is_raised_after_the_retries():
    errors = iter([ValueError("one"), KeyError("two"), RuntimeError("three")])

    def f(text):
        raise next(errors)

    ex = q.AgentExecutor(q.RetryPolicy(max_retries=2, backoff="fixed", base_delay_ms=1))
    with pytest.raises(RuntimeError) as e:
        ex.execute_single(q.WorkerAgent("coder", f), input="x")
    assert str(e.value) == "execution failed: tool execution error: Python callback failed: RuntimeError: three"


@pytest.mark.parametrize("policy", [None, q.RetryPolicy(max_retries=3, backoff="fixed", base_delay_ms=1)])
def test_global_limit_zero_never_calls_the_worker(policy):
    f = Recorder()
    with pytest.raises(RuntimeError) as e:
        q.AgentExecutor(policy, global_timeout_ms=0).execute_single(q.WorkerAgent("coder", f), "x")
    assert str(e.value).startswith("execution failed: TAOD loop timed out after ")
    assert str(e.value).endswith("ms (limit: 0ms)")
    assert f.inputs == []


def test_global_limit_stops_further_retries():
    f = Recorder(fail_first=100)
    ex = q.AgentExecutor(q.RetryPolicy(max_retries=100, backoff="fixed", base_delay_ms=30), global_timeout_ms=50)
    with pytest.raises(RuntimeError, match=r"^execution failed: TAOD loop timed out after \d+ms \(limit: 50ms\)$"):
        ex.execute_single(q.WorkerAgent("coder", f), "x")
    assert 1 <= len(f.inputs) < 100


def test_python_attempt_is_never_cut_off_by_the_agent_limit():
    def slow(text):
        time.sleep(0.05)
        return text

    check_result(q.AgentExecutor(agent_timeout_ms=1).execute_single(q.WorkerAgent("coder", slow), "x"), "x")


def test_limits_at_the_top_of_the_range_do_not_overflow():
    top = 2 ** 64 - 1
    ex = q.AgentExecutor(q.RetryPolicy(max_retries=1, backoff="fixed", base_delay_ms=1), agent_timeout_ms=top,
                         global_timeout_ms=top)
    check_result(ex.execute_single(q.WorkerAgent("coder", Recorder(fail_first=1)), "x"), "x")
    assert "Some(18446744073709551.615s)" in repr(ex)


def test_executor_gate_ends_the_call_at_once(engine):
    f = Recorder()
    ex = q.AgentExecutor(q.RetryPolicy(max_retries=3, base_delay_ms=1), governance=engine, role_address="D1-R1")
    with pytest.raises(RuntimeError, match="^execution failed: hook blocked execution: outbound llm_call to "
                                           "'coder' blocked by governance: "):
        ex.execute_single(q.WorkerAgent("coder", f), "x")
    assert f.inputs == []
    allow_actions(engine, "llm_call:coder")
    check_result(ex.execute_single(q.WorkerAgent("coder", f), "x"), "x")


def test_worker_gate_refusal_is_retried(engine):
    f = Recorder()
    w = q.WorkerAgent("coder", f, governance=engine, role_address="D1-R1")
    ex = q.AgentExecutor(q.RetryPolicy(max_retries=2, backoff="fixed", base_delay_ms=1))
    with pytest.raises(RuntimeError, match="^execution failed: hook blocked execution: outbound llm_call to 'coder'"):
        ex.execute_single(w, "x")
    assert f.inputs == [] and w.status == "idle"


@pytest.mark.parametrize("args, kwargs, error, message", [
    ((), {}, TypeError, None),
    (("w",), {}, TypeError, "AgentExecutor.execute_single() missing required argument 'input'"),
    (("w", "a"), {"input_text": "b"}, TypeError,
     "AgentExecutor.execute_single() got both 'input' and the deprecated alias 'input_text'; pass 'input' only"),
])
def test_execute_single_arguments(args, kwargs, error, message):
    f = Recorder()
    w = q.WorkerAgent("coder", f)
    args = tuple(w if a == "w" else a for a in args)
    with pytest.raises(error) as e:
        q.AgentExecutor(q.RetryPolicy()).execute_single(*args, **kwargs)
    if message:
        assert str(e.value) == message
    assert f.inputs == []


def test_execute_single_refuses_other_workers():
    with pytest.raises(TypeError) as e:
        q.AgentExecutor().execute_single(q.SupervisorAgent("boss"), "x")
    assert "while processing 'worker'" in e.value.__notes__


def test_input_text_alias():
    with pytest.warns(DeprecationWarning, match=r"^AgentExecutor\.execute_single\(input_text=\.\.\.\)"):
        check_result(q.AgentExecutor().execute_single(q.WorkerAgent("coder", str), input_text="x"), "x")


def test_policy_is_copied():
    p = q.RetryPolicy(max_retries=1, backoff="fixed", base_delay_ms=1)
    ex = q.AgentExecutor(p)
    del p
    f = Recorder(fail_first=1)
    check_result(ex.execute_single(q.WorkerAgent("coder", f), "x"), "x")
    assert len(f.inputs) == 2
