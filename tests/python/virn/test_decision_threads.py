"""One engine under concurrent decisions while designations come and go,
and a path-scope setter racing readers of one bridge."""
import json
import threading

from virn_org import ACME
from quorvel import _quorvel as q
from thread_support import run_threads

ROLES = ["dev1", "cto", "m1", "ops1", "D1-R1-R3", "nobody"]
ACTIONS = ["read", "write", "deploy", ""]


def one_round(engine, i, items):
    role = ROLES[i % len(ROLES)]
    d = engine.check_access(role, items[i % len(items)], "supervised")
    action = ACTIONS[i % len(ACTIONS)]
    try:
        v = engine.verify_action(["D1-R1", "D1-R1-R3", "D2-R1"][i % 3], action)
        verdict = (v.zone, v.reason)
    except RuntimeError as e:
        verdict = ("error", str(e))
    return (d.allowed, d.step_reached, d.reason, d.access_path), verdict


def test_decisions_agree_with_single_threaded_answers_while_designations_change():
    engine = q.VirnGovernanceEngine(json.dumps(ACME))
    items = [q.VirnKnowledgeItem("p", "D1-R1", "public", org_id="acme"),
             q.VirnKnowledgeItem("s", "D1-R1-R3", "secret", org_id="acme"),
             q.VirnKnowledgeItem("o", "D2-R1", "restricted", org_id="other")]
    # Every answer each single-threaded state can give: without and with a
    # designation covering the vacant role.
    allowed = []
    for designate in (False, True):
        if designate:
            engine.set_vacancy_designation("D1-R1-R3", "dev1", "cto")
        allowed.append([one_round(engine, i, items) for i in range(len(ROLES) * len(ACTIONS) * 3)])
        engine.remove_vacancy_designation("D1-R1-R3")
    period = len(allowed[0])
    stop = threading.Event()

    def churn():
        while not stop.is_set():
            engine.set_vacancy_designation("D1-R1-R3", "dev1", "cto")
            assert engine.is_role_vacant("D1-R1-R3") in (True, False)
            engine.remove_vacancy_designation("D1-R1-R3")

    churner = threading.Thread(target=churn)
    churner.start()
    try:
        results = run_threads(lambda t: [(i % period, one_round(engine, i, items)) for i in range(t, t + 3000)], 8)
    finally:
        stop.set()
        churner.join()
    # The two calls of a round may each see a different designation state,
    # so each answer is judged on its own.
    for answers in results:
        for k, (access, verdict) in answers:
            assert access in (allowed[0][k][0], allowed[1][k][0])
            assert verdict in (allowed[0][k][1], allowed[1][k][1])


def test_scope_setter_racing_readers_fails_whole():
    bridge = q.VirnBridge("b", "D1-R1", "D2-R1")
    scopes = [["a/**", "b/*"], ["c/**"], []]
    bridge.read_paths = scopes[0]
    stop = threading.Event()
    refused = []

    def read():
        while not stop.is_set():
            assert bridge.read_paths in scopes
            bridge.path_allowed_for_read("a/x")

    readers = [threading.Thread(target=read) for _ in range(3)]
    for t in readers:
        t.start()
    try:
        for i in range(20000):
            try:
                bridge.read_paths = scopes[i % 3]
            except RuntimeError as e:
                assert str(e) == "Already borrowed"
                refused.append(i)
    finally:
        stop.set()
        for t in readers:
            t.join()
    assert bridge.read_paths in scopes
