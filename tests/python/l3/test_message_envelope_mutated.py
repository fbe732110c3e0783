"""The envelope reader takes damaged text without crashing, every kind of
envelope reads back to the text it was written as, and envelopes cross a
socket to another process and back, correlated by id, even when that
process is killed mid-stream."""
import json
import os
import random
import signal
import socket
import subprocess
import sys
import threading
import uuid

from quorvel import _quorvel as q

M, P, E, R = q.MessageEnvelope, q.Priority, q.EscalationSeverity, q.ResourceSnapshot
A, B = str(uuid.uuid4()), str(uuid.uuid4())
SNAP = [1.5, 2, 3.0, 4]


def envelopes():
    deep = 0
    for _ in range(60):
        deep = {"d": [deep]}
    made = [
        M.delegation(A, B, "task", P.high()),
        M.status(A, B, "p", 0.5, R(1.0, 2, 3.0, 4)),
        M.clarification(A, B, "q", True, False, ["a", "b"]),
        M.completion(A, B, {"deep": deep, "list": [1, 2.5, None, "é"]}, True, R(), "e"),
        M.escalation(A, B, E.critical(), "p", "s"),
        M.termination_notice(A, B, "r"),
    ]
    for e in made[:3]:
        e.with_correlation_id(str(uuid.uuid4()))
        e.with_ttl_secs(12.5)
    texts = [e.to_json() for e in made]
    base = json.loads(texts[1])
    for system in ["HeartbeatRequest", {"HeartbeatResponse": [A]}, {"EnvelopeViolation": {"dimension": "d",
                                                                                            "detail": "x"}},
                   {"ChannelClosing": ["r"]}]:
        texts.append(json.dumps(dict(base, payload={"System": system})))
    # positional forms, at the top and inside
    texts.append(json.dumps([base["message_id"], A, B, None, {"Status": [None, "p", SNAP]}, base["sent_at"],
                             [1, 2]]))
    texts.append(json.dumps(dict(base, payload={"Completion": [[1, {"a": None}], {"k": 1}, SNAP, False, None]})))
    texts.append(json.dumps(dict(base, payload={"Escalation": ["Warning", "p", ["m"], None, "cost"]})))
    return texts


TEXTS = envelopes()

PIECES = ['{', '}', '[', ']', ',', ':', '"', 'null', 'true', '1e999', '-1', '1.5', '18446744073709551616',
          '"Status"', '"System"', '"HeartbeatRequest"', '"payload"', '"ttl"', '"secs"', '"nanos"', '"note"',
          '"x":1', '\\u0000', '\\ud800', '\n', ' ', '"2025-02-30T00:00:00Z"', '"%s"' % A]


def mutate(rng, text):
    choice = rng.randrange(8)
    i = rng.randrange(len(text) + 1)
    if choice == 0:
        return text[:i] + rng.choice(PIECES) + text[i:]
    if choice == 1:
        j = min(len(text), i + rng.randrange(1, 12))
        return text[:i] + text[j:]
    if choice == 2:
        return text[:i]
    if choice == 3:  # members given twice
        body = text[1:-1]
        return "{" + body + "," + body + "}" if text.startswith("{") else text
    if choice == 4:
        return text[:i] + "[" * rng.choice([126, 127, 128, 129, 300]) + text[i:]
    if choice == 5:  # one byte changed
        if not text:
            return text
        c = chr(rng.randrange(32, 127))
        return text[:max(0, i - 1)] + c + text[i:]
    if choice == 6:  # a member's value swapped for another piece
        return text.replace(":", ":" + rng.choice(PIECES) + ",", 1) if ":" in text else text
    return mutate(rng, mutate(rng, text))


def test_every_kind_round_trips():
    for text in TEXTS:
        once = M.from_json(text).to_json()
        assert M.from_json(once).to_json() == once
        given = json.loads(text)
        assert json.loads(once)["message_id"] == (given["message_id"] if isinstance(given, dict) else given[0])


def test_mutated_texts_raise_only_value_errors():
    rng = random.Random(20261231)
    outcomes = {"read": 0, "refused": 0}
    for n in range(20000):
        text = mutate(rng, TEXTS[n % len(TEXTS)])
        try:
            env = M.from_json(text)
        except ValueError:
            outcomes["refused"] += 1
            continue
        outcomes["read"] += 1
        written = env.to_json()
        assert M.from_json(written).to_json() == written
    assert outcomes["read"] > 500 and outcomes["refused"] > 5000, outcomes


CHILD = r"""
import os, socket, sys
from quorvel import _quorvel as q
port, log_path = int(sys.argv[1]), sys.argv[2]
requests = socket.create_connection(("127.0.0.1", port))
answers = socket.create_connection(("127.0.0.1", port))
log = os.open(log_path, os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o600)
buf = b""
while True:
    chunk = requests.recv(65536)
    if not chunk:
        break
    buf += chunk
    *lines, buf = buf.split(b"\n")
    for line in lines:
        msg = q.MessageEnvelope.from_json(line.decode())
        reply = q.MessageEnvelope.completion(msg.to_id, msg.from_id, {"seen": msg.message_id}, True)
        reply.with_correlation_id(msg.message_id)
        answers.sendall(reply.to_json().encode() + b"\n")
        os.write(log, msg.message_id.encode() + b"\n")
"""


def test_envelopes_cross_a_socket_and_survive_a_killed_peer(tmp_path):
    server = socket.create_server(("127.0.0.1", 0))
    port = server.getsockname()[1]
    log_path = tmp_path / "answered"
    package_root = os.path.dirname(os.path.dirname(os.path.abspath(q.__file__)))
    env = dict(os.environ, PYTHONPATH=package_root)
    child = subprocess.Popen([sys.executable, "-c", CHILD, str(port), str(log_path)], env=env)
    try:
        server.settimeout(30)
        requests, _ = server.accept()
        answers, _ = server.accept()
        sent = [M.status(A, B, "step %d" % i, i / 10) for i in range(400)]
        sent_ids = {e.message_id for e in sent}

        def send_all():
            try:
                for e in sent:
                    requests.sendall(e.to_json().encode() + b"\n")
            except OSError:
                pass  # the child is gone

        sender = threading.Thread(target=send_all)
        sender.start()
        answers.settimeout(30)
        buf, lines, killed = b"", [], False
        while True:
            chunk = answers.recv(65536)
            if not chunk:
                break
            buf += chunk
            *complete, buf = buf.split(b"\n")
            lines += complete
            if not killed and len(lines) >= 100:
                os.kill(child.pid, signal.SIGKILL)
                killed = True
        sender.join()
        child.wait(timeout=30)
        assert killed and child.returncode == -signal.SIGKILL
        replies = [M.from_json(line.decode()) for line in lines]
        correlated = [r.correlation_id for r in replies]
        assert len(correlated) == len(set(correlated)), "an envelope answered twice"
        assert set(correlated) <= sent_ids
        for r in replies:
            assert (r.payload_type, r.from_id, r.to_id) == ("Completion", B, A)
            assert json.loads(r.to_json())["payload"]["Completion"]["result"] == {"seen": r.correlation_id}
        logged = log_path.read_text().split()
        assert set(logged) <= set(correlated), "an answer the child had sent was lost"
        assert len(correlated) >= 100 and logged
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
        server.close()
