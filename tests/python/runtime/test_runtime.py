"""Runtime: construction, the run result, failures and time limits."""
import gc
import hashlib
import os
import sys
import threading
import time

import pytest

from quorvel import _quorvel as q
from runtime_helpers import noop_chain, one_node

CPUS = len(os.sched_getaffinity(0))


def test_construction_errors():
    with pytest.raises(TypeError, match=r"^Runtime.__new__\(\) missing 1 required positional argument: 'registry'$"):
        q.Runtime()
    with pytest.raises(TypeError, match=r"^'object' object is not an instance of 'NodeRegistry'$") as e:
        q.Runtime(object())
    assert e.value.__notes__ == ["while processing 'registry'"]
    with pytest.raises(TypeError) as e:
        q.Runtime(q.NodeRegistry(), config={})
    assert e.value.__notes__ == ["while processing 'config'"]


def test_class_surface():
    assert q.Runtime.__module__ == "builtins"
    assert q.Runtime.execute.__text_signature__ == "($self, workflow, inputs=None)"
    assert q.Runtime.execute_with_opts.__text_signature__ == "($self, workflow, inputs=None, opts=None)"


def test_text_form_uses_the_config_copied_at_construction(registry):
    assert repr(q.Runtime(registry)) == f"Runtime(debug=false, max_concurrent={CPUS})"
    cfg = q.RuntimeConfig(debug=True, max_concurrent_nodes=3)
    rt = q.Runtime(registry, cfg)
    cfg.debug = False
    cfg.max_concurrent_nodes = 7
    assert repr(rt) == "Runtime(debug=true, max_concurrent=3)"


def test_run_result_shape(registry):
    rt = q.Runtime(registry)
    wf = one_node(registry, "NoOpNode")
    for result in (rt.execute(wf), rt.execute(wf, None), rt.execute(workflow=wf, inputs={})):
        assert list(result) == ["results", "run_id", "metadata"]
        assert list(result["metadata"]) == ["total_duration_ms", "nodes_executed", "levels_executed",
                                            "node_durations_ms"]
        meta = result["metadata"]
        assert isinstance(meta["total_duration_ms"], float)
        assert (meta["nodes_executed"], meta["levels_executed"]) == (1, 1)
        assert list(meta["node_durations_ms"]) == ["n"]
        assert len(result["run_id"]) == 36
    assert rt.execute(wf)["run_id"] != rt.execute(wf)["run_id"]


def test_results_of_alternating_workflows_keep_their_own_ids_and_keys(registry):
    # Node id strings are kept from one result to the next and the output
    # key cache is reused per thread: workflows whose ids share places, and
    # outputs whose names differ, must still come back each as their own.
    cases = [
        (noop_chain(registry, ["a", "b", "c"]), {"data": 1}, ["a", "b", "c"]),
        (noop_chain(registry, ["a", "x"]), {"data": "two", "other": 2}, ["a", "x"]),
        (noop_chain(registry, ["a", "b", "c", "d"]), {"data": [3]}, ["a", "b", "c", "d"]),
        (one_node(registry, "Upper", "b"), {"text": "q"}, ["b"]),
    ]
    rt = q.Runtime(registry)
    for _ in range(3):
        for wf, inputs, ids in cases:
            result = rt.execute(wf, inputs)
            assert list(result["results"]) == ids
            assert list(result["metadata"]["node_durations_ms"]) == ids
            if ids == ["b"]:
                assert result["results"] == {"b": {"result": "Q"}}
            else:
                assert result["results"][ids[0]] == inputs
                assert all(result["results"][n] == {"data": inputs["data"]} for n in ids[1:])


def test_results_outlive_the_threads_that_made_them(registry):
    # Each thread keeps the strings of its results' ids and keys while it
    # lives: results handed out by threads that have ended must stay whole.
    wf = noop_chain(registry, ["t0", "t1", "t2"])
    rt = q.Runtime(registry)
    kept = []
    for round_ in range(4):
        threads = [threading.Thread(target=lambda n=n: kept.append((n, rt.execute(wf, {"data": n}))))
                   for n in range(round_ * 4, round_ * 4 + 4)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        gc.collect()
    assert len(kept) == 16
    for n, result in kept:
        assert list(result) == ["results", "run_id", "metadata"]
        assert result["results"] == {f"t{i}": {"data": n} for i in range(3)}
        assert list(result["metadata"]["node_durations_ms"]) == ["t0", "t1", "t2"]
        assert result["metadata"]["nodes_executed"] == 3


def test_nodes_passing_one_map_on_get_dicts_of_their_own(registry):
    # Pass-through nodes hold one map between them and the dicts of a map of
    # scalars are copied from each other: each node's dict (and any list in
    # it) must still be its own object, equal to what the node gave.
    b = q.WorkflowBuilder()
    ids = ["a", "b", "c", "d"]
    for i, node in enumerate(ids):
        b.add_node("NoOpNode", node)
        if i:
            b.connect(ids[i - 1], "data", node, "data")
    wf = b.build(registry)
    rt = q.Runtime(registry)
    for data in (7, "text", None, 2.5, b"raw", True, [1, {"k": 2}], {"k": [3]}):
        results = rt.execute(wf, {"data": data})["results"]
        dicts = [results[n] for n in ids]
        assert dicts == [{"data": data}] * len(ids)
        assert len({id(d) for d in dicts}) == len(ids)
        if isinstance(data, (list, dict)):
            assert len({id(d["data"]) for d in dicts}) == len(ids)
        dicts[1]["data"] = "changed"
        dicts[2]["extra"] = 1
        assert [results[n] for n in ids] == [{"data": data}, {"data": "changed"}, {"data": data, "extra": 1},
                                             {"data": data}]


def noop_graph(registry, ids, edges):
    b = q.WorkflowBuilder()
    for node in ids:
        b.add_node("NoOpNode", node)
    for src, dst in edges:
        b.connect(src, "data", dst, "data")
    return b.build(registry)


NESTED = {"x": [1, {"y": "\u00fc", "z": None}], "f": 1.5, "b": b"\x00\xff"}
# Results come back in id order (UTF-8 byte order); the durations name the
# same nodes in the same order.
RESULT_SHAPES = [
    (["n"], [], {"data": 1}, ["n"]),
    (["\u00e9", "\u65e5\u672c", "a"], [("a", "\u65e5\u672c")], {"data": NESTED}, ["a", "\u00e9", "\u65e5\u672c"]),
    (["b", "a", "c"], [("b", "a"), ("a", "c")], {"data": [NESTED]}, ["a", "b", "c"]),
    ([f"n{i:03}" for i in range(40)], [(f"n{i:03}", f"n{i + 1:03}") for i in range(39)], {"data": "s"},
     [f"n{i:03}" for i in range(40)]),
    (["p", "q"], [], {"data": 2, "other": "kept"}, ["p", "q"]),
]


def test_results_and_durations_over_shapes_and_failures_between_them(registry):
    rt = q.Runtime(registry)
    failing = one_node(registry, "JWTAuthNode", "fails")  # no secret: the node fails
    built = [(noop_graph(registry, ids, edges), inputs, order) for ids, edges, inputs, order in RESULT_SHAPES]
    for round_ in range(3):
        for wf, inputs, order in built:
            with pytest.raises(RuntimeError, match="missing required input: secret"):
                rt.execute(failing, {})
            result = rt.execute(wf, inputs)
            assert list(result) == ["results", "run_id", "metadata"]
            results, meta = result["results"], result["metadata"]
            assert list(meta) == ["total_duration_ms", "nodes_executed", "levels_executed", "node_durations_ms"]
            assert list(results) == order
            durations = meta["node_durations_ms"]
            assert type(durations) is dict and durations is not results
            assert list(durations) == order
            assert all(type(v) is float and v >= 0 for v in durations.values())
            assert meta["nodes_executed"] == len(order) and type(meta["levels_executed"]) is int
            # Each node passes on what it got; a source node gets every input.
            for node in order:
                assert results[node]["data"] == inputs["data"]
            # The two dicts share keys, never their entries.
            durations[order[0]] = "changed"
            durations["new"] = 1
            assert results[order[0]]["data"] == inputs["data"] and "new" not in results


def hashing(registry, algorithm):
    b = q.WorkflowBuilder()
    b.add_node("HashingNode", "n", {"algorithm": algorithm})
    return b.build(registry)


def test_large_input_strings_arrive_whole_and_are_let_go(registry):
    # Large input strings are copied by the run itself, once the interpreter
    # lock is let go: wherever they sit in the inputs, whatever their
    # characters, and whether the run succeeds or fails, each must arrive
    # whole and be released afterwards. Small strings beside them are copied
    # at once.
    big = "x" * 70_000 + "end"
    wide = "\u00e9\u20ac\U0001F600" * 8_000
    edge = "e" * (16 * 1024)
    chain = noop_chain(registry, ["a", "b"])
    rt = q.Runtime(registry)
    opts = q.ExecuteOpts(time_limit=60.0)
    cases = [big, wide, edge, [big, "small", wide], {"k": wide, "j": [big, edge]}]
    for data in cases:
        for run in (lambda i: rt.execute(chain, i), lambda i: rt.execute_with_opts(chain, i, opts)):
            before = [sys.getrefcount(s) for s in (big, wide, edge)]
            results = run({"data": data, "small": "s"})["results"]
            assert results["a"] == {"data": data, "small": "s"}
            assert results["b"] == {"data": data}
            del results
            assert [sys.getrefcount(s) for s in (big, wide, edge)] == before
    failing = hashing(registry, "bogus")
    before = sys.getrefcount(big)
    with pytest.raises(RuntimeError, match="bogus"):
        rt.execute(failing, {"data": big})
    assert sys.getrefcount(big) == before


def test_digests_of_large_inputs_from_many_threads_match_hashlib(registry):
    # Each thread's large inputs are copied by its own run: none may see
    # another's, nor a half-written one.
    wf = hashing(registry, "sha256")
    rt = q.Runtime(registry)
    texts = [chr(ord("a") + i) * (20_000 + 977 * i) for i in range(8)]
    wrong = []

    def work(text):
        want = hashlib.sha256(text.encode()).hexdigest()
        for _ in range(30):
            got = rt.execute(wf, {"data": text})["results"]["n"]["hash"]
            if got != want:
                wrong.append((len(text), got))

    threads = [threading.Thread(target=work, args=(t,)) for t in texts]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert wrong == []


@pytest.mark.parametrize("threads", [1, 4])
def test_wide_levels_of_heavy_steps_spread_and_give_what_one_step_gives(registry, threads):
    # A level of digests of a large text, and one of sorts of a long list,
    # go over the runtime's workers before any step has run: every step of
    # every thread's run must still give its own result, as a run of that
    # step alone would, with the steps that follow fed from the right one.
    b = q.WorkflowBuilder()
    for i in range(12):
        b.add_node("HashingNode", f"h{i}", {"algorithm": "sha256" if i % 2 else "sha512"})
    digests = b.build(registry)
    b = q.WorkflowBuilder()
    for i in range(8):
        b.add_node("ArrayOperationsNode", f"s{i}", {"operation": "sort" if i % 2 else "reverse"})
        b.add_node("ArrayOperationsNode", f"n{i}", {"operation": "first"})
        b.connect(f"s{i}", "result", f"n{i}", "array")
    sorts = b.build(registry)
    rt = q.Runtime(registry, q.RuntimeConfig(max_concurrent_nodes=16))
    wrong = []

    def work(k):
        text = chr(ord("a") + k) * (70_000 + 31 * k)
        numbers = [((j * 7919 + k) % 10_007) - 5_000 for j in range(3_000)]
        want = {"sha256": hashlib.sha256(text.encode()).hexdigest(), "sha512": hashlib.sha512(text.encode()).hexdigest()}
        for _ in range(5):
            out = rt.execute(digests, {"data": text})["results"]
            for i in range(12):
                if out[f"h{i}"]["hash"] != want["sha256" if i % 2 else "sha512"]:
                    wrong.append((k, f"h{i}"))
            out = rt.execute(sorts, {"array": numbers})["results"]
            for i in range(8):
                if out[f"s{i}"]["result"] != (sorted(numbers) if i % 2 else numbers[::-1]):
                    wrong.append((k, f"s{i}"))
                if out[f"n{i}"]["result"] != (min(numbers) if i % 2 else numbers[-1]):
                    wrong.append((k, f"n{i}"))

    ts = [threading.Thread(target=work, args=(k,)) for k in range(threads)]
    for t in ts:
        t.start()
    for t in ts:
        t.join()
    assert wrong == []


def test_only_configuration_can_give_a_connected_node_an_unknown_input(registry):
    # A connected node gets its configuration and the inputs its connections
    # name: an undeclared configuration key is refused, while outputs of its
    # source that no connection names never reach it.
    def pair(config):
        b = q.WorkflowBuilder()
        b.add_node("NoOpNode", "a")
        b.add_node("NoOpNode", "b", config)
        b.connect("a", "data", "b", "data")
        return b.build(registry)

    rt = q.Runtime(registry)
    with pytest.raises(RuntimeError, match=r"""node 'b' failed -> unknown parameter\(s\) for node 'NoOpNode': \["bogus"\] """
                                           r"""\(declared: \["data"\]\)"""):
        rt.execute(pair({"bogus": 1}), {"data": 1})
    results = rt.execute(pair(None), {"data": 1, "other": 2})["results"]
    assert results == {"a": {"data": 1, "other": 2}, "b": {"data": 1}}


def test_callback_outputs_come_back(registry):
    rt = q.Runtime(registry)
    result = rt.execute(one_node(registry, "Upper"), {"text": "quorvel"})
    assert result["results"] == {"n": {"result": "QUORVEL"}}


def test_argument_errors_before_anything_runs(registry):
    rt = q.Runtime(registry)
    wf = one_node(registry, "Upper")
    with pytest.raises(TypeError, match=r"^'list' object is not an instance of 'dict'$") as e:
        rt.execute(wf, [1])
    assert e.value.__notes__ == ["while processing 'inputs'"]
    with pytest.raises(TypeError) as e:
        rt.execute("not a workflow")
    assert e.value.__notes__ == ["while processing 'workflow'"]
    with pytest.raises(TypeError) as e:
        rt.execute_with_opts(wf, {}, opts=1.0)
    assert e.value.__notes__ == ["while processing 'opts'"]
    with pytest.raises(TypeError, match="dict keys must be strings"):
        rt.execute(wf, {1: "x"})


@pytest.mark.parametrize("returned, type_name", [([1], "list"), (None, "NoneType"), ("x", "str")])
def test_callback_must_return_a_dict(returned, type_name):
    r = q.NodeRegistry()
    r.register_callback("Bad", lambda i: returned, [], [])
    with pytest.raises(RuntimeError) as e:
        q.Runtime(r).execute(one_node(r, "Bad"))
    assert str(e.value).startswith("workflow execution failed: node 'n' failed -> ")
    assert str(e.value).endswith(f"Python callback must return a dict, got {type_name}")


def test_callback_exception_fails_the_run():
    def boom(inputs):
        raise KeyError("missing")
    r = q.NodeRegistry()
    r.register_callback("Boom", boom, [], [])
    with pytest.raises(RuntimeError, match=r"^workflow execution failed: node 'n' failed -> .*Python callback raised: 'missing'"):
        q.Runtime(r).execute(one_node(r, "Boom"))


class SilentError(Exception):
    def __str__(self):
        return ""


@pytest.mark.parametrize("raised, named", [
    (KeyboardInterrupt(), "KeyboardInterrupt"),
    (ValueError(), "ValueError"),
    (ValueError(""), "ValueError"),
    (SilentError("hidden"), "SilentError"),
    (ValueError("bad input"), "bad input"),
])
def test_a_callback_exception_without_text_is_named_by_its_class(raised, named):
    def boom(inputs):
        raise raised
    r = q.NodeRegistry()
    r.register_callback("Boom", boom, [], [])
    with pytest.raises(RuntimeError) as e:
        q.Runtime(r).execute(one_node(r, "Boom"))
    assert str(e.value).startswith("workflow execution failed: node 'n' failed -> ")
    assert str(e.value).endswith("Python callback raised: " + named)


def polling_registry(polls):
    def slow(inputs, ctx):
        for _ in range(polls):
            ctx.check_cancellation()
            time.sleep(0.01)
        return {"done": True}
    r = q.NodeRegistry()
    r.register_callback("Slow", slow, [], ["done"])
    return r


def test_soft_limit_raises_soft_time_limit_exceeded():
    r = polling_registry(polls=1000)
    rt = q.Runtime(r)
    wf = one_node(r, "Slow")
    with pytest.raises(q.SoftTimeLimitExceeded) as e:
        rt.execute_with_opts(wf, None, q.ExecuteOpts(soft_time_limit=0.05))
    assert str(e.value) == "workflow soft time-limit exceeded in node 'n'"


def test_no_soft_limit_without_opts():
    r = polling_registry(polls=5)
    rt = q.Runtime(r)
    wf = one_node(r, "Slow")
    assert rt.execute(wf)["results"] == {"n": {"done": True}}
    assert rt.execute_with_opts(wf)["results"] == {"n": {"done": True}}
    assert rt.execute_with_opts(wf, opts=q.ExecuteOpts(soft_time_limit=0.0))["results"] == {"n": {"done": True}}


def test_hard_limit_times_out():
    # A chain of short sleeps: the deadline falls between two nodes.
    r = q.NodeRegistry()
    r.register_callback("Sleep", lambda i: time.sleep(0.02) or {"v": 1}, ["v"], ["v"])
    b = q.WorkflowBuilder()
    for i in range(50):
        b.add_node("Sleep", f"s{i}")
        if i:
            b.connect(f"s{i - 1}", "v", f"s{i}", "v")
    with pytest.raises(RuntimeError, match=r"^workflow execution failed: workflow execution timed out after 50ms$"):
        q.Runtime(r).execute_with_opts(b.build(r), opts=q.ExecuteOpts(time_limit=0.05))


def test_huge_hard_limit_means_no_limit(registry):
    rt = q.Runtime(registry)
    assert rt.execute_with_opts(one_node(registry, "Upper"), {"text": "a"},
                                q.ExecuteOpts(time_limit=1e18))["results"] == {"n": {"result": "A"}}


def test_runtime_closes_its_registry_to_new_callbacks(registry):
    rt = q.Runtime(registry)
    with pytest.raises(RuntimeError):
        registry.register_callback("Late", lambda i: {}, [], [])
    del rt
    gc.collect()
    registry.register_callback("Late", lambda i: {}, [], [])
    assert registry.has_type("Late")


def test_threads_run_workflows_in_parallel():
    spans = []
    lock = threading.Lock()

    def sleepy(inputs):
        start = time.monotonic()
        time.sleep(0.3)
        with lock:
            spans.append((start, time.monotonic()))
        return {}

    r = q.NodeRegistry()
    r.register_callback("Sleepy", sleepy, [], [])
    rt = q.Runtime(r)
    wf = one_node(r, "Sleepy")
    threads = [threading.Thread(target=rt.execute, args=(wf,)) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert len(spans) == 4
    # Every run started before any run ended: all four overlapped.
    assert max(s for s, _ in spans) < min(e for _, e in spans)
