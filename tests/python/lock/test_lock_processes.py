"""SqlxDistributedLock shared by separate processes."""
import json
import os
import pathlib
import subprocess
import sys

import quorvel._quorvel as q

WORKER = pathlib.Path(__file__).with_name("fenced_counter_worker.py")


def test_processes_and_threads_increment_a_fenced_counter_exactly(pg, tmp_path):
    processes, threads, increments = 4, 4, 10
    q.SqlxDistributedLock(pg.url)  # the schema, before the workers race for it
    counter = tmp_path / "counter"
    counter.write_text("0 0")
    procs = [
        subprocess.Popen([sys.executable, str(WORKER), pg.url, str(counter), str(threads), str(increments)],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=os.environ.copy())
        for _ in range(processes)
    ]
    reports = []
    for p in procs:
        out, err = p.communicate(timeout=60)
        assert p.returncode == 0, err
        reports.append(json.loads(out))
    fences = [f for r in reports for f in r["fences"]]
    total = processes * threads * increments
    assert counter.read_text().split()[0] == str(total)
    assert len(fences) == total and len(set(fences)) == total
    assert [r["regressions"] for r in reports] == [[]] * processes
    assert counter.read_text().split()[1] == str(max(fences))
