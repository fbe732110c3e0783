"""The composites under threads and bad input: registered Python entries and
candidates fitted on pool workers while 16 threads call at once (in a child
process under a 60 s watchdog, so a deadlock fails instead of hanging the
run), steps taken from objects other threads keep refitting, and random
nested lists, tuples and dicts given as steps, grids and columns."""
import os
import random
import subprocess
import sys
import textwrap
import threading

import numpy as np
import quorvel.ml as ml

CHILD = textwrap.dedent("""
    import threading
    import numpy as np
    import quorvel.ml as ml

    class Shift:
        def __init__(self, by=1.0):
            self.by = by
        def fit(self, x, y=None):
            self.mean = np.asarray(x).mean(axis=0)
            return self
        def transform(self, x):
            return np.asarray(x) - self.mean + self.by

    class Scaled:
        def __init__(self, scale=1.0):
            self.scale = scale
        def get_params(self):
            return {"scale": self.scale}
        def set_params(self, **p):
            self.__dict__.update(p)
            return self
        def fit(self, x, y):
            self.coef = np.linalg.lstsq(x, y, rcond=None)[0] * self.scale
            return self
        def predict(self, x):
            return np.asarray(x) @ self.coef

    ml.register_estimator(Shift)
    ml.register_estimator(Scaled)
    rng = np.random.default_rng(5)
    x = rng.normal(size=(90, 6))
    y = x @ rng.normal(size=6)

    def run():
        ct = ml.ColumnTransformer([("a", Shift(1.0), [0, 1]), ("b", Shift(2.0), [2, 3]), ("c", Shift(3.0), [4, 5])])
        out = ct.fit_transform(x)
        gs = ml.GridSearchCV(Scaled(), {"scale": [0.5, 1.0, 2.0, 3.0]}, cv=3)
        gs.fit(x, y)
        return out, [r["mean_test_score"] for r in gs.cv_results_], gs.best_params_

    alone = run()
    results = [None] * 16
    def worker(i):
        results[i] = run()
    threads = [threading.Thread(target=worker, args=(i,)) for i in range(16)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for out, means, best in results:
        assert np.array_equal(out, alone[0]) and means == alone[1] and best == alone[2] == {"scale": 1.0}
    print("same")
""")


def test_registered_entries_and_candidates_on_16_threads_finish_and_agree():
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(sys.path)
    done = subprocess.run([sys.executable, "-c", CHILD], capture_output=True, text=True, timeout=60, env=env,
                          stdin=subprocess.DEVNULL)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "same"


def test_steps_taken_while_their_sources_are_refitted():
    rng = np.random.default_rng(2)
    x = rng.normal(size=(50, 3))
    y = x @ np.array([1.0, 2.0, 3.0])
    ridge = ml.Ridge(alpha=2.5)
    scaler = ml.StandardScaler(with_mean=False)
    expected_ridge = ml.Ridge(alpha=2.5)
    expected_ridge.fit(x, y)
    want = expected_ridge.predict(x)
    stop = threading.Event()
    failures = []

    def refit():
        k = 0
        while not stop.is_set():
            k += 1
            ridge.fit(x * k, y * -k)
            scaler.fit(x * k)

    def extract():
        try:
            for _ in range(30):
                p = ml.Pipeline([("s", scaler), ("r", ridge)])
                p.fit(x, y)
                # with_mean=False then alpha=2.5, whatever the sources' fitted state.
                np.testing.assert_allclose(p.transform(x), x / x.std(axis=0), atol=1e-12)
                gs = ml.GridSearchCV(ridge, {})
                gs.fit(x, y)
                np.testing.assert_allclose(gs.predict(x), want, atol=1e-9)
        except Exception as e:  # noqa: BLE001 - reported below
            failures.append(e)

    refitter = threading.Thread(target=refit)
    refitter.start()
    workers = [threading.Thread(target=extract) for _ in range(8)]
    for t in workers:
        t.start()
    for t in workers:
        t.join()
    stop.set()
    refitter.join()
    assert failures == []


def random_value(rnd, depth=0):
    choices = [lambda: rnd.randint(-3, 5), lambda: rnd.random(), lambda: "s", lambda: None,
               lambda: ml.StandardScaler(), lambda: ml.Ridge(), lambda: 2 ** 70, lambda: object()]
    if depth < 3:
        choices += [lambda: [random_value(rnd, depth + 1) for _ in range(rnd.randint(0, 3))],
                    lambda: tuple(random_value(rnd, depth + 1) for _ in range(rnd.randint(0, 3))),
                    lambda: {random_value(rnd, 3) if rnd.random() < 0.3 else "k": random_value(rnd, depth + 1)}]
    return rnd.choice(choices)()


def test_malformed_steps_grids_and_columns_give_typed_errors_only():
    rnd = random.Random(41)
    x = np.arange(12.0).reshape(4, 3)
    makers = [
        lambda v: ml.Pipeline(v),
        lambda v: ml.Pipeline([("a", v)]),
        lambda v: ml.FeatureUnion(v),
        lambda v: ml.ColumnTransformer(v),
        lambda v: ml.ColumnTransformer([("a", ml.StandardScaler(), v)]).fit_transform(x),
        lambda v: ml.GridSearchCV(ml.Ridge(), v),
        lambda v: ml.GridSearchCV(ml.Ridge(), {"alpha": v}),
        lambda v: ml.RandomizedSearchCV(ml.Ridge(), {"alpha": v}, n_iter=2, cv=2, random_state=1).fit(x, x[:, 0]),
    ]
    for _ in range(600):
        value = random_value(rnd)
        make = rnd.choice(makers)
        try:
            make(value)
        except (TypeError, ValueError, OverflowError, RuntimeError) as e:
            assert str(e), repr(value)
