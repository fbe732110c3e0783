"""The ten clustering classes: constructors and their conversions, the
binder's texts, get_params maps, reprs, docstrings, the engine's refusals as
each class reports them, labels (signed and unsigned), k-means predict, and
results the engine would size past its dense limit."""
import math

import numpy as np
import pytest

import quorvel.ml as ml

RNG = np.random.default_rng(11)
BLOBS = np.vstack([RNG.normal(c, 0.25, size=(25, 2)) for c in ((0, 0), (5, 0), (0, 5))])


def error_of(call):
    with pytest.raises(BaseException) as info:
        call()
    return info.value


# ---------------------------------------------------------------------------
# The binder's texts, with the call name "<Class>.<method>()"

@pytest.mark.parametrize("call, text", [
    (lambda: ml.KMeans(1, 2, 3, 4, 5), "KMeans.__new__() takes from 0 to 4 positional arguments but 5 were given"),
    (lambda: ml.KMeans(tol=0.1), "KMeans.__new__() got an unexpected keyword argument 'tol'"),
    (lambda: ml.KMeans(8, n_clusters=8), "KMeans.__new__() got multiple values for argument 'n_clusters'"),
    (lambda: ml.KMeans().fit(), "KMeans.fit() missing 1 required positional argument: 'x'"),
    (lambda: ml.KMeans().fit(BLOBS, BLOBS), "KMeans.fit() takes 1 positional arguments but 2 were given"),
    (lambda: ml.AgglomerativeClustering(1, 2),
     "AgglomerativeClustering.__new__() takes from 0 to 1 positional arguments but 2 were given"),
    (lambda: ml.MeanShift(n_clusters=2), "MeanShift.__new__() got an unexpected keyword argument 'n_clusters'"),
    (lambda: ml.DBSCAN().fit_predict(X=BLOBS), "DBSCAN.fit_predict() got an unexpected keyword argument 'X'"),
    (lambda: ml.MiniBatchKMeans().predict(), "MiniBatchKMeans.predict() missing 1 required positional argument: 'x'"),
])
def test_binding_errors_name_the_call(call, text):
    e = error_of(call)
    assert type(e) is TypeError and str(e) == text


# ---------------------------------------------------------------------------
# Conversions by kind

@pytest.mark.parametrize("call, error, param", [
    (lambda: ml.KMeans(n_clusters=-1), OverflowError, "n_clusters"),
    (lambda: ml.KMeans(n_clusters=2 ** 64), OverflowError, "n_clusters"),
    (lambda: ml.KMeans(n_clusters=2 ** 63), OverflowError, "n_clusters"),  # past the engine's count range
    (lambda: ml.KMeans(n_clusters=2.0), TypeError, "n_clusters"),
    (lambda: ml.KMeans(max_iter="3"), TypeError, "max_iter"),
    (lambda: ml.KMeans(n_init=None), TypeError, "n_init"),
    (lambda: ml.KMeans(random_state=-1), OverflowError, "random_state"),
    (lambda: ml.KMeans(random_state=1.0), TypeError, "random_state"),
    (lambda: ml.MiniBatchKMeans(batch_size=-5), OverflowError, "batch_size"),
    (lambda: ml.DBSCAN(eps="a"), TypeError, "eps"),
    (lambda: ml.DBSCAN(eps=None), TypeError, "eps"),
    (lambda: ml.OPTICS(max_eps=None), TypeError, "max_eps"),
    (lambda: ml.HDBSCAN(min_samples=-1), OverflowError, "min_samples"),
    (lambda: ml.Birch(n_clusters=1.5), TypeError, "n_clusters"),
    (lambda: ml.AffinityPropagation(damping=None), TypeError, "damping"),
    (lambda: ml.AffinityPropagation(preference="x"), TypeError, "preference"),
    (lambda: ml.MeanShift(max_iter=-1), OverflowError, "max_iter"),
    (lambda: ml.SpectralClustering(gamma=None), TypeError, "gamma"),
    # A later bad value is not reached once an earlier one failed.
    (lambda: ml.KMeans(n_clusters=-1, max_iter="x"), OverflowError, "n_clusters"),
])
def test_a_failed_conversion_keeps_its_exception_and_names_the_parameter(call, error, param):
    e = error_of(call)
    assert type(e) is error
    assert e.__notes__ == [f"while processing '{param}'"]


class Index:
    def __index__(self):
        return 4


@pytest.mark.parametrize("make, expected", [
    (lambda: ml.KMeans(), {"max_iter": 300, "n_clusters": 8}),
    (lambda: ml.KMeans(n_init=3, random_state=0), {"max_iter": 300, "n_clusters": 8}),
    (lambda: ml.KMeans(3, 50, 2, 7), {"max_iter": 50, "n_clusters": 3}),
    (lambda: ml.KMeans(n_clusters=True), {"max_iter": 300, "n_clusters": 1}),
    (lambda: ml.KMeans(n_clusters=Index(), random_state=2 ** 64 - 1), {"max_iter": 300, "n_clusters": 4}),
    (lambda: ml.MiniBatchKMeans(), {"batch_size": 100, "max_iter": 100, "n_clusters": 8}),
    (lambda: ml.DBSCAN(), {"eps": 0.5, "min_samples": 5}),
    (lambda: ml.DBSCAN(eps=1), {"eps": 1.0, "min_samples": 5}),
    (lambda: ml.OPTICS(), {"max_eps": math.inf, "min_samples": 5, "xi": 0.05}),
    (lambda: ml.OPTICS(max_eps=float("inf"), xi=np.float64(0.2)), {"max_eps": math.inf, "min_samples": 5, "xi": 0.2}),
    (lambda: ml.HDBSCAN(), {"cluster_selection_epsilon": 0.0, "min_cluster_size": 5, "min_samples": None}),
    (lambda: ml.HDBSCAN(min_samples=None), {"cluster_selection_epsilon": 0.0, "min_cluster_size": 5,
                                            "min_samples": None}),
    (lambda: ml.HDBSCAN(min_samples=3), {"cluster_selection_epsilon": 0.0, "min_cluster_size": 5, "min_samples": 3}),
    (lambda: ml.Birch(), {"branching_factor": 50, "n_clusters": None, "threshold": 0.5}),
    (lambda: ml.Birch(n_clusters=None), {"branching_factor": 50, "n_clusters": None, "threshold": 0.5}),
    (lambda: ml.AffinityPropagation(), {"convergence_iter": 15, "damping": 0.5, "max_iter": 200, "preference": None}),
    (lambda: ml.AffinityPropagation(preference=-50),
     {"convergence_iter": 15, "damping": 0.5, "max_iter": 200, "preference": -50.0}),
    (lambda: ml.AgglomerativeClustering(), {"n_clusters": 2}),
    (lambda: ml.AgglomerativeClustering(4), {"n_clusters": 4}),
    (lambda: ml.MeanShift(), {"bandwidth": None, "max_iter": 300}),
    (lambda: ml.MeanShift(bandwidth=2), {"bandwidth": 2.0, "max_iter": 300}),
    (lambda: ml.SpectralClustering(), {"gamma": 1.0, "n_clusters": 8, "n_neighbors": 10}),
    (lambda: ml.SpectralClustering(n_clusters=3, gamma=0.5, random_state=1),
     {"gamma": 0.5, "n_clusters": 3, "n_neighbors": 10}),
])
def test_get_params_is_the_engine_map_in_key_order(make, expected):
    params = make().get_params()
    assert params == expected
    assert list(params) == list(expected)
    assert [type(v) for v in params.values()] == [type(v) for v in expected.values()]


def test_an_omitted_seed_and_none_make_the_same_record():
    assert repr(ml.KMeans(random_state=None)) == repr(ml.KMeans())
    assert ml.KMeans(random_state=None).get_params() == ml.KMeans().get_params()
    # A fixed seed reproduces the fit; the record does not change with fitting.
    a, b = ml.KMeans(3, random_state=5), ml.KMeans(3, random_state=5)
    a.fit(BLOBS)
    b.fit(BLOBS)
    np.testing.assert_array_equal(a.cluster_centers_, b.cluster_centers_)


# ---------------------------------------------------------------------------
# __repr__

@pytest.mark.parametrize("make, unfitted", [
    (lambda: ml.KMeans(), "KMeans(n_clusters=8, unfitted)"),
    (lambda: ml.KMeans(3), "KMeans(n_clusters=3, unfitted)"),
    (lambda: ml.MiniBatchKMeans(n_clusters=3), "MiniBatchKMeans(n_clusters=3, unfitted)"),
    (lambda: ml.DBSCAN(), "DBSCAN(eps=0.5, min_samples=5, unfitted)"),
    (lambda: ml.DBSCAN(eps=2), "DBSCAN(eps=2, min_samples=5, unfitted)"),
    (lambda: ml.DBSCAN(eps=1e-7), "DBSCAN(eps=0.0000001, min_samples=5, unfitted)"),
    (lambda: ml.DBSCAN(eps=-0.0), "DBSCAN(eps=-0, min_samples=5, unfitted)"),
    (lambda: ml.DBSCAN(eps=float("nan")), "DBSCAN(eps=NaN, min_samples=5, unfitted)"),
    (lambda: ml.OPTICS(), "OPTICS(min_samples=5, unfitted)"),
    (lambda: ml.HDBSCAN(), "HDBSCAN(min_cluster_size=5, unfitted)"),
    (lambda: ml.Birch(), "Birch(threshold=0.5, unfitted)"),
    (lambda: ml.Birch(threshold=1), "Birch(threshold=1, unfitted)"),
    (lambda: ml.AffinityPropagation(), "AffinityPropagation(damping=0.5, unfitted)"),
    (lambda: ml.AgglomerativeClustering(), "AgglomerativeClustering(n_clusters=2, unfitted)"),
    (lambda: ml.MeanShift(), "MeanShift(unfitted)"),
    (lambda: ml.SpectralClustering(), "SpectralClustering(n_clusters=8, unfitted)"),
])
def test_repr_shows_the_listed_values_and_the_marker(make, unfitted):
    assert repr(make()) == unfitted


@pytest.mark.parametrize("make, fitted", [
    (lambda: ml.KMeans(3, random_state=0), "KMeans(n_clusters=3, fitted)"),
    (lambda: ml.DBSCAN(eps=2), "DBSCAN(eps=2, min_samples=5, fitted)"),
    (lambda: ml.MeanShift(), "MeanShift(fitted)"),
    (lambda: ml.SpectralClustering(3, random_state=0), "SpectralClustering(n_clusters=3, fitted)"),
])
def test_repr_after_a_fit(make, fitted):
    obj = make()
    obj.fit(BLOBS)
    assert repr(obj) == fitted


# ---------------------------------------------------------------------------
# Documentation

ARGS_X = "Args:\n    X: Input data, shape (n_samples, n_features)."


def test_kmeans_documents_itself_its_methods_and_attributes():
    assert ml.KMeans.__text_signature__ == "(n_clusters=8, max_iter=300, n_init=10, random_state=None)"
    assert ml.KMeans.__doc__ == (
        "KMeans clustering.\n\nArgs:\n    n_clusters: Number of clusters (default 8).\n"
        "    max_iter: Maximum iterations (default 300).\n    n_init: Number of initializations (default 10).\n"
        "    random_state: Random seed (None = non-deterministic).")
    assert ml.KMeans.fit.__doc__ == "Fit KMeans to data (unsupervised).\n\n" + ARGS_X
    assert ml.KMeans.predict.__doc__ == ("Predict cluster labels for data.\n\n" + ARGS_X +
                                         "\n\nReturns:\n    numpy.ndarray of cluster labels (int), shape (n_samples,).")
    assert ml.KMeans.fit_predict.__doc__ == "Convenience: fit and predict in one call."
    assert ml.KMeans.labels_.__doc__ == "Return cluster labels for training data."
    assert ml.KMeans.inertia_.__doc__ == "Return the inertia (sum of squared distances to closest centroid)."
    assert ml.KMeans.cluster_centers_.__doc__ == "Return cluster centers as a 2D numpy array."
    assert [m for m in ("fit", "predict", "fit_predict", "get_params") if m in vars(ml.KMeans)] == [
        "fit", "predict", "fit_predict", "get_params"]


def test_the_other_classes_carry_their_texts_as_given():
    assert ml.MiniBatchKMeans.__doc__ == (
        "Mini-Batch KMeans clustering.\n\nArgs:\n    n_clusters: Number of clusters (default 8).\n"
        "    batch_size: Mini-batch size (default 100).\n    max_iter: Maximum iterations (default 100).\n"
        "    random_state: Random seed (None = non-deterministic).")
    assert ml.DBSCAN.__doc__.split("\n") == [
        "Helper: create an unsupervised clustering binding inline.",
        "All cluster types below share the pattern: config + Mutex<Option<Fitted>>,",
        "fit(X), fit_predict(X), labels_ getter, get_params, __repr__."]
    assert ml.OPTICS.__text_signature__ == "(min_samples=5, max_eps=..., xi=0.05)"
    for cls in (ml.MiniBatchKMeans, ml.OPTICS, ml.HDBSCAN, ml.Birch, ml.AffinityPropagation,
                ml.AgglomerativeClustering, ml.MeanShift, ml.SpectralClustering, ml.DBSCAN):
        for method in ("fit", "fit_predict", "get_params"):
            assert not getattr(cls, method).__doc__, (cls, method)
        assert not cls.labels_.__doc__
    for cls in (ml.OPTICS, ml.HDBSCAN, ml.Birch, ml.AffinityPropagation, ml.AgglomerativeClustering,
                ml.MeanShift, ml.SpectralClustering):
        assert not cls.__doc__


def test_the_density_hierarchy_and_exemplar_classes_have_no_predict():
    for cls in (ml.DBSCAN, ml.OPTICS, ml.HDBSCAN, ml.Birch, ml.AffinityPropagation, ml.AgglomerativeClustering,
                ml.MeanShift, ml.SpectralClustering):
        with pytest.raises(AttributeError):
            cls().predict


# ---------------------------------------------------------------------------
# The engine's refusals, as RuntimeError with its text

NAN = "invalid input: input contains NaN \u2014 preprocess with imputation or removal"


@pytest.mark.parametrize("make, x, text", [
    (lambda: ml.KMeans(), BLOBS[:5], "invalid parameter `n_clusters`: must be in [1, 5], got 8"),
    (lambda: ml.KMeans(), np.empty((0, 2)), "invalid parameter `n_clusters`: must be in [1, 0], got 8"),
    (lambda: ml.KMeans(0), BLOBS, "invalid parameter `n_clusters`: must be in [1, 75], got 0"),
    (lambda: ml.KMeans(n_init=0), BLOBS, "invalid input: KMeans failed to produce any result"),
    (lambda: ml.MiniBatchKMeans(), BLOBS[:5], "invalid parameter `n_clusters`: must be in [1, 5], got 8"),
    (lambda: ml.DBSCAN(eps=0.0), BLOBS, "invalid parameter `eps`: must be > 0"),
    (lambda: ml.DBSCAN(min_samples=0), BLOBS, "invalid parameter `min_samples`: must be >= 1, got 0"),
    (lambda: ml.OPTICS(min_samples=0), BLOBS, "invalid parameter `min_samples`: must be >= 1, got 0"),
    (lambda: ml.OPTICS(max_eps=0.0), BLOBS, "invalid parameter `max_eps`: must be > 0 or INFINITY"),
    (lambda: ml.OPTICS(xi=1.0), BLOBS, "invalid parameter `xi`: must be in (0, 1)"),
    (lambda: ml.HDBSCAN(min_cluster_size=1), BLOBS, "invalid parameter `min_cluster_size`: must be >= 2, got 1"),
    (lambda: ml.HDBSCAN(min_samples=0), BLOBS, "invalid parameter `min_samples`: must be >= 1, got 0"),
    (lambda: ml.HDBSCAN(cluster_selection_epsilon=-1.0), BLOBS,
     "invalid parameter `cluster_selection_epsilon`: must be >= 0.0"),
    (lambda: ml.Birch(threshold=0.0), BLOBS, "invalid parameter `threshold`: must be > 0"),
    (lambda: ml.Birch(branching_factor=1), BLOBS, "invalid parameter `branching_factor`: must be >= 2"),
    (lambda: ml.AffinityPropagation(damping=1.0), BLOBS, "invalid parameter `damping`: must be in [0.5, 1.0)"),
    (lambda: ml.AffinityPropagation(max_iter=0), BLOBS, "invalid parameter `max_iter`: must be >= 1"),
    (lambda: ml.AgglomerativeClustering(), BLOBS[:1], "invalid parameter `n_clusters`: must be in [1, 1], got 2"),
    (lambda: ml.MeanShift(bandwidth=0.0), BLOBS, "invalid parameter `bandwidth`: must be > 0"),
    (lambda: ml.MeanShift(bandwidth=-2), BLOBS, "invalid parameter `bandwidth`: must be > 0"),
    (lambda: ml.MeanShift(), np.empty((0, 3)), "invalid input: input data must have at least 1 sample"),
    (lambda: ml.SpectralClustering(), BLOBS[:5], "invalid parameter `n_clusters`: must be in [1, 5], got 8"),
    (lambda: ml.SpectralClustering(0), BLOBS[:5], "invalid parameter `n_clusters`: must be in [1, 5], got 0"),
    (lambda: ml.SpectralClustering(2, gamma=0.0), BLOBS, "invalid parameter `gamma`: must be > 0"),
    (lambda: ml.SpectralClustering(2, gamma=-1.0), BLOBS, "invalid parameter `gamma`: must be > 0"),
    (lambda: ml.MeanShift(), np.array([[0.0, np.nan]]), NAN),
    (lambda: ml.SpectralClustering(1), np.array([[0.0, np.nan]]), NAN),
])
def test_engine_refusals_reach_python_as_runtime_error_and_store_nothing(make, x, text):
    for method in ("fit", "fit_predict"):
        obj = make()
        e = error_of(lambda: getattr(obj, method)(x))
        assert type(e) is RuntimeError and str(e) == text
        assert repr(obj).endswith("unfitted)")
        with pytest.raises(RuntimeError, match="is not fitted yet$"):
            obj.labels_


def test_a_later_failing_fit_keeps_the_earlier_labels():
    nan_row = np.array([[np.nan, 0.0]])
    for obj, bad in ((ml.KMeans(3, random_state=0), BLOBS[:2]), (ml.AffinityPropagation(), nan_row),
                     (ml.AgglomerativeClustering(3), BLOBS[:2]), (ml.SpectralClustering(3, random_state=0), BLOBS[:2]),
                     (ml.MeanShift(), np.empty((0, 2)))):
        obj.fit(BLOBS)
        before = obj.labels_
        for method in ("fit", "fit_predict"):
            with pytest.raises(RuntimeError):
                getattr(obj, method)(bad)
        np.testing.assert_array_equal(obj.labels_, before)


@pytest.mark.parametrize("make", [lambda: ml.SpectralClustering(2), lambda: ml.AffinityPropagation()])
def test_a_result_past_the_dense_limit_is_refused_not_allocated(make):
    # 46341^2 passes the engine's 2^31-entry limit while x itself is small.
    x = np.linspace(0.0, 1.0, 46341).reshape(-1, 1)
    for method in ("fit", "fit_predict"):
        obj = make()
        e = error_of(lambda: getattr(obj, method)(x))
        assert type(e) is RuntimeError and str(e) == "invalid input: 46341 x 46341 result is too large to allocate"
        assert repr(obj).endswith("unfitted)")


# ---------------------------------------------------------------------------
# Labels

def test_fit_predict_returns_what_labels_then_holds():
    for obj in (ml.KMeans(3, random_state=0), ml.MiniBatchKMeans(3, random_state=0), ml.DBSCAN(eps=1.0),
                ml.OPTICS(), ml.HDBSCAN(), ml.Birch(n_clusters=3), ml.AffinityPropagation(),
                ml.AgglomerativeClustering(3), ml.MeanShift(), ml.SpectralClustering(3, random_state=0)):
        got = obj.fit_predict(BLOBS)
        assert got.dtype == np.float64 and got.shape == (len(BLOBS),)
        np.testing.assert_array_equal(got, obj.labels_)
        assert np.all(got == np.round(got)) and got.min() >= -1.0


@pytest.mark.parametrize("make, k", [
    (lambda: ml.KMeans(3, random_state=0), 3), (lambda: ml.MiniBatchKMeans(3, random_state=0), 3),
    (lambda: ml.AgglomerativeClustering(3), 3), (lambda: ml.SpectralClustering(3, random_state=0), 3),
    (lambda: ml.Birch(n_clusters=3), 3),
])
def test_labels_are_whole_numbers_below_the_cluster_count_and_split_the_blobs(make, k):
    obj = make()
    obj.fit(BLOBS)
    labels = obj.labels_
    assert set(labels.tolist()) == set(float(i) for i in range(k))
    # each blob of 25 rows is one cluster
    assert all(len(set(labels[i:i + 25].tolist())) == 1 for i in range(0, 75, 25))


def test_noise_is_minus_one():
    x = np.vstack([BLOBS, [[50.0, 50.0], [-50.0, 40.0]]])
    for obj in (ml.DBSCAN(eps=1.0), ml.HDBSCAN()):
        labels = obj.fit_predict(x)
        assert labels[-2:].tolist() == [-1.0, -1.0]
        assert obj.labels_[-2:].tolist() == [-1.0, -1.0]
        assert set(labels[:-2].tolist()) <= {-1.0, 0.0, 1.0, 2.0}
    assert ml.HDBSCAN().fit_predict(BLOBS[:3]).tolist() == [-1.0, -1.0, -1.0]


def test_empty_input_gives_empty_labels_where_the_engine_allows_it():
    for cls in (ml.OPTICS, ml.AffinityPropagation):
        obj = cls()
        out = obj.fit_predict(np.empty((0, 2)))
        assert out.dtype == np.float64 and out.shape == (0,)
        assert obj.labels_.shape == (0,)
    assert ml.AffinityPropagation(damping=0.5).fit(BLOBS) is None


def test_a_second_fit_replaces_every_attribute():
    km = ml.KMeans(2, random_state=0)
    km.fit(BLOBS[:50])
    first = (km.labels_, km.cluster_centers_, km.inertia_)
    km.fit(BLOBS[25:] + 100.0)
    assert km.labels_.shape == (50,)
    assert km.cluster_centers_.min() > 90.0 and not np.array_equal(km.cluster_centers_, first[1])
    assert km.inertia_ != first[2]


def test_kmeans_attributes():
    km = ml.KMeans(3, random_state=0)
    km.fit(BLOBS)
    centres = km.cluster_centers_
    assert centres.shape == (3, 2) and centres.dtype == np.float64
    assert type(km.inertia_) is float
    expected = sum(float(np.sum((BLOBS[i] - centres[int(l)]) ** 2)) for i, l in enumerate(km.labels_))
    assert km.inertia_ == pytest.approx(expected, rel=1e-12)


def test_spectral_is_reproducible_under_one_seed():
    a = ml.SpectralClustering(3, gamma=0.5, random_state=4).fit_predict(BLOBS)
    b = ml.SpectralClustering(3, gamma=0.5, random_state=4).fit_predict(BLOBS)
    np.testing.assert_array_equal(a, b)


# ---------------------------------------------------------------------------
# k-means predict: the nearest centre over the leading columns both have

@pytest.mark.parametrize("cls", [ml.KMeans, ml.MiniBatchKMeans])
def test_predict_labels_by_the_nearest_centre(cls):
    x = np.array([[0.0, 0.0], [0.0, 0.0], [2.0, 0.0], [2.0, 0.0]])
    obj = cls(2, random_state=0)
    obj.fit(x)
    centres = obj.cluster_centers_
    near = lambda row: float(np.argmin(((centres - row) ** 2).sum(axis=1)))  # noqa: E731
    assert obj.predict(np.array([[1.0, 0.0]])).tolist() == [0.0]          # halfway: the lower index
    assert obj.predict(np.array([[np.nan, np.nan]])).tolist() == [0.0]    # no distance wins
    assert obj.predict(np.array([[1.9, 0.2], [0.1, -0.3]])).tolist() == [near([1.9, 0.2]), near([0.1, -0.3])]
    # Other column counts are no error: the shared leading columns decide.
    assert obj.predict(np.array([[1.9, 0.0, 99.0]])).tolist() == [near([1.9, 0.0])]
    assert obj.predict(np.array([[1.9]])).tolist() == [float(np.argmin((centres[:, 0] - 1.9) ** 2))]
    out = obj.predict(np.empty((0, 2)))
    assert out.dtype == np.float64 and out.shape == (0,)
