"""The async bridge from every kind of thread, the deferred runtime drop,
thread names, the state lock and interpreter shutdown."""
import gc
import os
import subprocess
import sys
import textwrap
import threading
import time

import pytest

from quorvel import _quorvel as q
from runtime_helpers import one_node
from thread_support import thread_names

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))


def test_nested_run_from_a_callback_blocks_in_place(registry):
    inner_rt = q.Runtime(registry)
    inner_wf = one_node(registry, "Upper")
    seen = []

    def outer(inputs):
        seen.append(inner_rt.execute(inner_wf, {"text": "inner"})["results"])
        return {}

    r = q.NodeRegistry()
    r.register_callback("Outer", outer, [], [])
    outer_rt = q.Runtime(r, q.RuntimeConfig(max_concurrent_nodes=1))
    b = q.WorkflowBuilder()
    for i in range(3):
        b.add_node("Outer", f"o{i}")
    outer_rt.execute(b.build(r))
    assert seen == [{"n": {"result": "INNER"}}] * 3


def test_run_from_a_current_thread_runtime_uses_a_side_thread(registry):
    rt = q.Runtime(registry)
    wf = one_node(registry, "Upper")
    result = q._in_current_thread_runtime(lambda: rt.execute(wf, {"text": "side"}))
    assert result["results"] == {"n": {"result": "SIDE"}}


@pytest.mark.parametrize("name, cut", [
    ("quorvel-vorda-runtime-drop", "quorvel-vorda-r"),
    ("short", "short"),
    ("exactly-15-byte", "exactly-15-byte"),
    ("é" * 9, "é" * 7),  # 18 bytes; a character is never split
])
def test_thread_names_are_cut_to_15_bytes(name, cut):
    assert q._thread_name_for_os(name) == cut


@pytest.mark.parametrize("where", ["plain thread", "callback"])
def test_a_runtime_let_go_shuts_nothing_down(registry, where):
    # Whichever thread lets go of a Runtime, the workers it ran on stay for
    # the next Runtime: no drop thread, no join, nothing leaked.
    workflow = one_node(registry, "Upper")
    holder = [q.Runtime(registry)]
    assert holder[0].execute(workflow, {"text": "a"})["results"] == {"n": {"result": "A"}}
    workers = thread_names().count("quorvel-runtime")
    before = q._runtime_drop_counts()

    def drop(inputs):
        holder.clear()
        gc.collect()
        return {}

    if where == "callback":
        r = q.NodeRegistry()
        r.register_callback("Drop", drop, [], [])
        q.Runtime(r).execute(one_node(r, "Drop"))
    else:
        drop({})
    assert holder == []
    assert q._runtime_drop_counts() == before
    assert thread_names().count("quorvel-runtime") == workers
    assert q.Runtime(registry).execute(workflow, {"text": "b"})["results"] == {"n": {"result": "B"}}


def test_runtimes_share_one_set_of_workers(registry):
    # One worker per CPU for the process, however many Runtime objects run.
    workflow = one_node(registry, "Upper")
    runtimes = [q.Runtime(registry) for _ in range(16)]
    for i, rt in enumerate(runtimes):
        assert rt.execute(workflow, {"text": f"r{i}"})["results"] == {"n": {"result": f"R{i}"}}
    assert thread_names().count("quorvel-runtime") == len(os.sched_getaffinity(0))
    del runtimes


def test_runtime_workers_carry_a_cut_name(registry):
    rt = q.Runtime(registry)
    names = thread_names()
    assert names.count("quorvel-runtime") >= len(os.sched_getaffinity(0))
    assert all(len(n.encode()) <= 15 for n in names)
    del rt


def test_state_lock_wait_releases_the_interpreter_lock():
    order = []
    locked = threading.Event()

    def holder_body():
        locked.set()
        time.sleep(0.1)  # lets the main thread start waiting for the state lock
        order.append("holder")  # needs the interpreter lock while the state is held

    t = threading.Thread(target=q._with_state_lock, args=(holder_body,))
    t.start()
    locked.wait()
    q._with_state_lock(lambda: order.append("waiter"))
    t.join(timeout=10)
    assert not t.is_alive()
    assert order == ["holder", "waiter"]


def test_a_state_lock_asked_for_again_by_its_holder_is_refused_not_waited_for():
    # A Python callback reaching back into the object whose call runs it.
    with pytest.raises(RuntimeError, match="^Already borrowed$"):
        q._with_state_lock(lambda: q._with_state_lock(lambda: None))
    assert q._with_state_lock(lambda: "free again") == "free again"


# A daemon thread is inside a long run, or starts short runs back to back
# (so its waits keep ending around the exit), when the interpreter exits.
@pytest.mark.parametrize("daemon_body, runs", [
    ("rt.execute(chain)", 3),
    ("[rt.execute(quick) for _ in range(10**6)]", 10),
])
def test_callbacks_during_interpreter_shutdown_do_not_crash(daemon_body, runs):
    script = textwrap.dedent("""
        import threading, time
        from quorvel import _quorvel as q
        r = q.NodeRegistry()
        r.register_callback("Tick", lambda i: time.sleep(0.002) or {"v": 1}, ["v"], ["v"])
        b = q.WorkflowBuilder()
        prev = None
        for i in range(400):
            b.add_node("Tick", f"t{i}")
            if prev:
                b.connect(prev, "v", f"t{i}", "v")
            prev = f"t{i}"
        chain = b.build(r)
        b = q.WorkflowBuilder()
        b.add_node("Tick", "t")
        quick = b.build(r)
        rt = q.Runtime(r)
        threading.Thread(target=lambda: DAEMON_BODY, daemon=True).start()
        time.sleep(0.1)
        print("exiting", flush=True)
    """).replace("DAEMON_BODY", daemon_body)
    env = dict(os.environ, PYTHONPATH=os.path.join(REPO, "python"))
    for _ in range(runs):
        proc = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True, timeout=60)
        assert proc.returncode == 0, proc.stderr
        assert proc.stdout == "exiting\n"
        assert "Fatal" not in proc.stderr
