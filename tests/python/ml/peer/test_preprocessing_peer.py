"""The preprocessing classes beside scikit-learn's of the same name on the
same float64 arrays: transforms within 1e-12 where both compute the same
thing, the quantile map's normal output within the inverse-normal
approximation's error, the power map within its lambda grid, polynomial
features after mapping our term order onto the peer's powers_, the
k-nearest imputer with complete training rows (the peer picks neighbours
per feature, we per row), the Nystroem map by the kernel it reproduces."""
import numpy as np
import pytest

import quorvel.ml as ml
from peer_support import assert_close, compare_attribute, compare_outputs, fit_both, peer

RNG = np.random.default_rng(23)
X = RNG.normal(2.0, 3.0, size=(200, 5))
CATS = RNG.integers(0, 6, size=(300, 3)).astype(np.float64) * np.array([1.0, 3.0, -2.0])


def peer_cases():
    from sklearn import impute, preprocessing as p
    return [
        ("StandardScaler", ml.StandardScaler(), p.StandardScaler(), X),
        ("StandardScaler no mean", ml.StandardScaler(False), p.StandardScaler(with_mean=False), X),
        ("MinMaxScaler", ml.MinMaxScaler(-2.0, 3.0), p.MinMaxScaler(feature_range=(-2.0, 3.0)), X),
        ("MaxAbsScaler", ml.MaxAbsScaler(), p.MaxAbsScaler(), X),
        ("RobustScaler", ml.RobustScaler(), p.RobustScaler(), X),
        ("RobustScaler 10-90", ml.RobustScaler(True, True, 10.0, 90.0), p.RobustScaler(quantile_range=(10.0, 90.0)), X),
        ("Normalizer l2", ml.Normalizer(), p.Normalizer(), X),
        ("Normalizer l1", ml.Normalizer("l1"), p.Normalizer("l1"), X),
        ("Normalizer max", ml.Normalizer("max"), p.Normalizer("max"), X),
        ("Binarizer", ml.Binarizer(1.5), p.Binarizer(threshold=1.5), X),
        ("QuantileTransformer", ml.QuantileTransformer(100), p.QuantileTransformer(n_quantiles=100), X),
        ("OrdinalEncoder", ml.OrdinalEncoder(), p.OrdinalEncoder(), CATS),
        ("OneHotEncoder", ml.OneHotEncoder(), p.OneHotEncoder(sparse_output=False), CATS),
        ("SimpleImputer mean", ml.SimpleImputer(), impute.SimpleImputer(), with_missing(X)),
        ("SimpleImputer median", ml.SimpleImputer("median"), impute.SimpleImputer(strategy="median"),
         with_missing(X)),
        ("SimpleImputer most_frequent", ml.SimpleImputer("most_frequent"),
         impute.SimpleImputer(strategy="most_frequent"), with_missing(CATS)),
        ("SimpleImputer constant", ml.SimpleImputer("constant", -4.0),
         impute.SimpleImputer(strategy="constant", fill_value=-4.0), with_missing(X)),
    ]


def with_missing(x):
    x = x.copy()
    x[RNG.random(x.shape) < 0.15] = np.nan
    return x


def test_transforms_equal_the_peers():
    peer()
    for what, ours, theirs, x in peer_cases():
        fit_both(ours, theirs, x)
        probe = np.vstack([x[:50], x[-50:] * 1.5 if "Encoder" not in what else x[-50:]])
        compare_outputs(ours, theirs, "transform", probe, 1e-12)
        if hasattr(ours, "fit_transform"):
            assert_close(ours.fit_transform(x), theirs.fit_transform(x.copy()), 1e-12, what + " fit_transform")


def test_standard_scaler_statistics_equal_the_peers():
    peer()
    from sklearn.preprocessing import StandardScaler
    for x in (X, X * 1e6 + 3e8, X[:, :1] * 0.0 + 7.0):
        ours, theirs = fit_both(ml.StandardScaler(), StandardScaler(), x)
        compare_attribute(ours, theirs, "mean_", 1e-12 * max(1.0, float(np.abs(x).max())))
        compare_attribute(ours, theirs, "scale_", 1e-12 * max(1.0, float(np.abs(x).max())))


def test_label_classes_equal_the_peers():
    peer()
    from sklearn.preprocessing import LabelBinarizer, LabelEncoder
    for y in (RNG.integers(-3, 4, size=50).astype(np.float64), np.array([5.0, 9.0, 5.0]), np.array([2.0, 2.0])):
        enc, theirs = fit_both(ml.LabelEncoder(), LabelEncoder(), y)
        compare_outputs(enc, theirs, "transform", y, 0)
        codes = enc.transform(y)
        assert_close(enc.inverse_transform(codes), theirs.inverse_transform(codes.astype(np.int64)), 0, "inverse")
        if len(np.unique(y)) > 1:  # one class: ours marks it 1, the peer 0
            b, theirs_b = fit_both(ml.LabelBinarizer(), LabelBinarizer(), y)
            compare_outputs(b, theirs_b, "transform", y, 0)


def test_quantile_normal_output_within_the_approximation():
    peer()
    from sklearn.preprocessing import QuantileTransformer
    ours, theirs = fit_both(ml.QuantileTransformer(50, "normal"),
                            QuantileTransformer(n_quantiles=50, output_distribution="normal"), X)
    compare_outputs(ours, theirs, "transform", X, 5e-8)


def test_power_transform_within_the_lambda_grid():
    peer()
    from sklearn.preprocessing import PowerTransformer
    positive = np.exp(RNG.normal(size=(300, 3)) * np.array([0.3, 1.0, 0.6]))
    for method, x in (("yeo-johnson", X), ("box-cox", positive)):
        ours, theirs = fit_both(ml.PowerTransformer(method), PowerTransformer(method=method), x)
        got, want = ours.transform(x), theirs.transform(x.copy())
        # lambdas picked on a 0.01 grid against the peer's Brent search
        assert np.abs(got - want).max() < 0.05, (method, np.abs(got - want).max())
        assert (np.argsort(got, axis=0) == np.argsort(want, axis=0)).all()


def polynomial_order(n, degree, interaction_only, include_bias):
    """Exponent vectors of our output columns, by the depth-first term walk."""
    out = [np.zeros(n, dtype=int)] if include_bias else []

    def walk(prefix, start, used):
        for j in range(start, n):
            for p in range(1, (1 if interaction_only else degree - used) + 1):
                if used + p > degree:
                    break
                term = prefix.copy()
                term[j] = p
                out.append(term)
                if used + p < degree:
                    walk(term, j + 1, used + p)

    walk(np.zeros(n, dtype=int), 0, 0)
    return np.array(out)


@pytest.mark.parametrize("degree, interaction_only, include_bias", [(2, False, True), (3, False, False),
                                                                     (3, True, True), (1, False, True)])
def test_polynomial_features_equal_the_peers_after_term_mapping(degree, interaction_only, include_bias):
    peer()
    from sklearn.preprocessing import PolynomialFeatures
    x = X[:40, :4] / 3.0
    ours, theirs = fit_both(ml.PolynomialFeatures(degree, interaction_only, include_bias),
                            PolynomialFeatures(degree, interaction_only=interaction_only, include_bias=include_bias), x)
    order = polynomial_order(4, degree, interaction_only, include_bias)
    powers = theirs.powers_
    assert len(order) == len(powers)
    where = [int(np.flatnonzero((powers == term).all(axis=1))[0]) for term in order]
    assert_close(ours.transform(x), theirs.transform(x.copy())[:, where], 1e-12, "polynomial")


def test_knn_imputer_equals_the_peer_with_complete_training_rows():
    peer()
    from sklearn.impute import KNNImputer
    train = X[:150]
    query = with_missing(X[150:])
    for k in (1, 3, 5):
        ours, theirs = fit_both(ml.KNNImputer(k), KNNImputer(n_neighbors=k), train)
        compare_outputs(ours, theirs, "transform", query, 1e-12)


def test_iterative_imputer_reaches_the_peers_fixed_point_with_a_ridge_step():
    """The peer's transform replays every round's models, ours the last
    round's from the mean fill again; both approach one fixed point."""
    peer()
    from sklearn.experimental import enable_iterative_imputer  # noqa: F401
    from sklearn.impute import IterativeImputer
    from sklearn.linear_model import Ridge
    base = RNG.normal(size=(200, 1))
    x = np.hstack([base, 2 * base + 1 + 0.5 * RNG.normal(size=(200, 1)), -base + 0.5 * RNG.normal(size=(200, 1))])
    x = with_missing(x)
    ours = ml.IterativeImputer(60, 0.0)
    theirs = IterativeImputer(estimator=Ridge(alpha=1e-8), max_iter=60, tol=0.0, initial_strategy="mean",
                              imputation_order="roman")
    fit_both(ours, theirs, x)
    compare_outputs(ours, theirs, "transform", x, 5e-3)
    one = ml.IterativeImputer(1, 0.0)
    first = IterativeImputer(estimator=Ridge(alpha=1e-8), max_iter=1, tol=0.0, initial_strategy="mean",
                             imputation_order="roman")
    fit_both(one, first, x)
    compare_outputs(one, first, "transform", x, 1e-9)  # one round: the same models, the same answer


def test_nystroem_reproduces_the_rbf_kernel_the_peer_computes():
    peer()
    from sklearn.metrics.pairwise import rbf_kernel
    x = X[:60] / 4.0
    z = ml.Nystroem(n_components=100, random_state=0).fit_transform(x)
    assert_close(z @ z.T, rbf_kernel(x, gamma=1.0 / x.shape[1]), 1e-8, "Nystroem kernel")
    rbf = ml.RBFSampler(gamma=0.2, n_components=20_000, random_state=1).fit_transform(x[:20])
    assert_close(rbf @ rbf.T, rbf_kernel(x[:20], gamma=0.2), 0.05, "random Fourier kernel")
