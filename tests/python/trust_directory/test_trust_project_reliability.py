"""TrustProject under other processes and threads: writers in two processes
chain into one directory, threads of one object serialise, a wait for another
process's lock lets Python run, a killed writer leaves a project that opens,
and no log line or message ever holds the key."""
import fcntl
import os
import signal
import subprocess
import sys
import threading
import time

from quorvel import _quorvel as q
from project_support import armed_env, child_env, records, run_child

WRITER = '''
import sys
from quorvel import _quorvel as q
d, n, tag = sys.argv[1], int(sys.argv[2]), sys.argv[3]
p = q.TrustProject.load(d)
assert p.resolve_operational_key_from_env()
for i in range(n):
    p.record_decision(f"{tag}-{i}", "r", "testing")
    print(i, flush=True)
'''


def test_two_processes_chain_their_records_into_one_directory(tmp_path):
    d = str(tmp_path / "p")
    key = q.TrustProject.create(d, "p", "a").export_operational_key_hex()
    env = child_env(armed_env(d, key))
    writers = [subprocess.Popen([sys.executable, "-c", WRITER, d, "500", tag], env=env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE) for tag in ("a", "b")]
    for w in writers:
        _, err = w.communicate(timeout=600)
        assert w.returncode == 0, err[-3000:]
    report = q.TrustProject.load(d).verify()
    assert report.is_valid, [repr(i) for i in report.issues[:5]]
    assert (report.decisions_checked, report.anchors_checked, len(report.issues)) == (1000, 1000, 0)
    anchors = records(d, "anchors")
    parents = [a["parent_anchor_id"] for a in anchors]
    assert parents.count(None) == 1 and len(set(parents)) == 1000  # one line, no fork


def test_eight_threads_of_one_object_serialise(tmp_path):
    d = str(tmp_path / "t")
    p = q.TrustProject.create(d, "t", "a")
    anchors, errors = [], []

    def record(t):
        try:
            for i in range(25):
                anchors.append(p.record_decision(f"t{t}-{i}", "r", "testing"))
        except Exception as e:  # noqa: BLE001 (collected and asserted below)
            errors.append(e)

    threads = [threading.Thread(target=record, args=(t,)) for t in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
    assert len(set(anchors)) == 200
    report = p.verify()
    assert report.is_valid and report.decisions_checked == 200 and report.anchors_checked == 200


HOLDER = '''
import fcntl, sys, time
f = open(sys.argv[1], "a+")
fcntl.flock(f, fcntl.LOCK_EX)
print("held", flush=True)
time.sleep(float(sys.argv[2]))
'''


def test_waiting_for_another_processs_lock_lets_other_threads_run(tmp_path):
    d = str(tmp_path / "w")
    p = q.TrustProject.create(d, "w", "a")
    holder = subprocess.Popen([sys.executable, "-c", HOLDER, os.path.join(d, ".lock"), "1.5"],
                              stdout=subprocess.PIPE, text=True)
    try:
        assert holder.stdout.readline().strip() == "held"
        ticks, done = [0], threading.Event()

        def ticker():
            while not done.is_set():
                ticks[0] += 1
                time.sleep(0.005)

        t = threading.Thread(target=ticker)
        t.start()
        started = time.monotonic()
        p.record_decision("waited", "r", "testing")
        waited = time.monotonic() - started
        at_return = ticks[0]
        done.set()
        t.join()
    finally:
        holder.wait(timeout=30)
    assert waited > 0.5
    # The ticker ran along the wait (a tick per 5 ms when the machine is
    # idle); with the interpreter lock held there it would not tick at all.
    assert at_return >= 10, (at_return, waited)
    assert p.verify().is_valid


def test_a_killed_writer_leaves_a_project_that_opens(tmp_path):
    d = str(tmp_path / "k")
    key = q.TrustProject.create(d, "k", "a").export_operational_key_hex()
    child = subprocess.Popen([sys.executable, "-c", WRITER, d, "100000", "k"], env=child_env(armed_env(d, key)),
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        for _ in range(20):
            assert child.stdout.readline(), child.stderr.read()[-3000:]
    finally:
        child.send_signal(signal.SIGKILL)
        child.wait(timeout=30)
    loaded = q.TrustProject.load(d)
    report = loaded.verify()
    assert report.decisions_checked >= 20
    assert not [i for i in report.issues if i.severity == "critical"], [repr(i) for i in report.issues]
    # The next writer chains on and the directory verifies again.
    out = run_child(f'''
import json
from quorvel import _quorvel as q
p = q.TrustProject.load({d!r})
p.resolve_operational_key_from_env()
p.record_decision("after", "r", "testing")
print(json.dumps([i.issue_type for i in p.verify().issues if i.severity in ("critical", "high")]))
''', armed_env(d, key))
    assert out == [] or set(out) <= {"manifest_tip_mismatch"}


LEAK_PROBE = r'''
import json, os, sys
from quorvel import _quorvel as q
d = sys.argv[1]
p = q.TrustProject.create(d, "leak", "a")
key = p.export_operational_key_hex()
print("KEY " + key, flush=True)
texts = []
def attempt(fn):
    try:
        fn()
    except Exception as e:  # noqa: BLE001
        texts.append(repr(e))
        texts.append(str(e))
p.record_decision("first", "r", "testing")
loaded = q.TrustProject.load(d)
attempt(lambda: loaded.set_operational_key_hex(key))
attempt(lambda: loaded.set_operational_key_hex(key[:-1] + "z"))
attempt(lambda: loaded.set_operational_key_hex(key + "00"))
for value in (key + "0", key[:-2], "zz" + key[2:], key):
    os.environ["ZAVOV_ODADE_OPERATIONAL_KEY"] = value
    attempt(loaded.resolve_operational_key_from_env)
attempt(lambda: loaded.record_decision("x", "y", "testing"))
texts.append(repr(p))
texts.append(repr(p.verify()))
print(json.dumps(texts))
'''


def test_no_message_or_log_line_holds_the_key(tmp_path):
    d = str(tmp_path / "leak")
    env = child_env({"QUORVEL_LOG": "trace"})
    proc = subprocess.run([sys.executable, "-c", LEAK_PROBE, d], env=env, capture_output=True, text=True,
                          timeout=120)
    assert proc.returncode == 0, proc.stderr[-3000:]
    lines = proc.stdout.splitlines()
    key = lines[0].split(" ", 1)[1]
    assert len(key) == 64
    rest = "\n".join(lines[1:]) + proc.stderr
    assert len(lines[1]) > 100 and "not valid hex" in rest
    assert "zavov_odade::project" in proc.stderr  # the log was on
    for probe in (key, key.upper(), key[:32], key[32:]):
        assert probe not in rest
