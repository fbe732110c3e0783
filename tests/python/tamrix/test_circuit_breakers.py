"""Per-agent circuit breakers: the configuration's settings and checks, and
the registry's state machine on a clock the test moves."""
import threading

import pytest

from quorvel import _quorvel as q

EMPTY_ID = "invalid agent ID: agent ID must not be empty"
RANGE = "out of range integral type conversion attempted"


def registry(**settings):
    """A registry whose breakers run on the hooks' manual clock."""
    return q._breaker_registry(q.CircuitBreakerConfig(**settings))


def advance(secs):
    q._advance_breaker_clock(int(secs * 1000))


def trip(r, agent, failures=5):
    for _ in range(failures):
        r.record_failure(agent)
    assert r.state(agent) == "Open"


def test_config_defaults_getters_and_repr():
    default = "CircuitBreakerConfig(failure_threshold=5, success_threshold=2, open_duration_secs=30, " \
              "half_open_max_calls=1)"
    for cfg in (q.CircuitBreakerConfig(), q.CircuitBreakerConfig(None, None, None, None)):
        assert repr(cfg) == default
        assert (cfg.failure_threshold, cfg.success_threshold, cfg.open_duration_secs, cfg.half_open_max_calls) == \
            (5, 2, 30, 1)
    cfg = q.CircuitBreakerConfig(3, half_open_max_calls=0, open_duration_secs=2**64 - 1, success_threshold=0)
    assert (cfg.failure_threshold, cfg.success_threshold, cfg.open_duration_secs, cfg.half_open_max_calls) == \
        (3, 0, 2**64 - 1, 0)
    assert repr(cfg) == "CircuitBreakerConfig(failure_threshold=3, success_threshold=0, " \
                        "open_duration_secs=18446744073709551615, half_open_max_calls=0)"
    assert q.CircuitBreakerConfig(failure_threshold=2**32 - 1).failure_threshold == 2**32 - 1
    with pytest.raises(AttributeError):
        cfg.failure_threshold = 1


@pytest.mark.parametrize("kwargs, error, text", [
    ({"failure_threshold": -1}, OverflowError, RANGE),
    ({"failure_threshold": 2**32}, OverflowError, RANGE),
    ({"success_threshold": 2**63 - 1}, OverflowError, RANGE),
    ({"half_open_max_calls": -5}, OverflowError, RANGE),
    ({"failure_threshold": 2**64}, OverflowError, None),
    ({"open_duration_secs": -1}, OverflowError, None),
    ({"open_duration_secs": 2**64}, OverflowError, None),
    ({"failure_threshold": "5"}, TypeError, "failure_threshold"),
    ({"open_duration_secs": 1.5}, TypeError, "open_duration_secs"),
    ({"half_open_max_calls": [1]}, TypeError, "half_open_max_calls"),
])
def test_config_refuses_out_of_range_and_wrong_types(kwargs, error, text):
    with pytest.raises(error) as info:
        q.CircuitBreakerConfig(**kwargs)
    if text == RANGE:
        assert str(info.value) == RANGE
    elif text:
        assert text in str(info.value) + "".join(getattr(info.value, "__notes__", []))


def test_registry_constructor_and_repr():
    r = q.CircuitBreakerRegistry(q.CircuitBreakerConfig())
    assert repr(r) == "CircuitBreakerRegistry(...)"
    assert q.CircuitBreakerRegistry(default_config=q.CircuitBreakerConfig()).can_execute("a")
    for bad in (None, {}, q.VerificationConfig()):
        with pytest.raises(TypeError):
            q.CircuitBreakerRegistry(bad)
    with pytest.raises(TypeError):
        q.CircuitBreakerRegistry()
    with pytest.raises(TypeError):
        type("Sub", (q.CircuitBreakerRegistry,), {})
    assert q.CircuitBreakerRegistry.__doc__.startswith("A concurrent, per-agent registry of circuit breakers.")
    assert q.CircuitBreakerRegistry.register.__text_signature__ == "($self, agent_id, config)"
    assert q.CircuitBreakerRegistry.reset_all.__text_signature__ == "($self)"
    assert q.CircuitBreakerRegistry.state.__doc__.splitlines()[2] == 'Returns "Closed", "Open", or "HalfOpen".'
    docs = {"failure_threshold": "Number of consecutive failures before the breaker trips.",
            "open_duration_secs": "Seconds the breaker stays Open before transitioning to HalfOpen.",
            "half_open_max_calls": "Maximum concurrent probe calls in HalfOpen state."}
    for name, doc in docs.items():
        assert getattr(q.CircuitBreakerConfig, name).__doc__ == doc
    assert "half_open_max_calls: Max concurrent probes in HalfOpen (default: 1)." in q.CircuitBreakerConfig.__doc__


def test_closed_counts_consecutive_failures():
    r = registry()
    assert r.state("new") == "Closed"
    for _ in range(4):
        r.record_failure("four")
    assert r.state("four") == "Closed"
    r.record_failure("four")
    assert r.state("four") == "Open" and not r.can_execute("four")
    # A success restarts the count: 4, success, 4 stays closed; the 5th in a row trips.
    for _ in range(4):
        r.record_failure("mixed")
    r.record_success("mixed")
    for _ in range(4):
        r.record_failure("mixed")
    assert r.state("mixed") == "Closed"
    r.record_failure("mixed")
    assert r.state("mixed") == "Open"


def test_open_half_open_and_closing_with_the_defaults():
    r = registry()
    trip(r, "a")
    advance(29.999)
    assert not r.can_execute("a") and r.state("a") == "Open"
    advance(0.001)
    assert r.state("a") == "Open"  # state alone never moves it
    assert r.can_execute("a") and r.state("a") == "HalfOpen"
    # Admission counts recorded outcomes, not calls in flight.
    assert r.can_execute("a")
    r.record_success("a")
    assert r.state("a") == "HalfOpen" and not r.can_execute("a")
    r.record_success("a")
    assert r.state("a") == "Closed" and r.can_execute("a")


def test_half_open_failure_reopens_with_a_new_period_and_open_failures_do_not_extend():
    r = registry(open_duration_secs=10)
    trip(r, "a")
    advance(6)
    r.record_failure("a")  # while open: nothing moves
    r.record_success("a")
    advance(4)
    assert r.can_execute("a") and r.state("a") == "HalfOpen"
    advance(100)
    r.record_failure("a")
    assert r.state("a") == "Open"
    advance(9.999)
    assert not r.can_execute("a")
    advance(0.001)
    assert r.can_execute("a")


@pytest.mark.parametrize("settings, steps, states", [
    # failure_threshold 0 trips on the first failure.
    ({"failure_threshold": 0}, ["fail"], ["Open"]),
    # open_duration 0: the first can_execute after a trip half-opens it.
    ({"failure_threshold": 1, "open_duration_secs": 0}, ["fail", "can"], ["Open", "HalfOpen"]),
    # success_threshold 0 closes a half-open breaker on its first success.
    ({"failure_threshold": 1, "open_duration_secs": 0, "success_threshold": 0},
     ["fail", "can", "ok"], ["Open", "HalfOpen", "Closed"]),
    # half_open_max_calls 0: every can_execute while half-open is refused; successes still close it.
    ({"failure_threshold": 1, "open_duration_secs": 0, "half_open_max_calls": 0},
     ["fail", "can", "refused", "refused", "ok", "refused", "ok"],
     ["Open", "HalfOpen", "HalfOpen", "HalfOpen", "HalfOpen", "HalfOpen", "Closed"]),
    # Three outcomes may be recorded while half-open before calls are refused.
    ({"failure_threshold": 1, "open_duration_secs": 0, "half_open_max_calls": 3, "success_threshold": 3},
     ["fail", "can", "ok", "can", "ok", "can", "ok"],
     ["Open", "HalfOpen", "HalfOpen", "HalfOpen", "HalfOpen", "HalfOpen", "Closed"]),
    ({"failure_threshold": 1, "open_duration_secs": 0, "half_open_max_calls": 2, "success_threshold": 5},
     ["fail", "can", "ok", "can", "ok", "refused", "fail"],
     ["Open", "HalfOpen", "HalfOpen", "HalfOpen", "HalfOpen", "HalfOpen", "Open"]),
])
def test_edge_settings(settings, steps, states):
    r = registry(**settings)
    for step, state in zip(steps, states):
        if step == "fail":
            r.record_failure("a")
        elif step == "ok":
            r.record_success("a")
        else:
            assert r.can_execute("a") is (step == "can"), (step, state)
        assert r.state("a") == state, (step, state)


def test_an_open_duration_past_sixty_four_bits_of_milliseconds_stays_open():
    r = registry(failure_threshold=1, open_duration_secs=2**64 - 1)
    r.record_failure("a")
    advance(100 * 365 * 86400)
    assert not r.can_execute("a") and r.state("a") == "Open"


def test_reset_register_and_lazy_creation():
    r = registry(failure_threshold=1)
    r.reset("ghost")
    r.reset_all()
    # reset created nothing: ghost now comes from the defaults, which a later
    # register replaces, whatever its state.
    r.record_failure("ghost")
    assert r.state("ghost") == "Open"
    r.register("ghost", q.CircuitBreakerConfig(failure_threshold=3))
    assert r.state("ghost") == "Closed"
    r.record_failure("ghost")
    r.record_failure("ghost")
    assert r.state("ghost") == "Closed"
    r.record_failure("ghost")
    assert r.state("ghost") == "Open"
    r.reset("ghost")
    assert r.state("ghost") == "Closed"
    # " " and "  " are agents of their own; ids differ by bytes.
    r.record_failure(" ")
    assert r.state(" ") == "Open" and r.state("  ") == "Closed"
    r.record_failure("é")
    assert r.state("e\u0301") == "Closed"
    r.reset_all()
    assert [r.state(a) for a in (" ", "é", "ghost")] == ["Closed"] * 3
    # The default configuration was copied when the registry was built.
    cfg = q.CircuitBreakerConfig(failure_threshold=2)
    r2 = q._breaker_registry(cfg)
    del cfg
    r2.record_failure("x")
    assert r2.state("x") == "Closed"


@pytest.mark.parametrize("call", [
    lambda r: r.register("", q.CircuitBreakerConfig()),
    lambda r: r.can_execute(""),
    lambda r: r.record_success(""),
    lambda r: r.record_failure(""),
    lambda r: r.reset(""),
    lambda r: r.state(""),
    lambda r: r.state(agent_id=""),
])
def test_every_method_refuses_an_empty_agent_id(call):
    r = registry()
    with pytest.raises(ValueError) as info:
        call(r)
    assert str(info.value) == EMPTY_ID


@pytest.mark.parametrize("call, name", [
    (lambda r: r.can_execute(1), "agent_id"),
    (lambda r: r.state(None), "agent_id"),
    (lambda r: r.register("a", None), "config"),
    (lambda r: r.register("", "cfg"), "config"),  # the arguments are converted before the id is checked
    (lambda r: r.register(b"a", q.CircuitBreakerConfig()), "agent_id"),
])
def test_wrong_argument_types(call, name):
    with pytest.raises(TypeError) as info:
        call(registry())
    assert name in str(info.value) + "".join(getattr(info.value, "__notes__", []))


def test_sixteen_threads_over_a_thousand_agents_while_another_resets_all():
    # Each agent is registered with a threshold of 1 under defaults of 1000:
    # an agent the map lost would come back from the defaults and stay Closed.
    r = registry(failure_threshold=1000)
    agents = ["agent-%d" % i for i in range(1000)]
    for a in agents:
        r.register(a, q.CircuitBreakerConfig(failure_threshold=1, open_duration_secs=0))
    names = {"Closed", "Open", "HalfOpen"}
    bad = []
    stop = threading.Event()

    def worker(t):
        try:
            for i in range(3000):
                a = agents[(t * 61 + i) % 1000]
                if r.can_execute(a):
                    (r.record_failure if (i + t) % 3 else r.record_success)(a)
                s = r.state(a)
                if s not in names:
                    bad.append(s)
        except Exception as e:  # reported through `bad`
            bad.append(repr(e))

    def resetter():
        while not stop.is_set():
            r.reset_all()

    threads = [threading.Thread(target=worker, args=(t,)) for t in range(16)]
    resetting = threading.Thread(target=resetter)
    resetting.start()
    for th in threads:
        th.start()
    for th in threads:
        th.join(60)
    stop.set()
    resetting.join(60)
    assert not any(th.is_alive() for th in threads + [resetting])
    assert bad == []
    r.reset_all()
    assert {r.state(a) for a in agents} == {"Closed"}
    for a in agents:
        r.record_failure(a)
    assert {r.state(a) for a in agents} == {"Open"}
