"""Decomposition objects and threads: every class fitted from four threads
at once, each on its own object, gives what one thread gives with the same
seed; four threads fitting one shared object on four data sets leave it
holding one of the four models whole; nothing deadlocks."""
import numpy as np
import pytest

import quorvel.ml as ml
from thread_support import finishes, run_threads

RNG = np.random.default_rng(31)
# 700 x 50 is past the size at which a fit gives up the interpreter lock,
# so the fits really overlap.
DATA = [RNG.normal(size=(700, 50)) @ RNG.normal(size=(50, 50)) * (i + 1) for i in range(4)]
COUNTS = [np.abs(d) for d in DATA]

CLASSES = [
    (lambda: ml.PCA(5), "transform", ("components_", "explained_variance_")),
    (lambda: ml.IncrementalPCA(5, batch_size=200), "transform", ()),
    (lambda: ml.KernelPCA(3, gamma=1e-4), "transform", ()),
    (lambda: ml.TruncatedSVD(5, random_state=3), "transform", ("components_",)),
    (lambda: ml.FastICA(4, random_state=3), "transform", ()),
    (lambda: ml.FactorAnalysis(3, max_iter=50), "transform", ("components_",)),
    (lambda: ml.NMF(3, max_iter=50, random_state=3), "transform", ("components_",)),
    (lambda: ml.LatentDirichletAllocation(3, random_state=3), "transform", ("components_",)),
    (lambda: ml.SparsePCA(3, max_iter=5, random_state=3), "transform", ("components_",)),
    (lambda: ml.DictionaryLearning(3, max_iter=5, random_state=3), "transform", ("components_",)),
    (lambda: ml.TSNE(perplexity=10.0, n_iter=60, random_state=3), None, ("embedding_", "kl_divergence_")),
]


def name_of(v):
    return type(v()).__name__ if callable(v) else None


def data_for(obj):
    return COUNTS if type(obj).__name__ in ("NMF", "LatentDirichletAllocation") else DATA


def outcome(obj, method, attributes, probe):
    """What a fitted object answers: its attributes and its transform of a
    probe."""
    got = [getattr(obj, a) for a in attributes]
    if method:
        got.append(getattr(obj, method)(probe))
    return got


def same(a, b):
    return all(np.array_equal(u, v) for u, v in zip(a, b))


@pytest.mark.parametrize("make, method, attributes", CLASSES, ids=name_of)
def test_fits_on_four_threads_equal_one_thread_fits(make, method, attributes):
    data = data_for(make())
    probe = data[0][:50]
    reference = []
    for x in data:
        obj = make()
        obj.fit(x)
        reference.append(outcome(obj, method, attributes, probe))
    again = make()
    again.fit(data[0])
    assert same(outcome(again, method, attributes, probe), reference[0])  # two fits, the same answers

    def fit_own(i):
        obj = make()
        obj.fit(data[i])
        return outcome(obj, method, attributes, probe)

    got = finishes(lambda: run_threads(fit_own, 4), timeout=600)
    for i in range(4):
        assert same(got[i], reference[i]), i


@pytest.mark.parametrize("make, method, attributes", CLASSES, ids=name_of)
def test_one_object_fitted_from_four_threads_holds_one_whole_model(make, method, attributes):
    data = data_for(make())
    probe = data[0][:50]
    models = []
    for x in data:
        obj = make()
        obj.fit(x)
        models.append(outcome(obj, method, attributes, probe))
    shared = make()
    finishes(lambda: run_threads(lambda i: shared.fit(data[i]), 4), timeout=600)
    held = outcome(shared, method, attributes, probe)
    assert sum(same(held, m) for m in models) == 1


def test_updates_of_one_object_from_four_threads_all_count():
    # partial_fit holds the state lock for the whole update, so four
    # concurrent batches land one after the other: the model is that of the
    # first rows and the four batches in some order, every row counted.
    first = DATA[0][200:260]
    batches = [d[:200] for d in DATA]
    shared = ml.IncrementalPCA(50)
    shared.partial_fit(first)
    finishes(lambda: run_threads(lambda i: shared.partial_fit(batches[i]), 4), timeout=600)
    rows = np.vstack([first] + batches)
    # with every component kept the updates give the PCA of all rows, in any
    # order: the same centre (row norms of a full rotation) and leading axes
    want = ml.PCA(50)
    want.fit(rows)
    probe = rows[:20]
    got, ref = shared.transform(probe), want.transform(probe)
    np.testing.assert_allclose(np.linalg.norm(got, axis=1), np.linalg.norm(probe - rows.mean(0), axis=1), rtol=1e-9)
    np.testing.assert_allclose(np.abs(got[:, :3]), np.abs(ref[:, :3]), rtol=1e-6, atol=1e-6 * np.abs(ref).max())
