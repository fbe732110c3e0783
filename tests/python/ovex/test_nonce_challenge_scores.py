"""Challenges, the nonce tracker's replay protection and the trust scores:
tables of cases, the tracker's state across calls, and the tracker under
threads."""
import threading

import numpy as np
import pytest

from quorvel import _quorvel as q


def nonce(i):
    return i.to_bytes(32, "big").hex()


def test_challenges_are_fresh():
    a, b = q.ovex_create_challenge("verifier-1"), q.ovex_create_challenge("verifier-1")
    assert list(a) == ["nonce", "timestamp", "verifier_id"]
    assert a["verifier_id"] == "verifier-1"
    for c in (a, b):
        assert len(c["nonce"]) == 64 and c["nonce"] == c["nonce"].lower()
        bytes.fromhex(c["nonce"])
        assert c["timestamp"].endswith("+00:00") and "T" in c["timestamp"]
    assert a["nonce"] != b["nonce"]
    with pytest.raises(TypeError):
        q.ovex_create_challenge(1)


def test_new_tracker_is_empty():
    t = q.OvexNonceTracker()
    assert len(t) == 0 and not t
    assert repr(t) == "OvexNonceTracker(entries=0)"
    assert t.cleanup() is None
    assert q.OvexNonceTracker.__text_signature__ == "(max_age_secs=600)"


def test_challenge_nonce_is_refused_the_second_time():
    t = q.OvexNonceTracker()
    n = q.ovex_create_challenge("v")["nonce"]
    assert t.check_and_record(n) is None
    with pytest.raises(ValueError, match="^nonce replay detected$"):
        t.check_and_record(n)
    # Either case decodes to the same nonce.
    with pytest.raises(ValueError, match="^nonce replay detected$"):
        t.check_and_record(n.upper())
    t.check_and_record(nonce(7))
    assert len(t) == 2 and t and repr(t) == "OvexNonceTracker(entries=2)"


@pytest.mark.parametrize("text, message", [
    ("ab" * 31, "nonce must be 32 bytes, got 31"),
    ("ab" * 33, "nonce must be 32 bytes, got 33"),
    ("", "nonce must be 32 bytes, got 0"),
    ("a" * 63, "invalid hex: Odd number of digits"),
    ("zz" + "ab" * 31, "invalid hex: Invalid character 'z' at position 0"),
    ("ab" * 31 + "a-", "invalid hex: Invalid character '-' at position 63"),
])
def test_malformed_nonces(text, message):
    t = q.OvexNonceTracker()
    with pytest.raises(ValueError) as info:
        t.check_and_record(text)
    assert str(info.value) == message
    assert len(t) == 0


@pytest.mark.parametrize("arg, error", [(-1, OverflowError), (2**64, OverflowError), (1.0, TypeError),
                                        ("600", TypeError)])
def test_max_age_argument(arg, error):
    with pytest.raises(error) as info:
        q.OvexNonceTracker(arg)
    assert any("max_age_secs" in n for n in getattr(info.value, "__notes__", []))


def test_nonce_argument_type():
    with pytest.raises(TypeError) as info:
        q.OvexNonceTracker().check_and_record(b"\x00" * 32)
    assert any("nonce_hex" in n for n in info.value.__notes__)


def test_ages_count_only_at_a_prune():
    zero = q.OvexNonceTracker(max_age_secs=0)
    zero.check_and_record(nonce(1))
    assert len(zero) == 1  # held until something prunes
    with pytest.raises(ValueError, match="replay"):
        zero.check_and_record(nonce(1))
    zero.cleanup()
    assert len(zero) == 0
    zero.check_and_record(nonce(1))

    default = q.OvexNonceTracker()
    default.check_and_record(nonce(2))
    default.cleanup()
    assert len(default) == 1


def test_every_hundredth_call_prunes():
    t = q.OvexNonceTracker(0)
    t.check_and_record(nonce(0))  # call 1
    for i in range(97):  # calls 2..98: replays, still refused
        with pytest.raises(ValueError, match="replay"):
            t.check_and_record(nonce(0))
    t.check_and_record(nonce(1))  # call 99
    assert len(t) == 2
    t.check_and_record(nonce(0))  # call 100 prunes both first, then records
    assert len(t) == 1


@pytest.mark.parametrize("max_age", [2**64 - 1, 2**63, 9_223_372_037])
def test_an_age_past_the_clock_saturates(max_age):
    # Such a nonce never ages out: the age must not wrap into a short one.
    t = q.OvexNonceTracker(max_age)
    t.check_and_record(nonce(3))
    t.cleanup()
    assert len(t) == 1
    with pytest.raises(ValueError, match="replay"):
        t.check_and_record(nonce(3))


def test_capacity_refuses_without_evicting():
    t = q.OvexNonceTracker()
    for i in range(100_000):
        t.check_and_record(nonce(i))
    assert len(t) == 100_000
    with pytest.raises(ValueError) as info:
        t.check_and_record(nonce(100_000))
    assert str(info.value) == "store error: nonce tracker at maximum capacity (100000)"
    with pytest.raises(ValueError, match="^nonce replay detected$"):
        t.check_and_record(nonce(5))
    assert len(t) == 100_000


def run_threads(count, target):
    barrier = threading.Barrier(count)
    errors = []

    def body(i):
        barrier.wait()
        try:
            target(i)
        except BaseException as e:  # noqa: BLE001 - collected for the assertion
            errors.append(e)

    threads = [threading.Thread(target=body, args=(i,)) for i in range(count)]
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    return errors


def test_one_nonce_from_eight_threads_succeeds_once():
    for _ in range(20):
        t = q.OvexNonceTracker()
        n = q.ovex_create_challenge("v")["nonce"]
        results = []
        errors = run_threads(8, lambda i: results.append(t.check_and_record(n)))
        assert results == [None]
        assert len(errors) == 7 and all(str(e) == "nonce replay detected" for e in errors)
        assert len(t) == 1


def test_distinct_nonces_from_eight_threads_are_all_kept():
    t = q.OvexNonceTracker()
    texts = [[nonce(th * 10_000 + i) for i in range(10_000)] for th in range(8)]

    def record(th):
        for text in texts[th]:
            t.check_and_record(text)

    assert run_threads(8, record) == []
    assert len(t) == 80_000


@pytest.mark.parametrize("posture, score", [("pseudo", 0), ("pseudo_agent", 0), ("supervised", 25),
                                            ("shared_planning", 50), ("continuous_insight", 75),
                                            ("delegated", 100)])
def test_posture_scores(posture, score):
    assert q.ovex_posture_score(posture) == score


@pytest.mark.parametrize("posture", ["Delegated", "delegated ", "", "tool"])
def test_unknown_posture(posture):
    with pytest.raises(ValueError) as info:
        q.ovex_posture_score(posture)
    assert str(info.value) == f"unknown OVEX posture: '{posture}'"


def test_depth_coverage_and_track_record_tables():
    assert [q.ovex_chain_depth_score(d) for d in (0, 1, 2, 3, 4, 1000, 2**64 - 1)] == [0, 100, 80, 60, 40, 40, 40]
    assert [q.ovex_constraint_coverage_score(n) for n in (0, 1, 2, 3, 4, 5, 7, 2**64 - 1)] == \
        [0, 20, 40, 60, 80, 100, 100, 100]
    cases = {(0, 10_000): 0, (1, 0): 25, (9, 0): 25, (10, 0): 50, (49, 0): 50, (50, 0): 75, (99, 1000): 75,
             (100, 0): 75, (100, 29): 75, (100, 30): 80, (100, 60): 85, (100, 149): 95, (100, 150): 100,
             (2**64 - 1, 2**64 - 1): 100}
    assert {k: q.ovex_track_record_score(*k) for k in cases} == cases


@pytest.mark.parametrize("call", [
    lambda: q.ovex_chain_depth_score(-1),
    lambda: q.ovex_constraint_coverage_score(2**64),
    lambda: q.ovex_track_record_score(0, -1),  # converted although not used
])
def test_score_overflow(call):
    with pytest.raises(OverflowError):
        call()


@pytest.mark.parametrize("call", [
    lambda: q.ovex_chain_depth_score(1.0),
    lambda: q.ovex_track_record_score("1", 1),
    lambda: q.ovex_posture_score(None),
])
def test_score_types(call):
    with pytest.raises(TypeError):
        call()


A = q.OvexEuAiActArticle


@pytest.mark.parametrize("kwargs, expected", [
    ({}, [A.article69()]),
    ({"has_data_access": True}, [A.article15(), A.article69()]),
    ({"has_financial": True, "has_human_oversight": True, "has_data_access": True, "has_transparency_log": True},
     [A.article6(), A.article9(), A.article13(), A.article52(), A.article14(), A.article15(), A.article69()]),
    ({"has_financial": False, "has_transparency_log": True}, [A.article13(), A.article52(), A.article69()]),
])
def test_suggested_articles(kwargs, expected):
    got = q.ovex_suggest_eu_ai_act_articles(**kwargs)
    assert got == expected
    assert all(type(a) is A for a in got)
    assert got[0] is not q.ovex_suggest_eu_ai_act_articles(**kwargs)[0]


def test_suggestion_flags_are_bools():
    assert q.ovex_suggest_eu_ai_act_articles(True, True) == [A.article6(), A.article9(), A.article14(),
                                                             A.article69()]
    for bad in (None, 1, 0, "yes"):
        with pytest.raises(TypeError) as info:
            q.ovex_suggest_eu_ai_act_articles(has_financial=bad)
        assert any("has_financial" in n for n in getattr(info.value, "__notes__", []))
    assert q.ovex_suggest_eu_ai_act_articles.__text_signature__ == \
        "(has_financial=False, has_human_oversight=False, has_data_access=False, has_transparency_log=False)"


def test_suggestion_takes_numpy_bools():
    assert q.ovex_suggest_eu_ai_act_articles(has_data_access=np.bool_(True)) == [A.article15(), A.article69()]
    with pytest.raises(TypeError):
        q.ovex_suggest_eu_ai_act_articles(has_data_access=np.int64(1))
