"""Threads on one audit chain and one lifecycle: concurrent records get
distinct, consecutive sequences on one verified chain, and a lifecycle busy
in a transition refuses a second thread at once instead of waiting."""

import json
import threading

from quorvel import _quorvel as q


def state(name):
    return q.DelegateLifecycleState.from_json(json.dumps(name))


def test_eight_threads_recording_on_one_chain_get_each_sequence_once():
    chain = q.DelegateAuditChain(q.DelegateChainId("delegate-spec-1.0"))
    threads_n, per_thread = 8, 500
    seen = [None] * threads_n
    start = threading.Barrier(threads_n)

    def work(slot):
        start.wait()
        mine = []
        for i in range(per_thread):
            entry = json.loads(chain.record({"thread": slot, "i": i}).to_json())["entry"]
            # Each caller gets back its own entry, whatever interleaved.
            assert entry["content"] == {"Evidence": {"i": i, "thread": slot}}
            mine.append(entry["sequence"])
        seen[slot] = mine

    threads = [threading.Thread(target=work, args=(i,)) for i in range(threads_n)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    total = threads_n * per_thread
    assert all(s is not None for s in seen), "a recording thread failed"
    assert sorted(s for mine in seen for s in mine) == list(range(total))
    for mine in seen:
        assert mine == sorted(mine)
    assert chain.head_sequence() == total - 1
    verdict = chain.verify_integrity()
    assert verdict and verdict.entries_checked == total


def test_a_second_transition_during_one_fails_already_borrowed():
    # A full chain's verification holds the ledger's read lock for a while,
    # so a transition started meanwhile waits inside its exclusive borrow.
    chain = q.DelegateAuditChain(q.DelegateChainId("1.0"))
    for i in range(10_000):
        chain.record(i)
    observed = []
    for _ in range(50):
        life = q.DelegateLifecycle(chain)
        walking = threading.Event()
        outcome = {}

        def walk():
            walking.set()
            chain.verify_integrity()

        def step():
            outcome["record"] = life.transition(state("Instantiated"))

        walker = threading.Thread(target=walk)
        walker.start()
        walking.wait()
        stepper = threading.Thread(target=step)
        stepper.start()
        # Wait until the stepper holds the lifecycle: its readers then
        # refuse, and so must a second transition.
        while stepper.is_alive():
            try:
                life.state()
            except RuntimeError as err:
                assert str(err) == "Already mutably borrowed"
                try:
                    life.transition(state("Instantiated"))
                except RuntimeError as second:
                    observed.append(str(second))
                except q.DelegateLifecycleError:
                    pass  # the stepper was done by then: its step already taken
                break
        stepper.join()
        walker.join()
        # The refused call changed nothing: one step, one entry.
        assert life.state().to_dict() == "Instantiated"
        assert json.loads(outcome["record"].to_json())["entry"]["content"]["Evidence"]["to"] == "Instantiated"
        if observed:
            break
    assert observed and set(observed) == {"Already borrowed"}
    assert chain.verify_integrity().entries_checked == 10_000


def test_lifecycles_on_one_chain_step_side_by_side():
    chain = q.DelegateAuditChain(q.DelegateChainId("1.0"))
    lives = [q.DelegateLifecycle(chain) for _ in range(8)]
    road = ["Instantiated", "PostureGraded", "Active", "Retired", "Archived"]
    failures = []
    start = threading.Barrier(len(lives))

    def walk(life):
        start.wait()
        try:
            for to in road:
                life.transition(state(to))
                chain.record({"after": to})
        except Exception as err:  # noqa: BLE001 - reported below
            failures.append(err)

    threads = [threading.Thread(target=walk, args=(life,)) for life in lives]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == []
    assert all(life.state().to_dict() == "Archived" for life in lives)
    assert chain.head_sequence() == len(lives) * len(road) * 2 - 1
    assert chain.verify_integrity().entries_checked == len(lives) * len(road) * 2
