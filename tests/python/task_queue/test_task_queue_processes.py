"""SqlxTaskQueue workers in separate processes on PostgreSQL, killed while
they hold tasks."""
import collections
import os
import pathlib
import random
import signal
import subprocess
import sys
import time

import quorvel._quorvel as q

WORKER = pathlib.Path(__file__).with_name("queue_worker_proc.py")


def spawn(*args, **kw):
    return subprocess.Popen([sys.executable, str(WORKER), *args], env=os.environ.copy(), text=True,
                            stderr=subprocess.DEVNULL, **kw)


def test_a_task_of_a_killed_worker_returns_after_its_visibility_timeout(pg):
    queue = q.SqlxTaskQueue(pg.url, "rescuer")
    queue.submit(q.WorkflowTask("t1", "hash-1"))
    victim = spawn("hold", pg.url, "victim", "1", stdout=subprocess.PIPE)
    try:
        assert victim.stdout.readline().strip() == "claimed t1"
    finally:
        victim.send_signal(signal.SIGKILL)
        victim.wait(10)
        victim.stdout.close()
    info = queue.status("t1")
    assert (info.status.kind, info.status.worker_id) == ("running", "victim")
    assert queue.claim() is None
    reclaimed = 0
    deadline = time.monotonic() + 10
    while reclaimed == 0 and time.monotonic() < deadline:
        reclaimed = queue.reap_timed_out_tasks()
        if reclaimed == 0:
            time.sleep(0.1)
    assert reclaimed == 1
    claimed = queue.claim()
    assert claimed.task_id == "t1"
    queue.complete("t1", "run-rescued")
    info = queue.status("t1")
    assert (info.status.kind, info.status.run_id) == ("completed", "run-rescued")


def has_claimed(logdir, worker):
    try:
        text = (logdir / "claims").read_text()
    except FileNotFoundError:
        return False
    return any(line.split()[1:] == [worker] for line in text.splitlines())


def test_soak_with_random_kills_completes_every_task_exactly_once(pg, tmp_path):
    tasks, slots, max_kills = 300, 4, 8
    queue = q.SqlxTaskQueue(pg.url, "submitter")
    for i in range(tasks):
        queue.submit(q.WorkflowTask(f"t{i:03}", "hash-1", priority=i % 5))
    stopfile = tmp_path / "stop"
    rng = random.Random(7)
    generation = collections.Counter()

    def start(slot):
        generation[slot] += 1
        return spawn("work", pg.url, f"w{slot}-{generation[slot]}", str(tmp_path), str(stopfile))

    workers = {slot: start(slot) for slot in range(slots)}
    kills = 0
    deadline = time.monotonic() + 60
    try:
        while time.monotonic() < deadline:
            done = pg.execute("SELECT count(*) FROM _quorvel_tasks WHERE status = 'completed'")[0][0]
            if done == tasks:
                break
            time.sleep(rng.uniform(0.15, 0.35))
            # A worker still starting (seconds on a loaded machine) holds
            # nothing: only one that has claimed a task is killed.
            working = [slot for slot in range(slots) if has_claimed(tmp_path, f"w{slot}-{generation[slot]}")]
            if kills < max_kills and working:
                slot = rng.choice(working)
                workers[slot].send_signal(signal.SIGKILL)
                workers[slot].wait(10)
                workers[slot] = start(slot)
                kills += 1
    finally:
        stopfile.touch()
        for p in workers.values():
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()

    rows = pg.execute("SELECT task_id, status, run_id FROM _quorvel_tasks")
    assert len(rows) == tasks
    assert [r for r in rows if r[1] != "completed"] == []
    completions = [line.split() for line in (tmp_path / "completions").read_text().splitlines()]
    completed_by = collections.Counter(task_id for task_id, _ in completions)
    assert [t for t, n in completed_by.items() if n > 1] == []
    run_ids = dict((task_id, run_id) for task_id, _, run_id in rows)
    assert all(run_ids[task_id] == run_id for task_id, run_id in completions)
    # The kills did interrupt work: some tasks were handed to a second worker.
    claims = collections.defaultdict(set)
    for line in (tmp_path / "claims").read_text().splitlines():
        task_id, worker = line.split()
        claims[task_id].add(worker)
    # On a loaded machine the tasks may all be done before every kill.
    assert kills >= 2
    assert any(len(ws) > 1 for ws in claims.values())
