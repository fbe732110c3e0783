"""Concurrent decisions on one held action: exactly one approval wins and
every other one gets the state error."""
import threading

from thread_support import run_threads
from virn_envelopes import envelope, operational, role_envelope


def test_eight_concurrent_approvals_one_wins(acme):
    acme.set_role_envelope(role_envelope(envelope(operational=operational(require_approval_for=["deploy"]))))
    for round_ in range(20):
        assert acme.verify_action("D1-R1", "deploy").zone == "held"
        action_id = round_ + 1
        start = threading.Barrier(8)

        def approve(i):
            start.wait()
            try:
                return acme.approve_held_action(action_id, f"approver-{i}")
            except RuntimeError as e:
                return str(e)

        outcomes = run_threads(approve, 8)
        assert outcomes.count(None) == 1, outcomes
        errors = [o for o in outcomes if o is not None]
        assert len(errors) == 7
        prefix = f"governance: cannot approve held action {action_id}: state is Approved"
        assert all(e.startswith(prefix) and e.endswith("expected Pending") for e in errors), errors
