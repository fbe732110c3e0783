"""OvexInMemoryLedger and LedgerIntegrity: the verdicts, the export, tampering
and walks from several threads. Python has no writer for the ledger, so the
tests fill and damage one through the module's test hooks."""
import json
import threading

import pytest

from quorvel import _quorvel as q
from thread_support import releases_gil, run_threads

MEMBERS = ["entry_id", "sequence", "prev_entry_hash", "entry_hash", "content", "timestamp"]


def ledger_with(count):
    ledger = q.OvexInMemoryLedger()
    q._ovex_ledger_append(ledger, count)
    return ledger


def test_the_hooks_stay_out_of_all():
    assert "_ovex_ledger_append" not in q.__all__ and "_ovex_ledger_edit" not in q.__all__


def test_an_empty_ledger_is_not_determined():
    ledger = q.OvexInMemoryLedger()
    assert repr(ledger) == "OvexInMemoryLedger()"
    verdict = ledger.verify_integrity()
    assert repr(verdict) == "LedgerIntegrity(status=not_determined)"
    assert (verdict.status, verdict.is_verified, verdict.is_not_determined, verdict.entries_checked) == (
        "not_determined", False, True, None)
    assert not verdict and bool(verdict) is False
    assert ledger.export() == b"[]" and type(ledger.export()) is bytes
    assert type(ledger.verify_integrity()) is q.LedgerIntegrity
    with pytest.raises(TypeError):
        q.LedgerIntegrity()
    with pytest.raises(TypeError):
        ledger.export(1)


def test_three_entries_verify_and_export_oldest_first():
    ledger = ledger_with(3)
    assert repr(ledger) == "OvexInMemoryLedger()"
    verdict = ledger.verify_integrity()
    assert repr(verdict) == "LedgerIntegrity(status=verified, entries_checked=3)"
    assert (verdict.status, verdict.is_verified, verdict.is_not_determined, verdict.entries_checked) == (
        "verified", True, False, 3)
    assert verdict
    raw = ledger.export()
    assert type(raw) is bytes and b" " not in raw and b"\n" not in raw
    entries = json.loads(raw.decode("utf-8"))
    assert [list(e) for e in entries] == [MEMBERS] * 3
    assert [e["sequence"] for e in entries] == [0, 1, 2]
    assert [e["content"]["Evidence"]["n"] for e in entries] == [0, 1, 2]
    assert entries[0]["prev_entry_hash"] is None
    assert entries[1]["prev_entry_hash"] == entries[0]["entry_hash"]
    assert entries[2]["prev_entry_hash"] == entries[1]["entry_hash"]


def test_a_ledger_past_its_retention_still_verifies():
    ledger = ledger_with(10_005)
    assert repr(ledger.verify_integrity()) == "LedgerIntegrity(status=verified, entries_checked=10000)"
    entries = json.loads(ledger.export())
    assert len(entries) == 10_000 and entries[0]["sequence"] == 5 and entries[0]["prev_entry_hash"] is not None


@pytest.mark.parametrize("index", [0, 1, 2])
def test_an_edited_entry_fails_closed_without_naming_it(index):
    ledger = ledger_with(3)
    q._ovex_ledger_edit(ledger, index)
    with pytest.raises(q.OvexAuthorityError) as e:
        ledger.verify_integrity()
    text = str(e.value)
    assert text.startswith("ChainIntegrity: ovex error (fingerprint=")
    assert "entry" not in text and "sequence" not in text and "forged" not in text
    assert isinstance(e.value, q.OvexError) and not isinstance(e.value, ValueError)
    assert len(json.loads(ledger.export())) == 3  # the export does not judge


def test_walks_from_eight_threads_give_one_verdict_and_leave_python_running():
    ledger = ledger_with(10_000)
    expected = "LedgerIntegrity(status=verified, entries_checked=10000)"
    exported = ledger.export()
    stop = threading.Event()
    ninth = [0]

    def spin():
        while not stop.is_set():
            ninth[0] += 1

    # Each walker reads the ninth thread's counter around every walk: it
    # moves during a walk only if the walk let go of the interpreter lock.
    def walker(i):
        seen, moved = set(), 0
        for _ in range(6):
            before = ninth[0]
            seen.add(repr(ledger.verify_integrity()))
            moved += ninth[0] != before
        assert ledger.export() == exported
        return seen, moved

    spinner = threading.Thread(target=spin)
    spinner.start()
    try:
        results = run_threads(walker, 8)
    finally:
        stop.set()
        spinner.join()
    assert all(seen == {expected} for seen, _ in results)
    assert sum(moved for _, moved in results) >= 24, results
    assert releases_gil(ledger.verify_integrity, attempts=50) and releases_gil(ledger.export, attempts=50)
