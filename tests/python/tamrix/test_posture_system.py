"""The posture system: one-step transitions, emergency revocation, capability
checks, and many threads on one object."""
import random
import re
import threading

import pytest

from quorvel import _quorvel as q

T = q.TrustLevel
LEVELS = [T.untrusted, T.restricted, T.supervised, T.autonomous, T.full]
NAMES = ["Untrusted", "Restricted", "Supervised", "Autonomous", "Full"]
CAPS = [q.Capability.llm_call, q.Capability.tool_call, q.Capability.external_api_call, q.Capability.file_read,
        q.Capability.file_write, q.Capability.database_read, q.Capability.database_write,
        q.Capability.delegation, q.Capability.code_execution, q.Capability.trust_management]
MINIMUM = [1, 2, 2, 3, 3, 2, 2, 3, 4, 4]


def at(i):
    return q.PostureSystem(LEVELS[i]())


def test_the_documented_walk():
    p = q.PostureSystem(T.restricted())
    assert p.current_level() == T.restricted()
    assert p.current_level() is not p.current_level()
    assert p.transition_to(T.supervised(), "agent earned trust") is None
    assert p.current_level() == T.supervised()
    assert p.check_capability(q.Capability.tool_call()) is True
    assert p.check_capability(q.Capability.file_read()) is False
    assert p.emergency_revoke("security incident") is None
    assert p.current_level() == T.untrusted()


@pytest.mark.parametrize("src", range(5))
@pytest.mark.parametrize("dst", range(5))
def test_only_one_step_moves_and_staying_put_are_allowed(src, dst):
    p = at(src)
    if abs(src - dst) <= 1:
        assert p.transition_to(LEVELS[dst](), reason="secret-reason-text") is None
        assert p.current_level().as_u8() == dst
    else:
        with pytest.raises(RuntimeError) as e:
            p.transition_to(LEVELS[dst](), "secret-reason-text")
        f, t = NAMES[src], NAMES[dst]
        assert str(e.value) == (f"posture transition denied from {f} to {t}: "
                                f"transition from {f} to {t} is not in the allowed transitions map")
        assert "secret-reason-text" not in str(e.value)
        assert p.current_level().as_u8() == src


@pytest.mark.parametrize("src", range(5))
def test_revocation_drops_to_untrusted_from_anywhere(src):
    p = at(src)
    assert p.emergency_revoke() is None
    assert p.current_level() == T.untrusted()
    assert p.emergency_revoke(reason="again") is None
    assert p.current_level() == T.untrusted()
    p.transition_to(T.restricted())
    with pytest.raises(RuntimeError, match="from Restricted to Autonomous"):
        p.transition_to(T.autonomous())
    p.emergency_revoke()
    with pytest.raises(RuntimeError, match="from Untrusted to Supervised"):
        p.transition_to(T.supervised())


@pytest.mark.parametrize("level", range(5))
def test_capabilities_follow_the_level(level):
    p = at(level)
    granted = [c for c, m in zip(CAPS, MINIMUM) if m <= level] if level else []
    assert [p.check_capability(c()) for c in CAPS] == [MINIMUM[i] <= level for i in range(10)]
    assert p.granted_capabilities() == [c() for c in granted]
    assert p.granted_capabilities() == q.Capability.for_level(LEVELS[level]())


def test_supervised_grants_in_capability_order_and_repr_names_the_level():
    p = at(2)
    assert [repr(c) for c in p.granted_capabilities()] == [
        "Capability.llm_call", "Capability.tool_call", "Capability.external_api_call",
        "Capability.database_read", "Capability.database_write"]
    assert [repr(at(i)) for i in range(5)] == [f"PostureSystem(level={n})" for n in NAMES]


@pytest.mark.parametrize("call, message", [
    (lambda p: q.PostureSystem(3), "initial_level"),
    (lambda p: q.PostureSystem(), "initial_level"),
    (lambda p: q.PostureSystem(q.OvexPosture.supervised()), "initial_level"),
    (lambda p: p.transition_to(4), "target"),
    (lambda p: p.transition_to(T.supervised(), None), "reason"),
    (lambda p: p.transition_to(T.supervised(), b"r"), "reason"),
    (lambda p: p.emergency_revoke(None), "reason"),
    (lambda p: p.check_capability("tool_call"), "capability"),
    (lambda p: p.check_capability(T.full()), "capability"),
    (lambda p: p.current_level(1), "takes 0 positional arguments"),
    (lambda p: p.granted_capabilities(x=1), "unexpected keyword argument"),
])
def test_wrong_arguments_are_type_errors_and_change_nothing(call, message):
    p = at(1)
    with pytest.raises(TypeError) as e:
        call(p)
    assert message in str(e.value) + " ".join(getattr(e.value, "__notes__", []))
    assert p.current_level() == T.restricted()


def test_a_reason_with_lone_surrogates_is_refused_before_anything_runs():
    p = at(1)
    with pytest.raises(UnicodeEncodeError):
        p.transition_to(T.supervised(), "\ud800")
    assert p.current_level() == T.restricted()


def test_the_class_is_final_and_two_systems_are_independent():
    with pytest.raises(TypeError):
        type("Sub", (q.PostureSystem,), {})
    a, b = at(2), at(2)
    a.transition_to(T.autonomous())
    assert (a.current_level().as_u8(), b.current_level().as_u8()) == (3, 2)
    assert q.PostureSystem.transition_to.__text_signature__ == '($self, target, reason="transition requested")'
    assert q.PostureSystem.emergency_revoke.__text_signature__ == '($self, reason="emergency revocation")'
    assert q.PostureSystem.__doc__.startswith("Manages an agent's trust posture with transition validation.")


def test_two_threads_racing_opposite_moves_from_supervised_one_wins():
    for _ in range(50):
        p = at(2)
        barrier = threading.Barrier(2)
        outcomes = {}

        def move(target):
            barrier.wait()
            try:
                p.transition_to(LEVELS[target]())
                outcomes[target] = "ok"
            except RuntimeError as e:
                outcomes[target] = str(e)

        threads = [threading.Thread(target=move, args=(t,)) for t in (3, 1)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        winners = [t for t, o in outcomes.items() if o == "ok"]
        assert len(winners) == 1
        loser = 1 if winners[0] == 3 else 3
        assert "is not in the allowed transitions map" in outcomes[loser]
        assert p.current_level().as_u8() == winners[0]


def test_sixteen_threads_of_random_moves_are_each_judged_from_the_level_they_met():
    p = at(2)
    refusals = []
    accepted = []
    other_errors = []
    stop = threading.Event()
    reprs = []
    pattern = re.compile(r"^posture transition denied from (\w+) to (\w+): transition from \1 to \2 is not in "
                         r"the allowed transitions map$")

    def worker(seed):
        rng = random.Random(seed)
        for _ in range(300):
            target = 0 if rng.random() < 0.05 else rng.randrange(5)
            try:
                if target == 0 and rng.random() < 0.5:
                    p.emergency_revoke("r")
                else:
                    p.transition_to(LEVELS[target](), "t")
                accepted.append(target)
            except RuntimeError as e:
                m = pattern.match(str(e))
                if m is None:
                    other_errors.append(str(e))
                else:
                    refusals.append((NAMES.index(m.group(1)), NAMES.index(m.group(2)), target))

    def watcher():
        while not stop.is_set():
            reprs.append(repr(p))

    threads = [threading.Thread(target=worker, args=(i,)) for i in range(16)]
    w = threading.Thread(target=watcher)
    w.start()
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    stop.set()
    w.join()
    assert other_errors == []
    assert accepted and refusals
    # A refusal names the level the machine held when it judged the move,
    # which is always more than one step from the target.
    for seen, to, target in refusals:
        assert to == target
        assert abs(seen - target) > 1
    assert p.current_level().as_u8() in set(accepted)
    shown = {f"PostureSystem(level={n})" for n in NAMES} | {"PostureSystem(<locked>)"}
    assert reprs and set(reprs) <= shown


def test_each_change_follows_the_level_the_last_one_left():
    # With one thread, every accepted change is one step from the previous
    # level, or Untrusted after a revocation.
    p = at(0)
    rng = random.Random(7)
    level = 0
    for _ in range(2000):
        if rng.random() < 0.1:
            p.emergency_revoke()
            level = 0
            continue
        target = rng.randrange(5)
        try:
            p.transition_to(LEVELS[target]())
            assert abs(target - level) <= 1
            level = target
        except RuntimeError:
            assert abs(target - level) > 1
        assert p.current_level().as_u8() == level
