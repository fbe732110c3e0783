"""The linear regressor classes beside scikit-learn's estimator of the same
name with the same settings, the fields our constructors fix included:
exact predictions for the closed forms, held-out R² for the rest."""
import numpy as np
import pytest

import quorvel.ml as ml
from peer_support import assert_close, fit_both, peer

RNG = np.random.default_rng(21)
N, P = 300, 6
X = RNG.normal(size=(N, P))
COEF = RNG.normal(size=P)
Y = X @ COEF + 2.0 + RNG.normal(scale=0.3, size=N)
COUNTS = RNG.poisson(np.exp(0.3 * X[:, 0] - 0.2 * X[:, 1] + 1.0)).astype(np.float64)
POSITIVE = np.exp(0.2 * X[:, 0] + 0.5) * RNG.gamma(4.0, 0.25, size=N)
TRAIN, TEST = slice(0, 200), slice(200, None)


def peer_linear():
    peer()
    import sklearn.linear_model as lm
    return lm


def r2_score(y, p):
    from sklearn.metrics import r2_score as peer_r2
    return peer_r2(y, p)


def test_linear_regression_and_ridge_predict_as_the_peer():
    lm = peer_linear()
    wide = RNG.normal(size=(8, 20))
    wide_y = RNG.normal(size=8)
    cases = [
        (ml.LinearRegression(), lm.LinearRegression(), X, Y),
        (ml.LinearRegression(fit_intercept=False), lm.LinearRegression(fit_intercept=False), X, Y),
        (ml.Ridge(alpha=0.7), lm.Ridge(alpha=0.7, solver="svd"), X, Y),
        (ml.Ridge(alpha=0.7, fit_intercept=False), lm.Ridge(alpha=0.7, fit_intercept=False, solver="svd"), X, Y),
        (ml.Ridge(alpha=0.3), lm.Ridge(alpha=0.3, solver="svd"), wide, wide_y),
    ]
    for ours, theirs, x, y in cases:
        fit_both(ours, theirs, x, y)
        assert_close(ours.predict(x), theirs.predict(x.copy()), 1e-10, f"{ours!r} on {x.shape}")


# The engine's elastic net does not divide its squared loss by n (its alpha
# is n times the peer's per-sample one), so the peer gets alpha / n_train.
N_TRAIN = 200


def held_out_cases(lm):
    return [
        (ml.LinearRegression(), lm.LinearRegression(), Y, 1e-6),
        (ml.Ridge(alpha=2.0), lm.Ridge(alpha=2.0, solver="svd", max_iter=1000, tol=1e-4), Y, 1e-6),
        (ml.RidgeCV(), lm.RidgeCV(alphas=(0.1, 1.0, 10.0)), Y, 1e-6),
        (ml.RidgeCV(alphas=[0.01, 5.0]), lm.RidgeCV(alphas=(0.01, 5.0)), Y, 1e-6),
        (ml.Lasso(alpha=10.0), lm.Lasso(alpha=10.0 / N_TRAIN, max_iter=1000, tol=1e-4), Y, 1e-6),
        (ml.ElasticNet(20.0, 0.3),
         lm.ElasticNet(alpha=20.0 / N_TRAIN, l1_ratio=0.3, max_iter=1000, tol=1e-6), Y, 1e-6),
        (ml.BayesianRidge(), lm.BayesianRidge(n_iter=300, tol=1e-3), Y, 1e-6),
        (ml.ARDRegression(), lm.ARDRegression(n_iter=300, tol=1e-3, threshold_lambda=1e10), Y, 1e-6),
        (ml.RANSACRegressor(), lm.RANSACRegressor(max_trials=100, random_state=42), Y, 1e-3),
        (ml.TheilSenRegressor(), lm.TheilSenRegressor(max_subpopulation=10000, random_state=42), Y, 1e-3),
        (ml.SGDRegressor(), lm.SGDRegressor(loss="squared_error", penalty="l2", alpha=1e-4, max_iter=1000,
                                            tol=1e-3, eta0=0.01, power_t=0.25, learning_rate="invscaling",
                                            random_state=42), Y, 1e-3),
        # Both stop at a gradient tolerance of 1e-4 (ours fixed), which leaves
        # held-out R² apart by about 1e-5: the bound is that, not 1e-6.
        (ml.HuberRegressor(), lm.HuberRegressor(epsilon=1.35, alpha=1e-4, max_iter=100, tol=1e-5), Y, 1e-4),
        (ml.PoissonRegressor(alpha=0.5), lm.PoissonRegressor(alpha=0.5, max_iter=100, tol=1e-4), COUNTS, 1e-4),
        (ml.GammaRegressor(alpha=0.5), lm.GammaRegressor(alpha=0.5, max_iter=100, tol=1e-4), POSITIVE, 1e-4),
        # Ours keeps the log link at power 0.
        (ml.TweedieRegressor(power=0.0, alpha=0.5),
         lm.TweedieRegressor(power=0.0, link="log", alpha=0.5, max_iter=100, tol=1e-4), Y + 10.0, 1e-4),
        (ml.TweedieRegressor(power=1.5, alpha=0.5),
         lm.TweedieRegressor(power=1.5, alpha=0.5, max_iter=100, tol=1e-4), POSITIVE, 1e-4),
    ]


def test_each_regressor_scores_held_out_data_as_the_peer():
    lm = peer_linear()
    gaps = []
    for ours, theirs, y, tol in held_out_cases(lm):
        fit_both(ours, theirs, X[TRAIN], y[TRAIN])
        a = ours.score(X[TEST], y[TEST].copy())
        # R² of the peer's predictions: its GLMs' own score is D², not R².
        b = r2_score(y[TEST].copy(), theirs.predict(X[TEST].copy()))
        if abs(a - b) > tol:
            gaps.append(f"{ours!r}: ours {a!r}, the peer's {b!r}")
    assert gaps == []
