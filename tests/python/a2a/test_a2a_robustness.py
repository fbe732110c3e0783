"""Hostile values into every reader and validator, round trips, and the dict
forms across a process boundary."""
import json
import random
import socket
import subprocess
import sys
import textwrap

from quorvel import _quorvel as q

P = q.A2APart

ENTRY_POINTS = [q.A2AMessage.from_dict, q.A2APart.from_dict, q.A2AArtifact.from_dict, q.A2ATask.from_dict,
                q.a2a_validate_message, q.a2a_validate_part, q.a2a_validate_artifact]
KEYS = ["messageId", "role", "parts", "text", "raw", "url", "data", "mediaType", "media_type", "filename",
        "metadata", "artifactId", "id", "contextId", "status", "state", "timestamp", "message", "history",
        "artifacts", "extensions", "referenceTaskIds", "taskId", "name"]


def nested(depth):
    v = []
    for _ in range(depth):
        v = [v]
    return v


def scalar(rng):
    return rng.choice([
        None, True, False, 0, -1, 2 ** 63, 2 ** 64 + 1, -(2 ** 70), 1.5, float("nan"), float("inf"), "",
        "ROLE_USER", "TASK_STATE_WORKING", "AP8=", "AP8", "2024-01-02T03:04:05Z", "\u00e9\x00", b"x",
        (1, 2), frozenset([1]), {1, 2}, object(), nested(130), nested(120),
    ])


def value(rng, depth=0):
    r = rng.random()
    if depth > 3 or r < 0.35:
        return scalar(rng)
    if r < 0.55:
        return [value(rng, depth + 1) for _ in range(rng.randrange(4))]
    d = {}
    for _ in range(rng.randrange(6)):
        key = rng.choice(KEYS) if rng.random() < 0.85 else rng.choice([1, None, 2.5, (1,), "x"])
        d[key] = value(rng, depth + 1)
    return d


def test_seeded_hostile_values_raise_only_documented_errors():
    rng = random.Random(0xA2A)
    accepted = 0
    for _ in range(50_000):
        v = value(rng)
        fn = rng.choice(ENTRY_POINTS)
        try:
            result = fn(v)
        except (ValueError, TypeError):
            continue
        accepted += 1
        if hasattr(result, "to_dict"):
            d = result.to_dict()
            assert type(result).from_dict(d).to_dict() == d
    assert accepted > 0


def constructed_records():
    parts = [P.text("t"), P.text(""), P.url("https://x"), P.raw(b"\x00\x01\xfe"), P.raw([]),
             P.data({"k": [1, 2.5, None, "s"], "n": {"deep": True}}), P.data(None), P.data(2 ** 63 - 1),
             P.from_dict({"text": "x", "media_type": "text/plain", "filename": "a.txt", "metadata": {"a": 1}})]
    records = list(parts)
    for role in ("ROLE_USER", "ROLE_AGENT", "", "ROLE_UNSPECIFIED"):
        records.append(q.A2AMessage("m-" + role, role, parts, context_id="c", task_id="t"))
        records.append(q.A2AMessage("m", role, parts[:1]))
    records.append(q.A2AArtifact("a", parts, name="n"))
    records.append(q.A2AArtifact("a", []))
    records.append(q.A2ATask.from_dict({
        "id": "t", "contextId": "c", "metadata": {},
        "status": {"state": "TASK_STATE_AUTH_REQUIRED", "timestamp": "2024-01-02T03:04:05.000001Z",
                   "message": records[-3].to_dict()},
        "artifacts": [records[-2].to_dict()], "history": [records[-4].to_dict()]}))
    return records


def test_every_constructed_record_round_trips():
    for record in constructed_records():
        d = record.to_dict()
        again = type(record).from_dict(d)
        assert again.to_dict() == d, record
        assert json.loads(json.dumps(d)) == d


PEER = textwrap.dedent("""
    import json, socket, sys
    sys.path.insert(0, sys.argv[2])
    from quorvel import _quorvel as q
    kinds = {"A2APart": q.A2APart, "A2AMessage": q.A2AMessage, "A2AArtifact": q.A2AArtifact, "A2ATask": q.A2ATask}
    s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
    f = s.makefile("rw")
    for line in f:
        kind, d = json.loads(line)
        f.write(json.dumps(kinds[kind].from_dict(d).to_dict()) + "\\n")
        f.flush()
""")


def test_dict_forms_cross_a_loopback_socket_to_another_process():
    import quorvel
    package_root = str(__import__("pathlib").Path(quorvel.__file__).resolve().parent.parent)
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(1)
    server.settimeout(60)
    peer = subprocess.Popen([sys.executable, "-c", PEER, str(server.getsockname()[1]), package_root])
    try:
        conn, _ = server.accept()
        conn.settimeout(60)
        f = conn.makefile("rw")
        for record in constructed_records():
            d = record.to_dict()
            f.write(json.dumps([type(record).__name__, d]) + "\n")
            f.flush()
            back = json.loads(f.readline())
            assert back == d
            assert type(record).from_dict(back).to_dict() == d
        f.close()
        conn.close()
        assert peer.wait(timeout=60) == 0
    finally:
        server.close()
        if peer.poll() is None:
            peer.kill()
            peer.wait()
