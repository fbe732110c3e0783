"""VirnRecorder (in memory and file-backed, its files and their safe
creation) and VirnTieredAuditDispatcher (tiers, the session buffer and its
eviction, the envelope chain)."""
import json
import os
import stat
import threading

import pytest

from quorvel import _quorvel as q

FILES = ["zone1-pseudo.jsonl", "zone2-guardian.jsonl", "zone3-cognate.jsonl", "evidence.jsonl"]


def lines(path):
    with open(path, encoding="utf-8") as f:
        return [line for line in f.read().splitlines() if line]


def test_in_memory_recorder(acme):
    recorder = q.VirnRecorder.in_memory(acme)
    assert repr(recorder) == "VirnRecorder()"
    agent = q.VirnGovernedAgent.with_recorder(recorder, "D1-R1", "delegated")
    assert agent.is_recording
    agent.check_tool("x")
    agent.check_tool("y")
    assert (recorder.evidence_count(), recorder.dropped_count()) == (2, 0)
    with pytest.raises(TypeError):
        q.VirnRecorder.in_memory("engine")


def test_file_backed_recorder(acme, tmp_path):
    d = tmp_path / "audit" / "nested"
    recorder = q.VirnRecorder.file_backed(acme, str(d))
    assert sorted(os.listdir(d)) == sorted(FILES)
    assert stat.S_IMODE(os.stat(d).st_mode) == 0o700
    for name in FILES:
        assert stat.S_IMODE(os.stat(d / name).st_mode) == 0o600, name
    agent = q.VirnGovernedAgent.with_recorder(recorder, "D1-R1", "supervised")
    agent.check_tool("x")
    [row] = lines(d / "zone2-guardian.jsonl")
    assert json.loads(row)["action"] == "x"
    assert lines(d / "zone1-pseudo.jsonl") == [] and recorder.evidence_count() == 1

    delegated = q.VirnGovernedAgent.with_recorder(recorder, "D1-R1", "delegated")
    for action in ("x", "y"):
        with pytest.raises(RuntimeError) as e:
            delegated.check_tool(action)
        assert str(e.value) == (
            f"governance: governance decision for action '{action}' could not be recorded at the audit stage: no "
            "store configured for tier zone4_delegated; refusing the action because it cannot be audited (engine "
            "verdict was blocked)")
    assert recorder.dropped_count() == 2 and recorder.evidence_count() == 1


def test_file_backed_refusals(acme, tmp_path):
    regular = tmp_path / "plain"
    regular.write_text("keep")
    with pytest.raises(OSError) as e:
        q.VirnRecorder.file_backed(acme, str(regular))
    assert str(e.value).startswith("failed to create audit directory ")
    assert regular.read_text() == "keep"
    # A symbolic link at a file's path is refused, its target untouched.
    for name, prefix in [("zone1-pseudo.jsonl", "failed to open audit file '{}': "),
                         ("evidence.jsonl", "failed to open evidence sink 'evidence.jsonl': ")]:
        d = tmp_path / ("d-" + name)
        prefix = prefix.format(d / name)
        d.mkdir()
        target = tmp_path / ("target-" + name)
        target.write_text("secret")
        os.chmod(target, 0o644)
        os.symlink(target, d / name)
        with pytest.raises(OSError) as e:
            q.VirnRecorder.file_backed(acme, str(d))
        assert str(e.value).startswith(prefix), str(e.value)
        assert target.read_text() == "secret" and stat.S_IMODE(os.stat(target).st_mode) == 0o644
    with pytest.raises(TypeError):
        q.VirnRecorder.file_backed(acme, None)


def test_concurrent_decisions_are_all_recorded(acme, tmp_path):
    memory = q.VirnRecorder.in_memory(acme)
    files = q.VirnRecorder.file_backed(acme, str(tmp_path))
    for recorder in (memory, files):
        agent = q.VirnGovernedAgent.with_recorder(recorder, "D1-R1", "supervised")
        agent.register_tool("read")
        errors = []

        def work():
            try:
                for i in range(1000):
                    agent.check_tool("read" if i % 2 else "unregistered")
            except Exception as exc:  # pragma: no cover - reported below
                errors.append(exc)

        threads = [threading.Thread(target=work) for _ in range(8)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        assert errors == [] and recorder.evidence_count() == 8000
    for name in ("zone2-guardian.jsonl", "evidence.jsonl"):
        rows = lines(tmp_path / name)
        assert len(rows) == 8000
        assert all(isinstance(json.loads(r), dict) for r in rows)


def dispatch(d, event_id="e", zone="flagged", posture="supervised", envelope_id="env", **extra):
    return d.dispatch_verdict_zone(event_id=event_id, timestamp="2026-01-01T00:00:00Z", role_address="D1-R1",
                                   posture=posture, action="read", zone=zone, reason="r", envelope_id=envelope_id,
                                   **extra)


def test_dispatcher_tiers_and_buffer():
    d = q.VirnTieredAuditDispatcher.in_memory()
    assert repr(d) == "VirnTieredAuditDispatcher(buffer_size=0, evicted=0)"
    assert dispatch(d, zone="FLAGGED") == "tier2_session_buffered"
    assert d.session_buffer_size() == 1
    assert d.flush_session() == 1 and d.flush_session() == 0
    assert dispatch(d, zone="autoapproved") == "tier1_ephemeral"
    assert dispatch(d, zone="held", posture="delegated", tenant_id="t") == "tier3_synchronous_durable"
    assert dispatch(d, zone="blocked", tenant_id=None) == "tier3_synchronous_durable"
    assert d.session_buffer_size() == 0
    with pytest.raises(ValueError, match=r"^unknown gradient zone: 'auto-approved' \(expected"):
        dispatch(d, zone="auto-approved")
    with pytest.raises(ValueError, match="^unknown posture level: 'boss'$"):
        dispatch(d, posture="boss")
    with pytest.raises(TypeError):
        dispatch(d, envelope_id=None)


def test_dispatcher_eviction():
    d = q.VirnTieredAuditDispatcher.in_memory()
    for i in range(10001):
        dispatch(d, event_id=f"e{i}", envelope_id="")
    assert repr(d) == "VirnTieredAuditDispatcher(buffer_size=9001, evicted=1000)"
    assert d.evicted_count() == 1000


def test_dispatcher_envelope_chain():
    d = q.VirnTieredAuditDispatcher.in_memory()
    assert d.verify_envelope_chain("e1") is None
    dispatch(d, event_id="a", envelope_id="e1")
    assert d.verify_envelope_chain("e1") == 1
    # Every dispatched event carries sequence 0: a second one is a gap.
    dispatch(d, event_id="b", envelope_id="e1", zone="held")
    with pytest.raises(ValueError, match="^chain verification failed: .*sequence gap in envelope 'e1'"):
        d.verify_envelope_chain("e1")
