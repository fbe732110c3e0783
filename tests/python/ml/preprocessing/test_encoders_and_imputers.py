"""Categorical encoders, label classes, imputers and the kernel maps: what
they compute on small arrays whose answers are known, where NaN is data and
where it is refused, and that a failed fit keeps the earlier model."""
import numpy as np
import pytest

import quorvel.ml as ml

NAN, INF = float("nan"), float("inf")


def a(rows):
    return np.array(rows, dtype=np.float64)


def col(values):
    return a([[v] for v in values])


def vec(values):
    return np.array(values, dtype=np.float64)


def runtime_error(call):
    with pytest.raises(RuntimeError) as info:
        call()
    return str(info.value)


def test_ordinal_encoder_categories_are_truncated_integers():
    enc = ml.OrdinalEncoder()
    assert runtime_error(lambda: enc.transform(col([1]))) == "OrdinalEncoder is not fitted yet -- call fit() first"
    enc.fit(col([3.0, 1.0, 3.0, 2.5]))
    np.testing.assert_array_equal(enc.transform(col([2.9, 1.0, 3.7])), col([1, 0, 2]))
    assert runtime_error(lambda: enc.transform(col([0.0]))) == "invalid input: unknown category 0 in feature 0"
    nan_zero = ml.OrdinalEncoder()
    nan_zero.fit(col([NAN, 0.4]))
    np.testing.assert_array_equal(nan_zero.transform(col([NAN, 0.0, -0.7])), col([0, 0, 0]))
    extremes = ml.OrdinalEncoder()
    extremes.fit(col([INF, -INF, 1e300]))
    np.testing.assert_array_equal(extremes.transform(col([-INF, 1e300, INF])), col([0, 1, 1]))


def test_one_hot_encoder_blocks_and_unknowns():
    enc = ml.OneHotEncoder()
    enc.fit(a([[1, 5], [2, 7], [1, 9]]))
    np.testing.assert_array_equal(enc.transform(a([[2, 7], [1, 9]])), a([[0, 1, 0, 1, 0], [1, 0, 0, 0, 1]]))
    bad = a([[1, 5]] * 6)
    bad[0, 1], bad[5, 0] = 8.0, 3.0  # column 0 is scanned first
    assert runtime_error(lambda: enc.transform(bad)) == "invalid input: unknown category 3 in feature 0"
    assert runtime_error(lambda: enc.transform(a([[NAN, 5]]))) == "invalid input: unknown category 0 in feature 0"
    assert runtime_error(lambda: enc.transform(np.ones((1, 3)))) == \
        "dimension mismatch: expected 2 features, got 3 features"
    for bad_fit in (a([[NAN, 5]]), a([[INF, 5]])):
        assert runtime_error(lambda: enc.fit(bad_fit)) == \
            "invalid input: OneHotEncoder does not support NaN or Inf values"
    np.testing.assert_array_equal(enc.transform(a([[1, 5]])), a([[1, 0, 1, 0, 0]]))  # the old model stays
    with_zero = ml.OneHotEncoder()
    with_zero.fit(col([0, 1]))
    np.testing.assert_array_equal(with_zero.transform(col([NAN])), a([[1, 0]]))


def test_one_hot_output_past_the_dense_limit_is_refused():
    enc = ml.OneHotEncoder()
    enc.fit(col(np.arange(70_000.0)))
    text = runtime_error(lambda: enc.transform(np.zeros((40_000, 1))))
    assert text.startswith("invalid input: ") and text.endswith("result is too large to allocate")


def test_label_encoder():
    enc = ml.LabelEncoder()
    assert runtime_error(lambda: enc.transform(vec([1]))) == "LabelEncoder is not fitted yet -- call fit() first"
    assert runtime_error(lambda: enc.fit(vec([]))) == "invalid input: y has 0 samples"
    enc.fit(vec([10, 2, 10, 7]))
    np.testing.assert_array_equal(enc.transform(vec([7, 10])), [1, 2])
    np.testing.assert_array_equal(enc.inverse_transform(vec([2.0, 0.0, -3.0, 1.9])), [10, 2, 2, 7])
    assert runtime_error(lambda: enc.inverse_transform(vec([3.0]))) == \
        "invalid input: encoded value 3 out of range \u2014 only 3 classes known"
    assert runtime_error(lambda: enc.transform(vec([5.0]))) == \
        "invalid input: unknown label 5 \u2014 was not seen during fit"
    assert enc.transform(vec([])).shape == (0,)


@pytest.mark.parametrize("train, y, want", [
    ([0, 1], [1, 0, 1], [[1], [0], [1]]),
    ([4], [4, 4], [[1], [1]]),
    ([0, 1, 2], [2], [[0, 0, 1]]),
    ([3, 1, 2, 1], [1, 3], [[1, 0, 0], [0, 0, 1]]),
])
def test_label_binarizer(train, y, want):
    b = ml.LabelBinarizer()
    b.fit(vec(train))
    np.testing.assert_array_equal(b.transform(vec(y)), a(want))


def test_label_classes_take_y_and_the_feature_encoders_x():
    for obj, param in ((ml.LabelEncoder(), "y"), (ml.LabelBinarizer(), "y"), (ml.OrdinalEncoder(), "x"),
                       (ml.OneHotEncoder(), "x")):
        wrong = np.ones((2, 2)) if param == "y" else np.ones(2)
        with pytest.raises(TypeError) as info:
            obj.fit(wrong)
        assert info.value.__notes__ == [f"while processing '{param}'"]
        with pytest.raises(TypeError):
            type(obj)(1)  # no constructor argument


# (make, training matrix, matrix to transform, expected)
IMPUTED = [
    (lambda: ml.SimpleImputer(), col([1, NAN, 3]), col([NAN, 5]), col([2, 5])),
    (lambda: ml.SimpleImputer("median"), col([5, 1, NAN, 2, 4]), col([NAN]), col([3])),
    (lambda: ml.SimpleImputer("most_frequent"), col([2, 2, 3, NAN]), col([NAN]), col([2])),
    (lambda: ml.SimpleImputer("most_frequent"), col([3, 2, NAN, 3, 2]), col([NAN]), col([2])),
    (lambda: ml.SimpleImputer("constant", 7.5), col([NAN, NAN]), col([NAN, 1]), col([7.5, 1])),
    (lambda: ml.SimpleImputer(), col([INF, 1, NAN]), col([NAN]), col([INF])),
    (lambda: ml.KNNImputer(1), a([[0, 0], [10, 10]]), a([[1, NAN]]), a([[1, 0]])),
    (lambda: ml.KNNImputer(1), a([[1, NAN], [5, 6]]), a([[1, NAN], [5, 6]]), a([[1, NAN], [5, 6]])),
    (lambda: ml.KNNImputer(2), a([[0, 2], [1, 4], [9, 100]]), a([[0.5, NAN]]), a([[0.5, 3]])),
    (lambda: ml.IterativeImputer(), a([[1, 2], [3, 4], [5, 6]]), a([[NAN, 5], [3, NAN]]), None),
    (lambda: ml.IterativeImputer(0), a([[1, 2], [3, NAN], [5, 6]]), a([[NAN, NAN]]), a([[3, 4]])),
]


@pytest.mark.parametrize("make, train, x, want", IMPUTED)
def test_known_imputations(make, train, x, want):
    obj = make()
    assert obj.fit(train) is None
    got = obj.transform(x)
    if want is None:  # a full training matrix: only its column means fill
        want = np.where(np.isnan(x), train.mean(axis=0), x)
    np.testing.assert_allclose(got, want, rtol=0, atol=1e-12)


def test_iterative_imputer_follows_a_linear_relation():
    x = a([[1, 2], [2, 4], [3, 6], [4, NAN]])
    imp = ml.IterativeImputer()
    imp.fit(x)
    assert abs(imp.transform(x)[3, 1] - 8.0) < 1e-6


@pytest.mark.parametrize("make, x, text", [
    (lambda: ml.SimpleImputer(), col([NAN, NAN]), "invalid input: all values in feature 0 are missing"),
    (lambda: ml.SimpleImputer("median"), a([[1, NAN]]), "invalid input: all values in feature 1 are missing"),
    (lambda: ml.IterativeImputer(), a([[1, NAN]]), "invalid input: all values in feature 1 are missing"),
    (lambda: ml.KNNImputer(), np.ones((3, 2)), "invalid parameter `n_neighbors`: must be <= n_samples (3), got 5"),
    (lambda: ml.KNNImputer(0), np.ones((3, 2)), "invalid parameter `n_neighbors`: must be >= 1, got 0"),
])
def test_imputer_refusals_keep_the_earlier_model(make, x, text):
    obj = make()
    good = a([[1, 2], [3, 4], [5, 6], [7, 8], [9, 10]])
    if x.shape[1] == 2 and not text.endswith("got 0"):
        obj.fit(good)
    assert runtime_error(lambda: obj.fit(x)) == text
    if x.shape[1] == 2 and not text.endswith("got 0"):
        assert np.isfinite(obj.transform(a([[NAN, 2]]))).all()
        assert runtime_error(lambda: obj.transform(np.ones((1, 3)))) == \
            "dimension mismatch: expected 2 features, got 3 features"


def test_imputer_reprs():
    assert repr(ml.KNNImputer()) == "KNNImputer(n_neighbors=5, unfitted)"
    k = ml.KNNImputer(1)
    k.fit(np.ones((2, 2)))
    assert repr(k) == "KNNImputer(n_neighbors=1, fitted)"
    assert repr(ml.SimpleImputer("constant")) == "SimpleImputer(unfitted)"
    assert repr(ml.IterativeImputer()) == "IterativeImputer(unfitted)"


def test_rbf_sampler():
    x = np.random.default_rng(1).normal(size=(20, 3))
    one, two = ml.RBFSampler(random_state=3), ml.RBFSampler(random_state=3)
    one.fit(x)
    two.fit(x[:2])  # only the column count matters
    got = one.transform(x)
    np.testing.assert_array_equal(got, two.transform(x))
    assert got.shape == (20, 100) and np.abs(got).max() <= np.sqrt(2 / 100)
    fresh1, fresh2 = ml.RBFSampler(), ml.RBFSampler()
    fresh1.fit(x)
    fresh2.fit(x)
    assert not np.array_equal(fresh1.transform(x), fresh2.transform(x))
    ml.RBFSampler(n_components=4).fit(np.zeros((0, 3)))
    assert runtime_error(lambda: ml.RBFSampler(gamma=-1.0).fit(x)) == "invalid parameter `gamma`: must be > 0"
    assert runtime_error(lambda: ml.RBFSampler(n_components=0).fit(x)).startswith(
        "invalid parameter `n_components`: must be >= 1")
    assert ml.RBFSampler().get_params() == {"gamma": 1.0, "n_components": 100}
    assert repr(ml.RBFSampler(gamma=0.5, n_components=64)) == "RBFSampler(n_components=64, unfitted)"


def test_nystroem():
    x = np.random.default_rng(2).normal(size=(10, 4))
    n = ml.Nystroem(random_state=0)
    assert repr(n) == "Nystroem(n_components=100, unfitted)"
    out = n.fit_transform(x)
    assert out.shape == (10, 10) and repr(n) == "Nystroem(n_components=100, fitted)"
    np.testing.assert_array_equal(n.transform(x), out)
    # the full landmark set reproduces the kernel: Z Z^T = K
    d2 = ((x[:, None, :] - x[None, :, :]) ** 2).sum(-1)
    np.testing.assert_allclose(out @ out.T, np.exp(-d2 / 4), atol=1e-8)
    bad = x.copy()
    bad[0, 0] = NAN
    assert runtime_error(lambda: n.fit(bad)).startswith("invalid input: input contains NaN")
    assert n.transform(bad).shape == (10, 10)  # transform does not check
    np.testing.assert_array_equal(n.transform(x), out)  # the refused fit kept the model
    wide = n.fit_transform(np.ones((3, 6)))
    assert wide.shape == (3, 3)
    assert runtime_error(lambda: n.transform(x)) == "dimension mismatch: expected 6 features, got 4 features"
    assert ml.Nystroem(random_state=5).get_params() == {"n_components": 100}
