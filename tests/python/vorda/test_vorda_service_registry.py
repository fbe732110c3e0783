"""ServiceRegistry and LoadBalancer: the registry's map and its order, the
balancer's one counter shared by every name, and their argument checks."""
import threading
from collections import Counter

import pytest

from quorvel import _quorvel as q


def registry(**services):
    r = q.ServiceRegistry()
    for name, urls in services.items():
        r.register(name, urls)
    return r


def test_new_registry_is_empty():
    r = q.ServiceRegistry()
    assert (r.service_count(), r.service_names(), repr(r)) == (0, [], "ServiceRegistry(service_count=0)")
    assert r.resolve("x") is None and r.deregister("x") is None


def test_register_resolve_replace_and_deregister():
    r = registry(users=["u1", "u2", "u1"], empty=[])
    assert r.resolve("users") == ["u1", "u2", "u1"] and r.resolve("empty") == []
    assert r.service_count() == 2 and repr(r) == "ServiceRegistry(service_count=2)"
    r.register("users", ("not a url",))
    assert r.resolve("users") == ["not a url"] and r.service_count() == 2
    got = r.resolve("users")
    got.append("changed")
    assert r.resolve("users") == ["not a url"]
    assert r.deregister("users") == ["not a url"] and r.deregister("users") is None
    assert r.service_names() == ["empty"]


def test_names_sort_by_utf8_bytes():
    r = registry(b=[], B=[], a=[], **{"é": [], "z": []})
    assert r.service_names() == ["B", "a", "b", "z", "é"]


@pytest.mark.parametrize("args, exc", [
    (("s", "https://one.test"), TypeError),
    (("s", {"https://one.test"}), TypeError),
    (("s", ["ok", 3]), TypeError),
    ((3, ["ok"]), TypeError),
])
def test_register_refuses_bad_arguments(args, exc):
    r = q.ServiceRegistry()
    with pytest.raises(exc):
        r.register(*args)
    assert r.service_count() == 0


def test_round_robin_over_one_name():
    b = q.LoadBalancer(registry(s=["U1", "U2"]))
    assert [b.pick("s") for _ in range(5)] == ["U1", "U2", "U1", "U2", "U1"]


def test_one_counter_for_every_name():
    r = registry(A=["A1", "A2"], B=["B1", "B2"], E=[])
    b = q.LoadBalancer(r)
    picks = []
    for name in ["A", "nobody", "B", "E", "A", "B"]:
        picks.append(b.pick(name))
    assert picks == ["A1", None, "B2", None, "A1", "B2"]


def test_balancers_rotate_on_their_own_and_see_later_changes():
    r = registry(s=["1", "2", "3"])
    one, two = q.LoadBalancer(r), q.LoadBalancer(registry=r, strategy="round_robin")
    assert [one.pick("s"), one.pick("s")] == ["1", "2"]
    assert two.pick("s") == "1"
    r.register("s", ["x", "y"])  # counter 2, new length 2
    assert one.pick("s") == "x"
    r.register("late", ["L"])
    assert two.pick("late") == "L"


def test_balancer_keeps_the_map_when_the_registry_object_goes():
    b = q.LoadBalancer(registry(s=["only"]))
    import gc
    gc.collect()
    assert b.pick("s") == "only"


@pytest.mark.parametrize("call, exc, text", [
    (lambda r: q.LoadBalancer(r, strategy="ROUND_ROBIN"), ValueError,
     "unknown strategy 'ROUND_ROBIN'; supported: 'round_robin'"),
    (lambda r: q.LoadBalancer(r, strategy=""), ValueError, "unknown strategy ''; supported: 'round_robin'"),
    (lambda r: q.LoadBalancer(r, "round_robin"), TypeError, None),
    (lambda r: q.LoadBalancer(r, strategy=None), TypeError, None),
    (lambda r: q.LoadBalancer({}), TypeError, None),
    (lambda r: q.LoadBalancer({}, strategy="nope"), TypeError, None),
])
def test_balancer_refusals(call, exc, text):
    with pytest.raises(exc) as info:
        call(q.ServiceRegistry())
    if text is not None:
        assert str(info.value) == text


def test_picks_from_many_threads_spread_evenly():
    urls = ["e0", "e1", "e2"]
    b = q.LoadBalancer(registry(s=urls))
    counts, lock = Counter(), threading.Lock()

    def worker():
        mine = Counter(b.pick("s") for _ in range(10000))
        with lock:
            counts.update(mine)

    threads = [threading.Thread(target=worker) for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert sum(counts.values()) == 80000 and set(counts) == set(urls)
    assert max(counts.values()) - min(counts.values()) <= 1
