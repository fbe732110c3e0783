"""Fits of the probabilistic classes and threads: an MLPClassifier and a
GaussianMixture fitted on two threads at once run side by side (the fit
gives up the interpreter lock), each ending with what a fit alone on one
thread gives with the same seed; one object fitted from many threads ends
with one whole model."""
import sys
import threading
import time

import numpy as np

import quorvel.ml as ml
from thread_support import finishes, releases_gil, run_threads

RNG = np.random.default_rng(41)
X_MLP = RNG.normal(size=(6_000, 20))
Y_MLP = (X_MLP[:, :5].sum(axis=1) > 0).astype(np.float64)
X_GMM = np.vstack([RNG.normal(c, 1.0, size=(10_000, 10)) for c in (-6.0, 0.0, 6.0)])
PROBE_MLP = RNG.normal(size=(500, 20))


def mlp():
    return ml.MLPClassifier([64], max_iter=15, random_state=3)


def gmm():
    return ml.GaussianMixture(3, max_iter=60, tol=0.0, random_state=3)


def test_a_large_fit_lets_other_threads_run():
    model = mlp()
    assert releases_gil(lambda: model.fit(X_MLP, Y_MLP), attempts=3)
    mixture = gmm()
    assert releases_gil(lambda: mixture.fit(X_GMM), attempts=3)


def test_a_perceptron_and_a_mixture_fit_side_by_side_and_as_alone():
    alone_mlp, alone_gmm = mlp(), gmm()
    alone_mlp.fit(X_MLP, Y_MLP)
    alone_gmm.fit(X_GMM)
    barrier = threading.Barrier(2)

    def fit(i):
        model = (mlp, gmm)[i]()
        barrier.wait()
        start = time.perf_counter()
        if i == 0:
            model.fit(X_MLP, Y_MLP)
        else:
            model.fit(X_GMM)
        return start, time.perf_counter(), model

    # With a switch interval far longer than the fits, a thread gets the
    # interpreter lock only when its holder gives it up: fits that kept it
    # would run one after the other, their spans disjoint.
    old = sys.getswitchinterval()
    sys.setswitchinterval(1000)
    try:
        (s1, e1, m1), (s2, e2, m2) = finishes(lambda: run_threads(fit, 2), timeout=300)
    finally:
        sys.setswitchinterval(old)
    overlap = min(e1, e2) - max(s1, s2)
    assert overlap > 0.3 * min(e1 - s1, e2 - s2), (s1, e1, s2, e2)
    np.testing.assert_array_equal(m1.predict(PROBE_MLP), alone_mlp.predict(PROBE_MLP))
    np.testing.assert_array_equal(m2.predict(X_GMM), alone_gmm.predict(X_GMM))


def test_one_object_fitted_from_several_threads_holds_one_whole_model():
    shared = ml.LedoitWolf()
    inputs = [RNG.normal(scale=s, size=(2_000, 8)) for s in (1.0, 3.0, 9.0, 27.0)]
    wholes = []
    for x in inputs:
        ref = ml.LedoitWolf()
        ref.fit(x)
        wholes.append((ref.covariance_, ref.shrinkage_))
    stop = threading.Event()
    seen = []

    def reader():
        while not stop.is_set():
            try:
                seen.append((shared.covariance_, shared.shrinkage_))
            except RuntimeError as e:
                assert str(e) == "LedoitWolf is not fitted yet"

    t = threading.Thread(target=reader)
    t.start()
    try:
        finishes(lambda: run_threads(lambda i: shared.fit(inputs[i % 4]), 8), timeout=120)
    finally:
        stop.set()
        t.join()
    final = shared.covariance_
    assert any(np.array_equal(final, c) for c, _ in wholes)
    # A covariance read beside a shrinkage read may come from two fits, but
    # each value is always one fit's whole.
    for cov, shrinkage in seen:
        assert any(np.array_equal(cov, c) for c, _ in wholes)
        assert any(shrinkage == s for _, s in wholes)
