"""Clustering objects and threads: a fit runs without the interpreter lock,
so fits on two threads overlap; one object fitted from two threads at once
ends with one of the two models whole (the last to store wins), and
predictions made meanwhile always come from one whole model."""
import sys
import threading
import time

import numpy as np

import quorvel.ml as ml
from thread_support import finishes, releases_gil, run_threads

RNG = np.random.default_rng(5)
BIG = RNG.normal(size=(200_000, 20))


def big_kmeans():
    return ml.KMeans(8, max_iter=10, n_init=1, random_state=1)


def test_a_large_fit_lets_other_threads_run():
    km = big_kmeans()
    assert releases_gil(lambda: km.fit(BIG[:50_000]), attempts=3)


def test_fits_of_two_objects_on_two_threads_overlap_in_wall_time():
    barrier = threading.Barrier(2)

    def fit(_):
        km = big_kmeans()
        barrier.wait()
        start = time.perf_counter()
        km.fit(BIG)
        return start, time.perf_counter(), km.inertia_

    # With a switch interval far longer than the fits, a thread gets the
    # interpreter lock only when its holder gives it up: a fit that kept it
    # would run the two one after the other, their spans disjoint.
    old = sys.getswitchinterval()
    sys.setswitchinterval(1000)
    try:
        (s1, e1, i1), (s2, e2, i2) = finishes(lambda: run_threads(fit, 2), timeout=300)
    finally:
        sys.setswitchinterval(old)
    overlap = min(e1, e2) - max(s1, s2)
    assert overlap > 0.5 * min(e1 - s1, e2 - s2), (s1, e1, s2, e2)
    assert i1 == i2  # the same seed on the same data, whatever ran beside it


def test_one_object_fitted_from_two_threads_ends_with_one_whole_model():
    a = RNG.normal(0.0, 1.0, size=(20_000, 5))
    b = RNG.normal(50.0, 1.0, size=(30_000, 5))
    models = []
    for x in (a, b):
        ref = ml.KMeans(4, max_iter=20, n_init=2, random_state=9)
        ref.fit(x)
        models.append((ref.labels_, ref.cluster_centers_, ref.inertia_))
    for _ in range(3):
        shared = ml.KMeans(4, max_iter=20, n_init=2, random_state=9)
        seen = []
        stop = threading.Event()

        def fitter(i):
            shared.fit((a, b)[i])

        def reader():
            probe = np.vstack([a[:3], b[:3]])
            while not stop.is_set():
                try:
                    seen.append((shared.cluster_centers_, shared.predict(probe)))
                except RuntimeError as e:
                    assert str(e) in ("KMeans is not fitted yet", "KMeans is not fitted yet -- call fit() first")

        t = threading.Thread(target=reader)
        t.start()
        try:
            finishes(lambda: run_threads(fitter, 2), timeout=300)
        finally:
            stop.set()
            t.join()
        labels, centres, inertia = shared.labels_, shared.cluster_centers_, shared.inertia_
        match = [i for i, (l, c, n) in enumerate(models) if np.array_equal(l, labels)]
        assert len(match) == 1
        l, c, n = models[match[0]]
        np.testing.assert_array_equal(centres, c)
        assert inertia == n
        for seen_centres, _ in seen:
            assert any(np.array_equal(seen_centres, m[1]) for m in models)
