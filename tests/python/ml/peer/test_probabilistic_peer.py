"""The probabilistic and neural classes beside scikit-learn's of the same
name with the same settings: naive Bayes, discriminant analysis, the
mixture, the perceptron, partial least squares and the covariance
estimators."""
import warnings

import numpy as np

import quorvel.ml as ml
from peer_support import assert_close, blobs, fit_both, peer


def test_gaussian_nb_and_lda_predict_the_peer_s_held_out_labels():
    peer()
    import sklearn.discriminant_analysis as da
    import sklearn.naive_bayes as nb
    for n_classes, seed in ((2, 5), (4, 6)):
        x, y = blobs(n_classes, 400, 6, 2.0, seed)
        cut = 300 * n_classes
        pairs = [(ml.GaussianNB(1e-6), nb.GaussianNB(var_smoothing=1e-6)),
                 (ml.GaussianNB(), nb.GaussianNB()),
                 (ml.LinearDiscriminantAnalysis(), da.LinearDiscriminantAnalysis(solver="svd"))]
        for ours, theirs in pairs:
            fit_both(ours, theirs, x[:cut], y[:cut])
            np.testing.assert_array_equal(ours.predict(x[cut:]), theirs.predict(x[cut:].copy()))


def test_multinomial_and_bernoulli_nb_predict_the_peer_s_labels():
    peer()
    import sklearn.naive_bayes as nb
    rng = np.random.default_rng(8)
    rates = rng.uniform(0.5, 4.0, size=(3, 12))
    y = rng.integers(3, size=900).astype(np.float64)
    x = rng.poisson(rates[y.astype(int)]).astype(np.float64)
    for ours, theirs in ((ml.MultinomialNB(0.5), nb.MultinomialNB(alpha=0.5)),
                         (ml.BernoulliNB(1.0, 2.0), nb.BernoulliNB(alpha=1.0, binarize=2.0))):
        fit_both(ours, theirs, x[:600], y[:600])
        np.testing.assert_array_equal(ours.predict(x[600:]), theirs.predict(x[600:].copy()))


def test_mixture_labels_are_the_peer_s_up_to_renaming():
    peer()
    import sklearn.mixture as mx
    # Our EM starts once from K random rows (the peer from k-means): from
    # rows that fall in distinct blobs it finds the blobs, from two rows of
    # one blob it can end merging two blobs (on these blobs seeds 4 and 5
    # do). These data and seed 0 start it in distinct blobs.
    rng = np.random.default_rng(17)
    x = np.vstack([rng.normal(c, 1.0, size=(500, 3)) for c in ((0, 0, 0), (8, 0, 0), (0, 8, 8))])
    for covariance_type in ("full", "diag"):
        ours, theirs = ml.GaussianMixture(3, covariance_type, random_state=0), \
            mx.GaussianMixture(3, covariance_type=covariance_type, random_state=0)
        a = ours.fit_predict(x)
        b = theirs.fit_predict(x.copy())
        # Map each of our components to the peer's most common label on it.
        renamed = np.empty_like(a)
        for k in np.unique(a):
            on = a == k
            renamed[on] = np.bincount(b[on].astype(int)).argmax()
        assert np.mean(renamed == b) >= 0.99
        assert len(np.unique(renamed)) == 3


def test_mlp_classifier_held_out_accuracy_is_the_peer_s():
    peer()
    import sklearn.neural_network as nn
    rng = np.random.default_rng(14)
    x = rng.normal(size=(3_000, 10))
    y = ((x[:, 0] * x[:, 1] + x[:, 2]) > 0).astype(np.float64)
    # The peer warns that 100 epochs did not converge; its warning class
    # cannot cross to a test runner that has no scikit-learn of its own.
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        ours, theirs = fit_both(ml.MLPClassifier([50], max_iter=100, random_state=0),
                                nn.MLPClassifier((50,), max_iter=100, random_state=0, n_iter_no_change=100),
                                x[:2_000], y[:2_000])
    a = ours.score(x[2_000:], y[2_000:])
    b = theirs.score(x[2_000:].copy(), y[2_000:].copy())
    assert abs(a - b) <= 0.01 + 1e-12, (a, b)


def test_pls_regression_predicts_as_the_peer():
    peer()
    import sklearn.cross_decomposition as cd
    rng = np.random.default_rng(16)
    x = rng.normal(size=(300, 6)) @ rng.normal(size=(6, 6))
    y = x @ rng.normal(size=6) + rng.normal(scale=0.5, size=300)
    for n_components, scale in ((1, True), (2, True), (3, False)):
        ours, theirs = fit_both(ml.PLSRegression(n_components, scale=scale),
                                cd.PLSRegression(n_components, scale=scale, max_iter=500, tol=1e-6),
                                x[:200], y[:200])
        assert_close(ours.predict(x[200:]), theirs.predict(x[200:].copy()).ravel(), 1e-10,
                     f"PLSRegression({n_components}, scale={scale})")


def test_covariance_estimators_beside_the_peer():
    peer()
    import sklearn.covariance as cv
    rng = np.random.default_rng(18)
    x = rng.normal(size=(400, 5)) @ rng.normal(size=(5, 5))
    n = x.shape[0]
    # The peer divides by n where ours divides by n - 1.
    e = ml.EmpiricalCovariance()
    e.fit(x)
    assert_close(e.covariance_ * (n - 1) / n, cv.EmpiricalCovariance().fit(x.copy()).covariance_, 1e-10,
                 "covariance_")
    # Ledoit-Wolf on the (n - 1) form, from numpy.
    d = x - x.mean(axis=0)
    s = d.T @ d / (n - 1)
    p = s.shape[0]
    mu = np.trace(s) / p
    d2 = np.sum((s - mu * np.eye(p)) ** 2) / p
    b2 = np.sum(((d[:, :, None] * d[:, None, :]) - s) ** 2) / (n * n * p)
    shrinkage = min(max(b2 / d2, 0.0), 1.0)
    lw = ml.LedoitWolf()
    lw.fit(x)
    assert_close(lw.shrinkage_, shrinkage, 1e-12, "shrinkage_")
    assert_close(lw.covariance_, (1 - shrinkage) * s + shrinkage * mu * np.eye(p), 1e-12, "covariance_")
    # Without regularisation the graphical lasso is the empirical covariance.
    g = ml.GraphicalLasso(0.0)
    g.fit(x)
    assert_close(g.precision_, np.linalg.pinv(s), 1e-9 * np.abs(np.linalg.pinv(s)).max(), "precision_")
