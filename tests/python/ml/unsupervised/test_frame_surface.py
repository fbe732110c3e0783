"""The surface every class on the unsupervised frame shares, checked from one
table: each method takes exactly `x` (by position or keyword, never `X`),
`fit` returns None, `get_params` takes nothing, there is no `set_params` and
no setter, attributes give the short not-fitted text and methods the long
one, `x` must be a 2-D float64 ndarray, and a failed call leaves the object
as it was. A class built on the frame adds its row to FRAME_CLASSES."""
from dataclasses import dataclass, field

import numpy as np
import pytest

import quorvel.ml as ml

RNG = np.random.default_rng(7)
BLOBS = np.vstack([RNG.normal(c, 0.3, size=(20, 2)) for c in ((0, 0), (6, 0), (0, 6))])
# Correlated columns for the decompositions, and their magnitudes for the
# classes that take only non-negative entries.
WIDE = np.random.default_rng(11).normal(size=(40, 5)) @ np.random.default_rng(12).normal(size=(5, 5))
COUNTS = np.abs(WIDE)


@dataclass
class FrameRow:
    make: object                    # a new object that fits on `data`
    fits: tuple = ("fit",)          # fit-form and fit-and-derive methods
    applies: tuple = ()             # methods that need the fitted record
    attributes: tuple = ()          # read-only attributes of the fitted record
    data: np.ndarray = field(default_factory=lambda: BLOBS)
    deterministic: bool = True      # the same data gives the same answers
    updates: tuple = ()             # update-form methods (fit an unfitted object)

    @property
    def name(self):
        return type(self.make()).__name__


LABELS = ("fit", "fit_predict")
PROJECTION = ("fit", "fit_transform")
FRAME_CLASSES = [
    FrameRow(lambda: ml.KMeans(3, random_state=0), LABELS, ("predict",), ("inertia_", "cluster_centers_", "labels_")),
    FrameRow(lambda: ml.MiniBatchKMeans(3, random_state=0), LABELS, ("predict",),
             ("inertia_", "cluster_centers_", "labels_")),
    FrameRow(lambda: ml.DBSCAN(eps=1.0), LABELS, (), ("labels_",)),
    FrameRow(lambda: ml.OPTICS(), LABELS, (), ("labels_",)),
    FrameRow(lambda: ml.HDBSCAN(), LABELS, (), ("labels_",)),
    FrameRow(lambda: ml.Birch(n_clusters=3), LABELS, (), ("labels_",)),
    FrameRow(lambda: ml.AffinityPropagation(), LABELS, (), ("labels_",)),
    FrameRow(lambda: ml.AgglomerativeClustering(3), LABELS, (), ("labels_",)),
    FrameRow(lambda: ml.MeanShift(), LABELS, (), ("labels_",)),
    FrameRow(lambda: ml.SpectralClustering(3, random_state=0), LABELS, (), ("labels_",)),
    FrameRow(lambda: ml.PCA(3), PROJECTION, ("transform",),
             ("components_", "explained_variance_", "explained_variance_ratio_"), WIDE),
    FrameRow(lambda: ml.IncrementalPCA(3, batch_size=15), PROJECTION, ("transform",), (), WIDE, updates=("partial_fit",)),
    FrameRow(lambda: ml.KernelPCA(3), PROJECTION, ("transform",), (), WIDE),
    FrameRow(lambda: ml.TruncatedSVD(3, random_state=0), PROJECTION, ("transform",), ("components_",), WIDE),
    FrameRow(lambda: ml.FastICA(3, random_state=0), PROJECTION, ("transform",), (), WIDE),
    FrameRow(lambda: ml.FactorAnalysis(2), PROJECTION, ("transform",), ("components_",), WIDE),
    FrameRow(lambda: ml.NMF(2, random_state=0), PROJECTION, ("transform",), ("components_",), COUNTS),
    FrameRow(lambda: ml.LatentDirichletAllocation(3, random_state=0), PROJECTION, ("transform",), ("components_",),
             COUNTS),
    FrameRow(lambda: ml.SparsePCA(2, max_iter=50, random_state=0), PROJECTION, ("transform",), ("components_",), WIDE),
    FrameRow(lambda: ml.DictionaryLearning(2, max_iter=50, random_state=0), PROJECTION, ("transform",),
             ("components_",), WIDE),
    FrameRow(lambda: ml.TSNE(perplexity=10.0, n_iter=300, random_state=0), PROJECTION, (),
             ("embedding_", "kl_divergence_"), WIDE),
    FrameRow(lambda: ml.StandardScaler(), ("fit", "fit_transform"), ("transform",), ("mean_", "scale_")),
    FrameRow(lambda: ml.MinMaxScaler(), ("fit", "fit_transform"), ("transform",)),
    FrameRow(lambda: ml.RobustScaler(), ("fit", "fit_transform"), ("transform",)),
    FrameRow(lambda: ml.RBFSampler(random_state=0), ("fit", "fit_transform"), ("transform",)),
    FrameRow(lambda: ml.Nystroem(random_state=0), ("fit", "fit_transform"), ("transform",)),
    FrameRow(lambda: ml.GaussianMixture(3, random_state=0), LABELS, ("predict",)),
    FrameRow(lambda: ml.BernoulliRBM(8, random_state=0), ("fit", "fit_transform"), ("transform",)),
    FrameRow(ml.EmpiricalCovariance, attributes=("covariance_", "precision_", "location_")),
    FrameRow(ml.LedoitWolf, attributes=("covariance_", "precision_", "location_", "shrinkage_")),
    FrameRow(lambda: ml.MinCovDet(random_state=0), attributes=("covariance_", "precision_", "location_")),
    FrameRow(ml.GraphicalLasso, attributes=("covariance_", "precision_", "n_iter_")),
]
ROWS = pytest.mark.parametrize("row", FRAME_CLASSES, ids=lambda r: r.name)


def methods_of(row):
    return row.fits + row.applies + row.updates


def error_of(call):
    with pytest.raises(BaseException) as info:
        call()
    return info.value


@ROWS
def test_each_method_takes_exactly_x(row):
    obj = row.make()
    name = row.name
    for method in methods_of(row):
        bound = getattr(obj, method)
        assert bound.__text_signature__ == "($self, x)"
        cases = [
            ((), {}, f"{name}.{method}() missing 1 required positional argument: 'x'"),
            ((row.data, row.data), {}, f"{name}.{method}() takes 1 positional arguments but 2 were given"),
            ((), {"X": row.data}, f"{name}.{method}() got an unexpected keyword argument 'X'"),
            ((row.data,), {"x": row.data}, f"{name}.{method}() got multiple values for argument 'x'"),
        ]
        for args, kwargs, text in cases:
            e = error_of(lambda: bound(*args, **kwargs))
            assert type(e) is TypeError and str(e) == text


@ROWS
def test_fit_returns_none_and_takes_x_by_keyword(row):
    obj = row.make()
    assert obj.fit(row.data) is None
    assert obj.fit(x=row.data) is None
    assert repr(obj).endswith(", fitted)") or repr(obj) == f"{row.name}(fitted)"


@ROWS
def test_get_params_takes_no_argument_and_answers_in_key_order(row):
    obj = row.make()
    assert obj.get_params.__text_signature__ == "($self)"
    e = error_of(lambda: obj.get_params(1))
    assert type(e) is TypeError and str(e) == f"{row.name}.get_params() takes 0 positional arguments but 1 was given"
    e = error_of(lambda: obj.get_params(x=1))
    assert type(e) is TypeError and str(e) == f"{row.name}.get_params() got an unexpected keyword argument 'x'"
    params = obj.get_params()
    assert type(params) is dict and list(params) == sorted(params)
    assert obj.get_params() is not params  # a new dict each call
    obj.fit(row.data)
    assert obj.get_params() == params


@ROWS
def test_no_set_params_and_no_setters(row):
    obj = row.make()
    assert not hasattr(obj, "set_params")
    obj.fit(row.data)
    for attribute in row.attributes:
        with pytest.raises(AttributeError):
            setattr(obj, attribute, 1.0)
    for param in obj.get_params():
        assert not hasattr(obj, param)
    with pytest.raises(AttributeError):
        obj.anything = 1  # no __dict__
    assert type(obj).__module__ == "quorvel.ml"


@ROWS
def test_unfitted_attributes_give_the_short_text_and_methods_the_long_one(row):
    obj = row.make()
    assert repr(obj).endswith("unfitted)")
    for attribute in row.attributes:
        e = error_of(lambda: getattr(obj, attribute))
        assert type(e) is RuntimeError and str(e) == f"{row.name} is not fitted yet"
    for method in row.applies:
        e = error_of(lambda: getattr(obj, method)(row.data))
        assert type(e) is RuntimeError and str(e) == f"{row.name} is not fitted yet -- call fit() first"
    assert repr(obj).endswith("unfitted)")


BAD_X = [
    (lambda x: x.tolist(), "'list' object is not an instance of 'ndarray'"),
    (lambda x: None, "'None' is not an instance of 'ndarray'"),
    (lambda x: 1.5, "'float' object is not an instance of 'ndarray'"),
    (lambda x: x.astype(np.int64), "'ndarray' object is not an instance of 'ndarray'"),
    (lambda x: x.astype(np.float32), "'ndarray' object is not an instance of 'ndarray'"),
    (lambda x: x.astype(">f8"), "'ndarray' object is not an instance of 'ndarray'"),
    (lambda x: x[:, 0].copy(), "'ndarray' object is not an instance of 'ndarray'"),
    (lambda x: x[None, :, :].copy(), "'ndarray' object is not an instance of 'ndarray'"),
]


@ROWS
def test_x_must_be_a_2d_float64_ndarray_and_a_refusal_changes_nothing(row):
    fitted = row.make()
    fitted.fit(row.data)
    before = {a: getattr(fitted, a) for a in row.attributes}
    for obj in (row.make(), fitted):
        for method in methods_of(row):
            for make_bad, text in BAD_X:
                e = error_of(lambda: getattr(obj, method)(make_bad(row.data)))
                assert type(e) is TypeError and str(e) == text, (method, text)
                assert e.__notes__ == ["while processing 'x'"]
    for a, value in before.items():
        np.testing.assert_array_equal(getattr(fitted, a), value)


@ROWS
def test_any_layout_gives_the_answers_of_its_c_copy(row):
    if not row.deterministic:
        pytest.skip("answers differ between fits")
    d = row.data
    layouts = [np.asfortranarray(d), np.ascontiguousarray(d.T).T, d[::-1], d[::-2], d[:, ::-1]]
    for x in layouts:
        assert not x.flags.c_contiguous
        c_copy = np.ascontiguousarray(x)
        ours, reference = row.make(), row.make()
        ours.fit(x)
        reference.fit(c_copy)
        for attribute in row.attributes:
            np.testing.assert_array_equal(getattr(ours, attribute), getattr(reference, attribute))
        for method in row.applies:
            np.testing.assert_array_equal(getattr(ours, method)(x), getattr(reference, method)(c_copy))


@ROWS
def test_results_are_new_float64_arrays(row):
    obj = row.make()
    obj.fit(row.data)
    for attribute in row.attributes:
        first = getattr(obj, attribute)
        if isinstance(first, np.ndarray):
            assert first.dtype == np.float64
            first[...] = 12345.0
            assert not np.array_equal(getattr(obj, attribute), first)
        else:
            assert type(first) in (float, int)
    for method in row.fits[1:] + row.applies:
        out = getattr(obj, method)(row.data)
        assert isinstance(out, np.ndarray) and out.dtype == np.float64


NON_FINITE = [
    (np.nan, "invalid input: input contains NaN \u2014 preprocess with imputation or removal"),
    (np.inf, "invalid input: input contains Inf \u2014 scale or clip extreme values"),
]


@ROWS
@pytest.mark.parametrize("fitted_before", [False, True], ids=["unfitted", "fitted"])
def test_a_failed_fit_leaves_the_object_as_it_was(row, fitted_before):
    obj = row.make()
    if fitted_before:
        obj.fit(row.data)
    before = {a: getattr(obj, a) for a in row.attributes} if fitted_before else {}
    applied = {m: getattr(obj, m)(row.data) for m in row.applies} if fitted_before else {}
    for value, text in NON_FINITE:
        bad = row.data.copy()
        bad[3, 1] = value
        for method in row.fits + row.updates:
            e = error_of(lambda: getattr(obj, method)(bad))
            assert type(e) is RuntimeError and str(e) == text
    for a, value in before.items():
        np.testing.assert_array_equal(getattr(obj, a), value)
    for m, value in applied.items():
        np.testing.assert_array_equal(getattr(obj, m)(row.data), value)
    assert repr(obj).endswith("unfitted)") != fitted_before
    if not fitted_before:
        for attribute in row.attributes:
            with pytest.raises(RuntimeError, match="is not fitted yet$"):
                getattr(obj, attribute)
