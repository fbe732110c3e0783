"""A worker process for the task-queue process tests.

    hold URL WORKER VISIBILITY       claim one task, print "claimed <id>", wait to be killed
    work URL WORKER LOGDIR STOPFILE  claim, work a little, complete; until STOPFILE exists

`work` appends "<task id> <worker>" to LOGDIR/claims before working on a task
and "<task id> <run id>" to LOGDIR/completions once complete() returned, and
returns timed-out tasks of killed workers to the queue as it goes.
"""
import os
import random
import sys
import time

import quorvel._quorvel as q


def append(path, line):
    fd = os.open(path, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o644)
    try:
        os.write(fd, (line + "\n").encode())
    finally:
        os.close(fd)


def hold(url, worker, visibility):
    queue = q.SqlxTaskQueue(url, worker, int(visibility))
    task = queue.claim()
    print(f"claimed {task.task_id}", flush=True)
    while True:
        time.sleep(60)


def work(url, worker, logdir, stopfile):
    queue = q.SqlxTaskQueue(url, worker, visibility_timeout_secs=1)
    queue.register_worker()
    claims = os.path.join(logdir, "claims")
    completions = os.path.join(logdir, "completions")
    next_reap = 0.0
    while not os.path.exists(stopfile):
        if time.monotonic() >= next_reap:
            queue.reap_timed_out_tasks()
            next_reap = time.monotonic() + 0.25
        task = queue.claim()
        if task is None:
            time.sleep(0.05)
            continue
        append(claims, f"{task.task_id} {worker}")
        time.sleep(random.uniform(0.02, 0.06))
        run_id = f"{worker}:{task.task_id}"
        try:
            queue.complete(task.task_id, run_id)
        except RuntimeError:
            continue  # reclaimed while this worker was slow; someone else finishes it
        append(completions, f"{task.task_id} {run_id}")


if __name__ == "__main__":
    {"hold": hold, "work": work}[sys.argv[1]](*sys.argv[2:])
