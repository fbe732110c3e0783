"""SessionStore: the platform's JSON conversion as session data shows it,
generic sessions with their expiry and custody leases, authority sessions
with their projections, and the handles' opacity."""
import decimal
import gc
import pickle
import threading
import time

import numpy
import pytest

from quorvel import _quorvel as q


def stored(value):
    """`value` as a session keeps it: through the conversion and back."""
    store = q.SessionStore()
    sid = store.create({"v": value})
    return store.get(sid)["v"]


class Raising:
    def __index__(self):
        raise ValueError("no index")

    def __float__(self):
        raise ValueError("no float")

    def __str__(self):
        return "raising"


class Indexed:
    def __index__(self):
        return 7


class StrFails:
    def __str__(self):
        raise LookupError("str refused")


class Key(str):
    pass


@pytest.mark.parametrize("value, expected", [
    (None, None),
    (True, True),
    (False, False),
    (numpy.bool_(True), True),
    (numpy.bool_(False), False),
    (3, 3),
    (-1, -1),
    (2**63 - 1, 2**63 - 1),
    (-2**63, -2**63),
    (2**63, 9.223372036854776e+18),
    (2**70, 1.1805916207174113e+21),
    (10**400, "1" + "0" * 400),
    (numpy.int64(5), 5),
    (Indexed(), 7),
    (1.5, 1.5),
    (numpy.float64(2.25), 2.25),
    (decimal.Decimal("1.5"), 1.5),
    (float("nan"), None),
    (float("inf"), None),
    (float("-inf"), None),
    ([float("inf"), {"x": float("-inf")}], [None, {"x": None}]),
    ("text", "text"),
    (Key("sub"), "sub"),
    ((1, 2), "(1, 2)"),
    ({1}, "{1}"),
    (b"ab", "b'ab'"),
    (Raising(), "raising"),
    ({}, {}),
    ([], []),
    ({"b": 1, "a": [None, 1.5]}, {"a": [None, 1.5], "b": 1}),
])
def test_conversion_rules(value, expected):
    got = stored(value)
    assert got == expected
    assert type(got) is type(expected)


def test_nested_objects_come_back_in_key_order():
    assert list(stored({"z": 1, "a": 2})) == ["a", "z"]
    assert list(stored([{"m": 1, "b": 2, "k": 3}])[0]) == ["b", "k", "m"]


def test_equal_keys_keep_the_later_value():
    assert stored({"a": 1, Key("a"): 2}) == {"a": 2}


@pytest.mark.parametrize("data, error, text", [
    ({"v": {1: "x"}}, TypeError, "'int' object is not an instance of 'str'"),
    ({2: "x"}, TypeError, "'int' object is not an instance of 'str'"),
    ({"v": [StrFails()]}, LookupError, "str refused"),
    ({"v": "\ud800"}, UnicodeEncodeError, None),
])
def test_refused_data_stores_nothing(data, error, text):
    store = q.SessionStore()
    with pytest.raises(error) as info:
        store.create(data)
    if text is not None:
        assert str(info.value) == text
    assert len(store) == 0
    sid = store.create({"keep": 1})
    with pytest.raises(error):
        store.update(sid, data)
    assert store.get(sid) == {"keep": 1}


def nested(depth, leaf):
    value = leaf
    for _ in range(depth - 1):
        value = [value]
    return value


def test_nesting_bound():
    # The data dict is the first level: 126 more make the 127 allowed.
    assert stored(nested(126, [])) == nested(126, [])
    for deep in (nested(127, []), nested(100000, [])):
        with pytest.raises(ValueError, match="^recursion limit exceeded$"):
            stored(deep)
    itself = {}
    itself["self"] = itself
    with pytest.raises(ValueError, match="^recursion limit exceeded$"):
        stored(itself)


class Mutating:
    """Its str() changes the container it sits in."""

    def __init__(self, change):
        self.change = change

    def __str__(self):
        self.change()
        return "m"


def test_dict_changed_during_conversion():
    grows = {}
    grows["a"] = Mutating(lambda: grows.__setitem__("new", 1))
    grows["b"] = 1
    with pytest.raises(RuntimeError, match="^dictionary changed size during iteration$"):
        stored(grows)
    shrinks = {"a": 0, "b": 1}
    shrinks["a"] = Mutating(lambda: shrinks.pop("b"))
    with pytest.raises(RuntimeError, match="^dictionary changed size during iteration$"):
        stored(shrinks)

    # A visited key replaced by a new one: the size stays, more entries come.
    swaps = {"a": None, "b": 1}

    def swap():
        del swaps["a"]
        swaps["c"] = 2
    swaps["a"] = Mutating(swap)
    with pytest.raises(RuntimeError, match="^dictionary keys changed during iteration$"):
        stored(swaps)


def test_list_changed_during_conversion():
    grows = []
    grows.extend([Mutating(lambda: grows.append(9)), 1])
    assert stored(grows) == ["m", 1]
    shrinks = []
    shrinks.extend([Mutating(lambda: shrinks.clear()), 1, 2])
    assert stored(shrinks) == ["m"]


# --- generic sessions -------------------------------------------------------

def test_fresh_store():
    store = q.SessionStore()
    assert repr(store) == "SessionStore(sessions=0, default_ttl=3600s)"
    assert repr(q.SessionStore(default_ttl_secs=5)) == "SessionStore(sessions=0, default_ttl=5s)"
    assert not store and len(store) == 0 and store.count() == 0
    sid = store.create({})
    assert sid.startswith("sess_") and len(sid) == 37
    assert all(c in "0123456789abcdef" for c in sid[5:])
    assert store.get(sid) == {}
    assert store and len(store) == 1
    assert repr(store) == "SessionStore(sessions=1, default_ttl=3600s)"
    assert store.get("nope") is None


@pytest.mark.parametrize("call, error", [
    (lambda: q.SessionStore(default_ttl_secs=-1), OverflowError),
    (lambda: q.SessionStore(default_ttl_secs=2**64), OverflowError),
    (lambda: q.SessionStore(default_ttl_secs="1"), TypeError),
    (lambda: q.SessionStore().create([]), TypeError),
    (lambda: q.SessionStore().create({}, ttl_secs=-1), OverflowError),
    (lambda: q.SessionStore().create({}, ttl_secs=1.5), TypeError),
    (lambda: q.SessionStore().update("x", None), TypeError),
    (lambda: q.SessionStore().transition(object(), {}), TypeError),
    (lambda: q.SessionStore().get(1), TypeError),
])
def test_argument_errors(call, error):
    with pytest.raises(error):
        call()


def test_update_merges_and_missing_ids():
    store = q.SessionStore()
    sid = store.create({"a": 1, "b": 2})
    assert store.update(sid, {"b": 3, "c": [1]}) is None
    assert store.get(sid) == {"a": 1, "b": 3, "c": [1]}
    with pytest.raises(KeyError) as info:
        store.update("nope", {})
    assert info.value.args[0] == "session nope not found"
    assert store.delete(sid) is True
    assert store.delete(sid) is False


def test_expiry_with_zero_ttl():
    store = q.SessionStore()
    ids = [store.create({"n": i}, ttl_secs=0) for i in range(4)]
    live = store.create({"n": "live"})
    time.sleep(0.01)
    with pytest.raises(KeyError) as info:
        store.update(ids[0], {})
    assert info.value.args[0] == f"session {ids[0]} has expired"
    for take in (store.acquire_lease, store.steal_lease):
        with pytest.raises(KeyError) as info:
            take(ids[1])
        assert info.value.args[0] == f"session {ids[1]} not found"
    assert store.get(ids[2]) is None
    assert store.delete(ids[2]) is False  # get removed it
    assert store.delete(ids[3]) is True  # expired, but still there
    expired = store.create({}, ttl_secs=0)
    time.sleep(0.01)
    assert repr(store) == "SessionStore(sessions=2, default_ttl=3600s)"  # no sweep
    assert store.purge_expired() == 1
    assert store.count() == 1 and store.get(live) == {"n": "live"}
    assert store.get(expired) is None


def test_all_expired_store_is_false():
    store = q.SessionStore(default_ttl_secs=0)
    store.create({})
    time.sleep(0.01)
    assert not store
    assert repr(store) == "SessionStore(sessions=0, default_ttl=0s)"


def test_leases_rotate():
    store = q.SessionStore()
    sid = store.create({"n": 0})
    first = store.acquire_lease(sid)
    assert (first.session_id, first.generation) == (sid, 1)
    with pytest.raises(q.SessionCustodyHeldError) as info:
        store.acquire_lease(sid)
    assert str(info.value) == (f"session {sid} already holds an active custody lease; present it via `transition` "
                               "or use `steal_lease` to seize custody")
    stolen = store.steal_lease(sid)
    assert stolen.generation == 2
    assert repr(stolen) == f"SessionLease(session_id={sid}, generation=2, secret=<redacted>)"
    with pytest.raises(q.StaleSessionError) as info:
        store.transition(first, {"n": 1})
    assert str(info.value) == f"stale session lease for session {sid}: lease generation 1 is no longer current"
    assert store.get(sid) == {"n": 0}
    nxt = store.transition(stolen, {"n": 2})
    assert nxt.generation == 3
    with pytest.raises(q.StaleSessionError):
        store.transition(stolen, {"n": 9})
    assert store.get(sid) == {"n": 2}
    other = store.create({})
    assert store.steal_lease(other).generation == 1


def test_lease_refusals():
    store = q.SessionStore()
    other = store.create({})
    stray = store.acquire_lease(other)
    store.delete(other)
    with pytest.raises(KeyError) as info:
        store.transition(stray, {})
    assert info.value.args[0] == f"session {other} not found"
    # An authority lease names no generic session.
    _, alease, _ = store.create_authority_session({})
    with pytest.raises(KeyError):
        store.transition(alease, {})


def test_clear_and_count_leave_authority_sessions():
    store = q.SessionStore()
    store.create({})
    aid, lease, _ = store.create_authority_session({"p": "a"})
    gen, proj = store.bind_authority_projection(aid, lease, {})
    store.clear()
    assert store.count() == 0
    assert store.read_authority_session(aid, lease, proj) == {"p": "a"}


def test_handles_are_opaque():
    store = q.SessionStore()
    lease = store.acquire_lease(store.create({}))
    aid, alease, _ = store.create_authority_session({})
    _, proj = store.bind_authority_projection(aid, alease, {"v": "1"})
    for handle, cls in ((lease, q.SessionLease), (proj, q.AuthorityProjection)):
        with pytest.raises(TypeError):
            cls()
        assert not any("secret" in name for name in dir(handle) if not name.startswith("__"))
        assert "secret=<redacted>" in repr(handle)
        with pytest.raises(TypeError):
            pickle.dumps(handle)
        with pytest.raises(AttributeError):
            handle.generation = 5
        assert hash(handle) == hash(handle) and handle == handle
    successor = store.steal_lease(lease.session_id)
    assert lease != successor and len({lease, successor}) == 2


def test_transition_race_has_one_winner():
    store = q.SessionStore()
    sid = store.create({"winner": None})
    lease = store.acquire_lease(sid)
    results, barrier = [], threading.Barrier(16)

    def worker(n):
        barrier.wait()
        try:
            results.append(("won", n, store.transition(lease, {"winner": n})))
        except q.StaleSessionError:
            results.append(("stale", n, None))
    threads = [threading.Thread(target=worker, args=(n,)) for n in range(16)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    won = [r for r in results if r[0] == "won"]
    assert len(won) == 1 and len(results) == 16
    assert store.get(sid) == {"winner": won[0][1]}
    assert won[0][2].generation == 2


# --- authority sessions -----------------------------------------------------

RECORD = {"principal_id": "alice", "tenant_id": "acme"}


def authority(store=None):
    store = q.SessionStore() if store is None else store
    sid, lease, gen = store.create_authority_session(dict(RECORD))
    return store, sid, lease, gen


def test_authority_round_trip():
    store, sid, lease, gen = authority()
    assert len(sid) == 36 and sid[14] == "4" and gen == 0 and lease.generation == 0
    gen, proj = store.bind_authority_projection(sid, lease, {"view": "basic", "a": "b"})
    assert gen == 0 and proj.generation == 0 and proj.session_id == sid
    assert proj.payload == {"a": "b", "view": "basic"} and list(proj.payload) == ["a", "view"]
    assert proj.payload is not proj.payload
    assert repr(proj) == f"AuthorityProjection(session_id={sid}, generation=0, secret=<redacted>)"
    got = store.read_authority_session(sid, lease, proj)
    assert got == RECORD and list(got) == ["principal_id", "tenant_id"]


def test_authority_refusals():
    store, sid, lease, _ = authority()
    with pytest.raises(q.ProjectionNotBoundError) as info:
        # A projection of another session is checked only once one is bound here.
        other = authority(store)
        _, foreign = store.bind_authority_projection(other[1], other[2], {})
        store.read_authority_session(sid, lease, foreign)
    assert str(info.value) == f"no authority projection is bound to session {sid}"
    _, first = store.bind_authority_projection(sid, lease, {"v": "1"})
    _, second = store.bind_authority_projection(sid, lease, {"v": "1"})
    forged = (f"forged or stale authority projection for session {sid}: the presented projection is not the one "
              "currently bound")
    for presented in (first, foreign):
        with pytest.raises(q.ForgedProjectionError) as info:
            store.read_authority_session(sid, lease, presented)
        assert str(info.value) == forged
    assert store.read_authority_session(sid, lease, second) == RECORD

    changed = dict(RECORD, tenant_id="other")
    with pytest.raises(q.AuthorityRecordMismatchError) as info:
        store.transition_authority_session(sid, lease, second, changed, {"x": "y"}, {})
    assert str(info.value) == (f"authority record mismatch for session {sid}: the current record is not the "
                               "expected value")
    assert store.read_authority_session(sid, lease, second) == RECORD

    new_lease, gen, new_proj = store.transition_authority_session(sid, lease, second, dict(RECORD), changed,
                                                                   {"v": "2"})
    assert gen == 1 and new_lease.generation == 1 and new_proj.generation == 1 and new_proj.payload == {"v": "2"}
    with pytest.raises(q.StaleSessionError) as info:
        store.read_authority_session(sid, lease, new_proj)
    assert str(info.value) == f"stale session lease for session {sid}: lease generation 0 is no longer current"
    with pytest.raises(q.ForgedProjectionError):
        store.read_authority_session(sid, new_lease, second)
    assert store.read_authority_session(sid, new_lease, new_proj) == changed
    with pytest.raises(KeyError) as info:
        store.read_authority_session("nope", new_lease, new_proj)
    assert info.value.args[0] == "session not found: nope"


@pytest.mark.parametrize("record, text", [
    ({"k": 1}, "authority record / projection value for key k must be str"),
    ({1: "v"}, "authority record / projection keys must be str"),
    ({"a": "b", "k": None}, "authority record / projection value for key k must be str"),
])
def test_authority_dict_conversion(record, text):
    store = q.SessionStore()
    with pytest.raises(TypeError) as info:
        store.create_authority_session(record)
    assert str(info.value) == text
    _, sid, lease, _ = authority(store)
    with pytest.raises(TypeError) as info:
        store.bind_authority_projection(sid, lease, record)
    assert str(info.value) == text


def test_authority_refuses_generic_leases_and_wrong_types():
    store, sid, lease, _ = authority()
    _, proj = store.bind_authority_projection(sid, lease, {})
    generic = store.acquire_lease(store.create({}))
    text = ("this SessionLease is a generic-session lease, not an authority-session lease; present the lease "
            "returned by create_authority_session or transition_authority_session")
    for call in (lambda: store.bind_authority_projection(sid, generic, {}),
                 lambda: store.read_authority_session(sid, generic, proj),
                 lambda: store.transition_authority_session(sid, generic, proj, {}, {}, {})):
        with pytest.raises(TypeError) as info:
            call()
        assert str(info.value) == text
    for call in (lambda: store.create_authority_session([]),
                 lambda: store.bind_authority_projection(1, lease, {}),
                 lambda: store.read_authority_session(sid, proj, proj),
                 lambda: store.read_authority_session(sid, lease, lease),
                 lambda: store.transition_authority_session(sid, lease, proj, {}, [], {})):
        with pytest.raises(TypeError):
            call()
    assert store.read_authority_session(sid, lease, proj) == RECORD


def test_authority_idle_expiry():
    store = q.SessionStore(default_ttl_secs=1)
    _, sid, lease, _ = authority(store)
    _, proj = store.bind_authority_projection(sid, lease, {})
    time.sleep(0.6)
    assert store.read_authority_session(sid, lease, proj) == RECORD  # refreshes the idle clock
    time.sleep(0.6)
    assert store.read_authority_session(sid, lease, proj) == RECORD
    time.sleep(1.2)
    for _ in range(2):
        with pytest.raises(KeyError) as info:
            store.read_authority_session(sid, lease, proj)
        assert info.value.args[0] == f"session not found: {sid}"


def test_authority_capacity():
    store = q.SessionStore()
    for _ in range(4096):
        store.create_authority_session({})
    with pytest.raises(q.AuthorityCapacityError) as info:
        store.create_authority_session({})
    assert str(info.value) == "authority session store at capacity (4096); create refused"
    assert store.count() == 0  # the generic sessions are apart


def test_authority_capacity_sweeps_idle_sessions():
    store = q.SessionStore(default_ttl_secs=1)
    for _ in range(4096):
        store.create_authority_session({})
    time.sleep(1.2)
    sid, lease, gen = store.create_authority_session({"p": "new"})
    assert gen == 0


def test_authority_transition_race_has_one_winner():
    store, sid, lease, _ = authority()
    _, proj = store.bind_authority_projection(sid, lease, {})
    results, barrier = [], threading.Barrier(16)

    def worker(n):
        barrier.wait()
        try:
            store.transition_authority_session(sid, lease, proj, dict(RECORD), {"winner": str(n)}, {})
            results.append(("won", n))
        except q.StaleSessionError:
            results.append(("stale", n))
    threads = [threading.Thread(target=worker, args=(n,)) for n in range(16)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    won = [n for kind, n in results if kind == "won"]
    assert len(won) == 1 and len(results) == 16


def test_racing_authority_creates_stay_under_the_cap():
    store = q.SessionStore()
    for _ in range(4096 - 64):
        store.create_authority_session({})
    made, refused, barrier = [], [], threading.Barrier(64)

    def worker():
        barrier.wait()
        for _ in range(4):
            try:
                made.append(store.create_authority_session({})[0])
            except q.AuthorityCapacityError:
                refused.append(1)
    threads = [threading.Thread(target=worker) for _ in range(64)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert len(made) == 64 and len(refused) == 64 * 3
    assert len(set(made)) == 64


def test_store_drops_cleanly_with_handles_alive():
    store = q.SessionStore()
    lease = store.acquire_lease(store.create({"x": [1]}))
    _, sid, alease, _ = authority(store)
    _, proj = store.bind_authority_projection(sid, alease, {"v": "1"})
    del store
    gc.collect()
    assert lease.generation == 1 and proj.payload == {"v": "1"}
