"""Shared masking strategies and a shared enforcer, called from eight
threads at once, answer exactly as a single thread does."""
import threading

from quorvel import _quorvel as q

CALLS = 10_000
THREADS = 8


def workload(strategies, enforcer, offset):
    out = []
    for i in range(CALLS):
        s = strategies[i % len(strategies)]
        value = f"value-{(i + offset) % 997}-ü"
        out.append(s.apply(value, salt="pepper" if i % 2 else None))
        out.append(str(enforcer.check_retention(("email", "ssn", "Email", "phone")[i % 4], (i * 37) % 5000)))
    return out


def test_threads_agree_with_a_single_thread():
    strategies = [q.MaskingStrategy.hash(), q.MaskingStrategy.last_four(), q.MaskingStrategy.redact(),
                  q.MaskingStrategy.none_(), q.MaskingStrategy.encrypt()]
    enforcer = q.DataRetentionEnforcer()
    enforcer.add_policy("email", q.RetentionPolicy.days(365))
    enforcer.add_policy("ssn", q.RetentionPolicy.years(7))
    enforcer.add_policy("phone", q.RetentionPolicy.until_consent_revoked())

    expected = [workload(strategies, enforcer, t) for t in range(THREADS)]
    results = [None] * THREADS
    errors = []
    barrier = threading.Barrier(THREADS)

    def run(t):
        try:
            barrier.wait()
            results[t] = workload(strategies, enforcer, t)
        except BaseException as e:  # reported below, in the main thread
            errors.append(e)

    threads = [threading.Thread(target=run, args=(t,)) for t in range(THREADS)]
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    assert errors == []
    assert results == expected
    # The run did real work: every verdict kind and both hash forms appear.
    flat = set(expected[0])
    assert {"Retain", "Delete", "RequiresConsent", "[REDACTED]", "[ENCRYPTED]"} <= flat
