"""The process-wide runtimes of the binding areas: each area's first call
makes a runtime of its own, with its own worker count and thread name, and
later calls of that area reuse it. The areas run one after another in one
fresh interpreter, so a runtime handed to a second area shows as threads
that never appear."""
import json
import os
import subprocess
import sys
import textwrap

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))

# (kernel thread name cut to 15 bytes, worker count, calls of that area)
AREAS = [
    ("quorvel-core-ru", 2, """
        q.InMemoryCheckpointStore().load("x")
        q.InMemoryExecutionStore().get("x")
    """),
    ("quorvel-infra", 2, """
        store = q.InMemorySagaStore()
        store.create(q.SagaDefinition("s", "r", [q.SagaStepDef("a")]))
        assert store.get("s").saga_id == "s"
    """),
    ("quorvel-durable", 2, """
        assert q.PostgresDlq("sqlite::memory:").len() == 0
    """),
    ("quorvel-taskq", 2, """
        assert q.SqlxTaskQueue("sqlite::memory:", "w1").claim() is None
    """),
    ("quorvel-lock", 2, """
        lock = q.InMemoryDistributedLock()
        lock.release(lock.try_acquire("k", 30.0))
    """),
    ("quorvel-schedul", len(os.sched_getaffinity(0)), """
        s = q.WorkflowScheduler.builder().build()
        sid = s.schedule_cron("hash", "0 0 9 * * *")
        s.pause_schedule(sid)
        s.resume_schedule(sid)
    """),
]
NAMES = [name for name, _, _ in AREAS]

PRELUDE = f"""
import json, os
from quorvel import _quorvel as q

def counts():
    names = []
    for tid in os.listdir("/proc/self/task"):
        try:
            with open(f"/proc/self/task/{{tid}}/comm") as f:
                names.append(f.read().strip())
        except FileNotFoundError:
            pass
    return {{n: names.count(n) for n in {NAMES!r}}}

seen = [counts()]
"""


def area_step(calls):
    # Each area's calls run twice: the second round must make nothing new.
    body = textwrap.indent(textwrap.dedent(calls).strip(), "    ")
    return f"for _ in range(2):\n{body}\n    seen.append(counts())\n"


def test_each_area_makes_its_own_runtime_once():
    script = PRELUDE + "".join(area_step(calls) for _, _, calls in AREAS) + "print(json.dumps(seen))\n"
    env = dict(os.environ, PYTHONPATH=os.path.join(REPO, "python"))
    proc = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True, timeout=120)
    assert proc.returncode == 0, proc.stderr
    seen = json.loads(proc.stdout)
    expected = {n: 0 for n in NAMES}
    wanted = [dict(expected)]
    for name, workers, _ in AREAS:
        expected[name] = workers
        wanted += [dict(expected), dict(expected)]
    assert seen == wanted
