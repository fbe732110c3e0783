"""InferenceServer from Python: its configuration, loading through the
estimator registry, the prediction cache and its counters, chunked
prediction, the model table's limits and texts, and Python models serving
while threads predict, replace them and call back into the server."""
import gc
import math
import threading
import time

import numpy as np
import pytest

import quorvel.ml as ml
from thread_support import finishes

X = np.array([[1.0, 0.0], [2.0, 1.0], [3.0, 5.0], [4.0, 2.0]])
Y = X @ np.array([2.0, -1.0]) + 0.5
NOT_ACCEPTED = ("Pipeline final estimator must be a built-in supervised estimator or a class registered via "
                "`quorvel.ml.register_estimator`. Got '{0}'. Register a custom class with: "
                "`quorvel.ml.register_estimator({0})` \u2014 the class must define fit(self, X, y) and predict(self, X).")


class Linear:
    """Least squares with an intercept; counts its fits and predictions."""

    def __init__(self):
        self.fits = 0
        self.predictions = 0

    def fit(self, X, y):
        a = np.column_stack([X, np.ones(len(X))])
        self.coef = np.linalg.lstsq(a, y, rcond=None)[0]
        self.fits += 1
        return self

    def predict(self, X):
        self.predictions += 1
        return X @ self.coef[:-1] + self.coef[-1]


class Raises(Linear):
    def fit(self, X, y):
        raise ValueError("bad data")


class Flat(Linear):
    def predict(self, X):
        return np.zeros((len(X), 1))


class AsList(Linear):
    def predict(self, X):
        return [1.0] * len(X)


class Const:
    def __init__(self, k):
        self.k = float(k)

    def fit(self, X, y):
        return self

    def predict(self, X):
        return np.full(len(X), self.k)


REGISTERED = (Linear, Const)


@pytest.fixture(autouse=True, scope="module")
def registered():
    for cls in REGISTERED:
        ml.register_estimator(cls)
    yield
    for cls in REGISTERED:
        ml.unregister_py_estimator(cls)
    gc.collect()


def loaded(config=None, name="m", model=None):
    s = ml.InferenceServer(config)
    s.load_model(name, model or Linear(), X, Y)
    return s


@pytest.mark.parametrize("config", [None, {}, {"other": "x"}])
def test_defaults_and_key_order(config):
    c = ml.InferenceServer(config).config()
    assert c == {"batch_size": 32, "cache_ttl_secs": 300, "max_models": 10}
    assert list(c) == ["batch_size", "cache_ttl_secs", "max_models"]
    assert ml.InferenceServer().config() == c


class IndexLike:
    def __index__(self):
        return 8


@pytest.mark.parametrize("config, want", [
    ({"batch_size": 8, "misspelt": 1}, {"batch_size": 8, "cache_ttl_secs": 300, "max_models": 10}),
    ({"max_models": IndexLike(), "cache_ttl_secs": 0}, {"batch_size": 32, "cache_ttl_secs": 0, "max_models": 8}),
    (type("D", (dict,), {})(batch_size=2**64 - 1), {"batch_size": 2**64 - 1, "cache_ttl_secs": 300,
                                                    "max_models": 10}),
])
def test_config_overrides(config, want):
    assert ml.InferenceServer(config).config() == want


@pytest.mark.parametrize("config, error, text", [
    ([("batch_size", 8)], TypeError, "config must be a dict"),
    ("batch_size", TypeError, "config must be a dict"),
    ({"max_models": None}, TypeError, None),
    ({"max_models": 1.5}, TypeError, None),
    ({"max_models": -1}, OverflowError, None),
    ({"batch_size": 2**64}, OverflowError, None),
])
def test_config_refusals(config, error, text):
    with pytest.raises(error) as e:
        ml.InferenceServer(config)
    if text is not None:
        assert str(e.value) == text
    assert getattr(e.value, "__notes__", []) == []


def test_metrics_before_any_request():
    m = ml.InferenceServer().get_metrics()
    assert list(m) == ["request_count", "cache_hits", "cache_misses", "cache_hit_rate", "p50_latency_ms",
                       "p95_latency_ms", "p99_latency_ms"]
    assert (m["request_count"], m["cache_hits"], m["cache_misses"]) == (0, 0, 0)
    assert math.isnan(m["cache_hit_rate"])
    assert (m["p50_latency_ms"], m["p95_latency_ms"], m["p99_latency_ms"]) == (0.0, 0.0, 0.0)


def test_the_same_features_twice_are_one_miss_and_one_hit():
    model = Linear()
    s = loaded(model=model)
    f = np.array([[1.0, 0.0], [3.0, 2.0]])  # not symmetric: its transpose is another input
    first = s.predict("m", f)
    second = s.predict("m", f)
    assert isinstance(first, np.ndarray) and first.dtype == np.float64 and first.shape == (2,)
    np.testing.assert_allclose(first, [2.5, 4.5], atol=1e-9)
    assert np.array_equal(first, second) and first is not second
    m = s.get_metrics()
    assert (m["request_count"], m["cache_hits"], m["cache_misses"], m["cache_hit_rate"]) == (2, 1, 1, 0.5)
    assert m["p50_latency_ms"] >= 0 and m["p99_latency_ms"] >= m["p50_latency_ms"]
    assert model.predictions == 1 and s.cache_size() == 1
    # -0.0 is another input; so is the transposed matrix.
    signed = f.copy()
    signed[0, 1] = -0.0
    s.predict("m", signed)
    s.predict("m", np.ascontiguousarray(f.T))
    assert s.get_metrics()["cache_misses"] == 3 and s.cache_size() == 3 and model.predictions == 3
    # A strided view of the same values is the same input.
    s.predict("m", np.asfortranarray(f))
    assert s.get_metrics()["cache_hits"] == 2


def test_no_cache_with_a_lifetime_of_zero():
    model = Linear()
    s = loaded({"cache_ttl_secs": 0}, model=model)
    for _ in range(3):
        s.predict("m", X)
    m = s.get_metrics()
    assert (m["cache_hits"], m["cache_misses"], m["cache_hit_rate"]) == (0, 3, 0.0)
    assert s.cache_size() == 0 and model.predictions == 3


@pytest.mark.parametrize("batch_size, requests", [(32, 4), (0, 1), (100, 1), (1000, 1), (99, 2)])
def test_predict_batch_chunks_are_requests_of_their_own(batch_size, requests):
    s = loaded({"batch_size": batch_size, "cache_ttl_secs": 0})
    rows = np.random.default_rng(3).normal(size=(100, 2))
    batch = s.predict_batch("m", rows)
    assert s.get_metrics()["request_count"] == requests
    # Each chunk is predicted as a request of its own: NumPy's product of one
    # row may differ from that of many in the last bits, so the expectation is
    # built chunk by chunk.
    step = batch_size or len(rows)
    chunks = [s.predict("m", rows[i:i + step]) for i in range(0, len(rows), step)]
    assert np.array_equal(batch, np.concatenate(chunks))


@pytest.mark.parametrize("call", [
    lambda s: s.predict("absent", X),
    lambda s: s.predict_batch("absent", X),
])
def test_a_model_not_loaded_counts_nothing(call):
    s = loaded()
    with pytest.raises(RuntimeError) as e:
        call(s)
    assert str(e.value) == "invalid input: model 'absent' is not loaded \u2014 call load_model() first"
    assert s.get_metrics()["request_count"] == 0


def test_unloading():
    s = loaded()
    s.predict("m", X)
    s.unload_model("m")
    assert (s.model_count(), s.cache_size(), s.list_models()) == (0, 0, [])
    with pytest.raises(RuntimeError) as e:
        s.unload_model("m")
    assert str(e.value) == "invalid input: model 'm' is not loaded"


def test_the_model_limit_and_replacement():
    s = ml.InferenceServer({"max_models": 0})
    with pytest.raises(RuntimeError) as e:
        s.load_model("a", Linear(), X, Y)
    assert str(e.value) == "invalid input: cannot load model 'a': server already has 0 models loaded (max 0)"
    s = loaded({"max_models": 1}, name="a", model=Const(1))
    s.load_model("a", Const(2), X, Y)
    assert s.predict("a", X).tolist() == [2.0] * 4
    with pytest.raises(RuntimeError) as e:
        s.load_model("b", Const(3), X, Y)
    assert str(e.value) == "invalid input: cannot load model 'b': server already has 1 models loaded (max 1)"
    assert s.model_count() == 1


def test_reloading_a_name_drops_only_its_cached_predictions():
    s = loaded(name="a", model=Const(1))
    s.load_model("b", Const(2), X, Y)
    s.predict("a", X)
    s.predict("a", X[:2])
    s.predict("b", X)
    assert s.cache_size() == 3
    s.load_model("a", Const(5), X, Y)
    assert s.cache_size() == 1
    assert s.predict("a", X).tolist() == [5.0] * 4


def test_load_model_fits_the_registered_instance_itself():
    model = Linear()
    s = loaded(model=model)
    assert model.fits == 1
    np.testing.assert_allclose(model.coef, [2.0, -1.0, 0.5], atol=1e-9)
    # An empty name is refused by the server, after the fit.
    with pytest.raises(RuntimeError) as e:
        s.load_model("", model, X, Y)
    assert str(e.value) == "invalid input: model name must not be empty"
    assert model.fits == 2


@pytest.mark.parametrize("estimator, name", [(object(), "object"), ("text", "str"), (Linear, "type")])
def test_estimators_not_accepted(estimator, name):
    with pytest.raises(TypeError) as e:
        ml.InferenceServer().load_model("m", estimator, X, Y)
    assert str(e.value) == NOT_ACCEPTED.format(name)


@pytest.mark.parametrize("model, text", [
    (Raises(), "invalid input: Raises.fit() raised: bad data"),
])
def test_fit_failures(model, text):
    s = ml.InferenceServer()
    with pytest.raises(RuntimeError) as e:
        s.load_model("m", model, X, Y)
    assert str(e.value) == text
    assert s.model_count() == 0


def test_python_predictions_are_converted_or_refused():
    s = loaded(name="flat", model=Flat())
    with pytest.raises(RuntimeError) as e:
        s.predict("flat", X)
    assert str(e.value) == ("invalid input: Flat.predict() must return a 1-D numpy.ndarray (n_samples,) of "
                            "float64: expected 1-D array")
    assert s.get_metrics()["request_count"] == 0
    s.load_model("list", AsList(), X, Y)
    assert s.predict("list", X).tolist() == [1.0] * 4


@pytest.mark.parametrize("args, param", [
    (("m", Linear(), X.tolist(), Y), "x"),
    (("m", Linear(), X, Y.reshape(-1, 1)), "y"),
    ((3, Linear(), X, Y), "name"),
    (("m", Linear(), X, Y, -1), "version"),
])
def test_load_arguments_are_typed(args, param):
    with pytest.raises((TypeError, OverflowError)) as e:
        ml.InferenceServer().load_model(*args)
    assert e.value.__notes__ == [f"while processing '{param}'"]


def test_versions_and_the_model_list():
    s = loaded(name="a")
    s.load_model("b", Linear(), X, Y, version=3)
    s.load_model(name="c", estimator=Linear(), x=X, y=Y, version=None)
    models = sorted(s.list_models(), key=lambda m: m["name"])
    assert [(m["name"], m["version"]) for m in models] == [("a", None), ("b", 3), ("c", None)]
    assert all(list(m) == ["name", "version", "uptime_secs"] for m in models)
    assert all(isinstance(m["uptime_secs"], float) and m["uptime_secs"] >= 0 for m in models)
    s.predict("a", X)
    assert repr(s) == "InferenceServer(models=3, cache_size=1)"
    assert s.model_count() == 3


def test_a_python_fit_calling_predict_on_its_own_server():
    s = loaded(name="base", model=Const(7))

    class AsksTheServer:
        def fit(self, X, y):
            self.seen = s.predict("base", X).tolist()
            return self

        def predict(self, X):
            return s.predict("base", X) + 1

    ml.register_estimator(AsksTheServer)
    try:
        model = AsksTheServer()
        finishes(lambda: s.load_model("nested", model, X, Y))
        assert model.seen == [7.0] * 4
        assert finishes(lambda: s.predict("nested", X)).tolist() == [8.0] * 4
    finally:
        ml.unregister_py_estimator(AsksTheServer)


def test_sixteen_threads_predict_while_the_model_is_replaced():
    """Python callers predict through a Python model while another thread
    replaces it; nothing deadlocks (60 s watchdog), every answer is of the
    model loaded before the request or a later one, and the counters add up."""
    s = ml.InferenceServer({"cache_ttl_secs": 300})
    s.load_model("m", Const(0), X, Y)
    replaced = [0]
    stop = threading.Event()
    stale, failures, answers = [], [], [0]
    lock = threading.Lock()

    def caller(t):
        row = np.array([[0.0, float(t % 2)]])
        while not stop.is_set():
            before = replaced[0]
            try:
                tag = s.predict("m", row)[0]
            except Exception as e:  # noqa: BLE001 - reported below
                failures.append(repr(e))
                return
            if tag < before:
                stale.append((tag, before))
            with lock:
                answers[0] += 1

    def run():
        threads = [threading.Thread(target=caller, args=(t,)) for t in range(16)]
        for t in threads:
            t.start()
        # 300 replacements, or as many as 10 s allow past the first 20 (each
        # waits its turn for the interpreter lock among 16 callers, which an
        # oversubscribed machine makes slow).
        enough = time.monotonic() + 10
        for i in range(1, 301):
            s.load_model("m", Const(i), X, Y)
            replaced[0] = i
            if i >= 20 and time.monotonic() > enough:
                break
            time.sleep(0)
        stop.set()
        for t in threads:
            t.join()

    finishes(run, timeout=60)
    assert failures == [] and stale == []
    m = s.get_metrics()
    assert m["request_count"] == m["cache_hits"] + m["cache_misses"] == answers[0] > 0
    assert s.predict("m", X).tolist() == [float(replaced[0])] * 4
