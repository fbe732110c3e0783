"""Scalers, the row maps, the power and quantile maps and polynomial
features: what they compute on small arrays whose answers are known, what
they refuse, and that a refusal leaves the fitted record as it was."""
import math

import numpy as np
import pytest

import quorvel.ml as ml

NAN, INF = float("nan"), float("inf")
NAN_TEXT = "invalid input: input contains NaN \u2014 preprocess with imputation or removal"
INF_TEXT = "invalid input: input contains Inf \u2014 scale or clip extreme values"


def a(rows):
    return np.array(rows, dtype=np.float64)


def col(values):
    return a([[v] for v in values])


def runtime_error(call):
    with pytest.raises(RuntimeError) as info:
        call()
    return str(info.value)


# (make, training data, data to transform, expected transform)
KNOWN = [
    (lambda: ml.StandardScaler(), a([[1, 2], [3, 2]]), a([[1, 2], [3, 2]]), a([[-1, 0], [1, 0]])),
    (lambda: ml.StandardScaler(False, False), a([[1, 2], [3, 7]]), a([[5, 6]]), a([[5, 6]])),
    (lambda: ml.StandardScaler(with_std=False), a([[1, 2], [3, 6]]), a([[5, 6]]), a([[3, 2]])),
    (lambda: ml.MinMaxScaler(), col([5, 5, 5]), col([5, 7, -1]), col([0, 0, 0])),
    (lambda: ml.MinMaxScaler(), col([2, 4]), col([3, 6]), col([0.5, 2.0])),
    (lambda: ml.MinMaxScaler(-1.0, 1.0), col([0, 10]), col([0, 5, 10]), col([-1, 0, 1])),
    (lambda: ml.MaxAbsScaler(), a([[-4, 0], [2, 0]]), a([[-4, 3], [2, 0]]), a([[-1, 3], [0.5, 0]])),
    (lambda: ml.RobustScaler(), col([1, 2, 3, 4, 100]), col([100, 3]), col([48.5, 0])),
    (lambda: ml.RobustScaler(with_centering=False), col([1, 2, 3, 4, 100]), col([4]), col([2])),
    (lambda: ml.Normalizer(), a([[3, 4], [0, 0]]), a([[3, 4], [0, 0]]), a([[0.6, 0.8], [0, 0]])),
    (lambda: ml.Normalizer("l1"), a([[1]]), a([[3, -4]]), a([[3 / 7, -4 / 7]])),
    (lambda: ml.Normalizer(norm="max"), a([[1]]), a([[3, -4]]), a([[0.75, -1.0]])),
    (lambda: ml.Binarizer(), a([[9]]), a([[-1.0, 0.0, 0.5, NAN]]), a([[0, 0, 1, 0]])),
    (lambda: ml.Binarizer(0.5), a([[9]]), a([[0.5, 0.6]]), a([[0, 1]])),
    (lambda: ml.PolynomialFeatures(), a([[0, 0]]), a([[2, 3]]), a([[1, 2, 6, 4, 3, 9]])),
    (lambda: ml.PolynomialFeatures(include_bias=False), a([[0, 0]]), a([[2, 3]]), a([[2, 6, 4, 3, 9]])),
    (lambda: ml.PolynomialFeatures(3, True), a([[0, 0, 0]]), a([[1, 2, 3]]), a([[1, 1, 2, 6, 3, 2, 6, 3]])),
    (lambda: ml.PolynomialFeatures(1), a([[0, 0]]), a([[2, 3]]), a([[1, 2, 3]])),
    (lambda: ml.QuantileTransformer(), col(range(11)), col([0, 5, 10, -3, 30]), col([0, 0.5, 1, 0, 1])),
    (lambda: ml.QuantileTransformer(1), col([1, 2]), col([1, 5]), col([0, 0])),
]


@pytest.mark.parametrize("make, train, x, want", KNOWN, ids=lambda v: repr(v()) if callable(v) else None)
def test_known_transforms(make, train, x, want):
    obj = make()
    assert obj.fit(train) is None
    got = obj.transform(x)
    np.testing.assert_allclose(got, want, rtol=0, atol=1e-12)
    assert got.dtype == np.float64 and got.shape == want.shape


def test_standard_scaler_attributes_are_copies_of_the_record():
    s = ml.StandardScaler()
    assert runtime_error(lambda: s.mean_) == "StandardScaler is not fitted yet"
    assert runtime_error(lambda: s.scale_) == "StandardScaler is not fitted yet"
    assert repr(s) == "StandardScaler(unfitted)"
    s.fit(a([[1, 2], [3, 2]]))
    assert repr(s) == "StandardScaler(fitted)"
    np.testing.assert_array_equal(s.mean_, [2, 2])
    np.testing.assert_array_equal(s.scale_, [1, 1])
    first = s.mean_
    first[0] = 99.0
    assert s.mean_ is not first and s.mean_[0] == 2.0


def test_fit_transform_equals_fit_then_transform_and_stores_the_record():
    x = np.random.default_rng(3).normal(size=(30, 4))
    for make in (ml.StandardScaler, ml.MinMaxScaler, ml.MaxAbsScaler, ml.RobustScaler, ml.Normalizer):
        one, two = make(), make()
        out = one.fit_transform(x)
        two.fit(x)
        np.testing.assert_array_equal(out, two.transform(x))
        np.testing.assert_array_equal(one.transform(x), out)


# Fits that would report 0/0 statistics refuse an array without rows; the
# others have defined records there.
EMPTY = np.zeros((0, 3))


@pytest.mark.parametrize("make, refusal", [
    (ml.StandardScaler, "invalid input: X has 0 samples"),
    (ml.MinMaxScaler, "invalid input: X has 0 samples"),
    (ml.PowerTransformer, "invalid input: X has 0 samples"),
    (ml.SimpleImputer, "invalid input: all values in feature 0 are missing"),
    (ml.IterativeImputer, "invalid input: all values in feature 0 are missing"),
    (ml.KNNImputer, "invalid parameter `n_neighbors`: must be <= n_samples (0), got 5"),
])
def test_a_fit_without_rows_is_refused_where_its_statistics_would_be_undefined(make, refusal):
    obj = make()
    for _ in range(2):  # a refusal after a good fit too
        assert runtime_error(lambda: obj.fit(EMPTY)) == refusal
        obj.fit(np.ones((6, 3)))
    assert repr(obj).endswith("fitted)") and not repr(obj).endswith("unfitted)")


@pytest.mark.parametrize("make, width", [(ml.MaxAbsScaler, 3), (ml.RobustScaler, 3), (ml.QuantileTransformer, 3),
                                         (lambda: ml.PowerTransformer(standardize=False), 3),
                                         (lambda: ml.Nystroem(random_state=0), 0)])
def test_a_fit_without_rows_gives_a_defined_record(make, width):
    obj = make()
    obj.fit(EMPTY)
    x = a([[1.5, -2.0, 0.0]])
    got = obj.transform(x)
    assert got.shape == (1, width) and np.isfinite(got).all()
    if make in (ml.MaxAbsScaler, ml.RobustScaler):
        np.testing.assert_array_equal(got, x)  # scales 1.0, centres 0
    if make is ml.QuantileTransformer:
        np.testing.assert_array_equal(got, [[0.5, 0.5, 0.5]])  # no quantiles


def test_transform_checks_the_column_count_and_passes_nan_through():
    for make in (ml.StandardScaler, ml.MinMaxScaler, ml.MaxAbsScaler, ml.RobustScaler, ml.PowerTransformer,
                 ml.QuantileTransformer, ml.PolynomialFeatures):
        obj = make()
        assert obj.fit(np.arange(1.0, 10.0).reshape(3, 3)) is None
        assert runtime_error(lambda: obj.transform(np.ones((2, 4)))) == \
            "dimension mismatch: expected 3 features, got 4 features"
        out = obj.transform(a([[NAN, 2, 3]]))
        assert math.isnan(out[0, 0 if make is not ml.PolynomialFeatures else 1])


def test_row_maps_take_any_column_count_and_fit_reads_no_values():
    for obj in (ml.Normalizer(), ml.Binarizer()):
        cls = type(obj).__name__
        assert runtime_error(lambda: obj.transform(a([[1]]))) == f"{cls} is not fitted yet -- call fit() first"
        obj.fit(a([[NAN, INF]]))
        assert obj.transform(np.ones((2, 5))).shape == (2, 5)
    assert not hasattr(ml.Binarizer(), "fit_transform")


@pytest.mark.parametrize("make, bad, text", [
    (ml.StandardScaler, NAN, NAN_TEXT), (ml.MinMaxScaler, INF, INF_TEXT), (ml.MaxAbsScaler, -INF, INF_TEXT),
    (ml.RobustScaler, NAN, NAN_TEXT), (ml.PowerTransformer, NAN, NAN_TEXT), (ml.QuantileTransformer, INF, INF_TEXT),
])
def test_a_non_finite_fit_is_refused_and_the_earlier_record_stays(make, bad, text):
    good = np.arange(1.0, 13.0).reshape(4, 3)
    obj = make()
    obj.fit(good)
    before = obj.transform(good)
    x = good.copy()
    x[2, 1] = bad
    assert runtime_error(lambda: obj.fit(x)) == text
    if hasattr(obj, "fit_transform"):
        assert runtime_error(lambda: obj.fit_transform(x)) == text
    np.testing.assert_array_equal(obj.transform(good), before)


def test_power_transformer_methods():
    with_zero = col([0.0, 1.0, 2.0, 5.0])
    bc = ml.PowerTransformer(method="box-cox")
    assert runtime_error(lambda: bc.fit(with_zero)) == "invalid input: Box-Cox requires strictly positive values"
    assert repr(bc) == "PowerTransformer(unfitted)"
    yj = ml.PowerTransformer()
    yj.fit(with_zero)
    np.testing.assert_allclose(yj.transform(with_zero).mean(axis=0), 0.0, atol=1e-12)
    raw = ml.PowerTransformer(standardize=False)
    raw.fit(with_zero)
    assert not np.allclose(raw.transform(with_zero).mean(), 0.0)


def test_quantile_transformer_normal_output():
    q = ml.QuantileTransformer(output_distribution="normal")
    q.fit(col(range(11)))
    got = q.transform(col([5, 0, -4, 10]))
    assert abs(got[0, 0]) < 1e-12
    assert got[1, 0] == got[2, 0] and -5.3 < got[1, 0] < -5.1
    assert 5.1 < got[3, 0] < 5.3
    assert repr(ml.QuantileTransformer(7)) == "QuantileTransformer(n_quantiles=7, unfitted)"


@pytest.mark.parametrize("make, text", [
    (lambda: ml.Normalizer(norm="L2"), "Unknown norm: 'L2'. Use 'l1', 'l2', or 'max'."),
    (lambda: ml.Normalizer(" l2"), "Unknown norm: ' l2'. Use 'l1', 'l2', or 'max'."),
    (lambda: ml.PowerTransformer(method="Box-Cox"), "Unknown method: 'Box-Cox'. Use 'yeo-johnson' or 'box-cox'."),
    (lambda: ml.QuantileTransformer(output_distribution="gaussian"),
     "Unknown output_distribution: 'gaussian'. Use 'uniform' or 'normal'."),
    (lambda: ml.SimpleImputer(strategy="Mean"),
     "Unknown strategy: 'Mean'. Use 'mean', 'median', 'most_frequent', or 'constant'."),
])
def test_unknown_choice_words_are_value_errors(make, text):
    with pytest.raises(ValueError) as info:
        make()
    assert str(info.value) == text


def test_choice_words_are_matched_after_every_conversion():
    with pytest.raises(TypeError) as info:
        ml.PowerTransformer("Box-Cox", standardize=1)
    assert info.value.__notes__ == ["while processing 'standardize'"]
    with pytest.raises(TypeError) as info:
        ml.SimpleImputer("Mean", fill_value="x")
    assert info.value.__notes__ == ["while processing 'fill_value'"]
    with pytest.raises(TypeError) as info:
        ml.Normalizer(2)
    assert info.value.__notes__ == ["while processing 'norm'"]


def test_constructor_values_are_tested_at_fit_not_before():
    p = ml.PolynomialFeatures(0)
    assert repr(p) == "PolynomialFeatures(degree=0, unfitted)"
    assert runtime_error(lambda: p.fit(a([[1, 2]]))) == "invalid parameter `degree`: must be >= 1"
    good = ml.PolynomialFeatures(3)
    assert repr(good) == "PolynomialFeatures(degree=3, unfitted)"
    good.fit(a([[1, 2]]))
    assert good.transform(a([[1, 2]])).shape == (1, 10)


def test_polynomial_features_shapes_at_the_edges():
    p = ml.PolynomialFeatures()
    p.fit(np.zeros((0, 2)))  # only the column count is read
    assert p.transform(np.zeros((0, 2))).shape == (0, 6)
    empty_cols = ml.PolynomialFeatures()
    empty_cols.fit(np.zeros((3, 0)))
    np.testing.assert_array_equal(empty_cols.transform(np.zeros((3, 0))), np.ones((3, 1)))
    no_bias = ml.PolynomialFeatures(include_bias=False)
    no_bias.fit(np.zeros((3, 0)))
    assert no_bias.transform(np.zeros((3, 0))).shape == (3, 0)


def test_outputs_past_the_dense_limit_are_refused_before_allocating():
    p = ml.PolynomialFeatures(2)
    p.fit(np.zeros((1, 3)))
    # 2000 columns at degree 4 is a term list past the limit: refused at fit
    text = runtime_error(lambda: ml.PolynomialFeatures(4).fit(np.zeros((1, 2000))))
    assert text == "invalid input: 1 x 670005837501 result is too large to allocate"
    wide = ml.PolynomialFeatures(2)
    wide.fit(np.zeros((1, 1000)))  # 501,501 terms: a row fits, 5,000 rows do not
    assert wide.transform(np.ones((1, 1000))).shape == (1, 501501)
    text = runtime_error(lambda: wide.transform(np.zeros((5000, 1000))))
    assert text == "invalid input: 5000 x 501501 result is too large to allocate"
    assert p.transform(a([[1, 2, 3]])).shape == (1, 10)


def test_get_params_and_repr():
    assert ml.MinMaxScaler().get_params() == {"feature_range_max": 1.0, "feature_range_min": 0.0}
    assert ml.StandardScaler(False).get_params() == {"with_mean": False, "with_std": True}
    assert list(ml.RobustScaler().get_params().items()) == [
        ("quantile_range_high", 75.0), ("quantile_range_low", 25.0), ("with_centering", True), ("with_scaling", True)]
    assert repr(ml.Binarizer()) == "Binarizer(threshold=0, unfitted)"
    assert repr(ml.Binarizer(0.25)) == "Binarizer(threshold=0.25, unfitted)"
    assert repr(ml.Binarizer(1e21)) == "Binarizer(threshold=1" + "0" * 21 + ", unfitted)"
    assert repr(ml.Binarizer(-0.0)) == "Binarizer(threshold=-0, unfitted)"
    assert repr(ml.Binarizer(NAN)) == "Binarizer(threshold=NaN, unfitted)"
    assert repr(ml.Binarizer(1)) == "Binarizer(threshold=1, unfitted)"  # int through float()
    for make, name in ((ml.MaxAbsScaler, "MaxAbsScaler"), (ml.Normalizer, "Normalizer"),
                       (ml.PowerTransformer, "PowerTransformer")):
        obj = make()
        assert repr(obj) == f"{name}(unfitted)"
        obj.fit(np.ones((3, 2)))
        assert repr(obj) == f"{name}(fitted)" == str(obj)
