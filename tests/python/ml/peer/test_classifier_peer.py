"""The classifier classes beside scikit-learn's of the same name with the
same settings: logistic regression (lbfgs, C = 1) and its one-vs-rest
lifting, the rbf SVC, and the k-nearest-neighbour classes (kd-tree, uniform
weights)."""
import numpy as np

import quorvel.ml as ml
from peer_support import assert_close, blobs, fit_both, peer

RNG = np.random.default_rng(41)


def test_logistic_regression_predicts_as_the_peer_s_lbfgs():
    peer()
    import sklearn.linear_model as lm
    for n_classes, seed in ((2, 1), (3, 2)):
        x, y = blobs(n_classes, 300, 5, 1.5, seed)
        train, test = slice(0, 200 * n_classes), slice(200 * n_classes, None)
        ours, theirs = fit_both(ml.LogisticRegression(), lm.LogisticRegression(C=1.0, solver="lbfgs", tol=1e-4,
                                                                                max_iter=100), x[train], y[train])
        # Both minimise the same objective to 1e-4; the class answers with
        # labels only (no probabilities to compare a log loss on), and every
        # held-out label is the peer's.
        np.testing.assert_array_equal(ours.predict(x[test]), theirs.predict(x[test].copy()))
        assert ours.score(x[test], y[test]) == theirs.score(x[test].copy(), y[test].copy())


def test_one_vs_rest_logistic_regression_agrees_with_the_peer_s():
    peer()
    import sklearn.linear_model as lm
    import sklearn.multiclass as mc
    # Each binary model answers with its label, not a probability, so a row
    # no model claims goes to the smallest class where the peer's goes to the
    # likeliest: the blobs stand apart enough for one model to claim a row.
    x, y = blobs(4, 200, 4, 10.0, 3)
    train, test = slice(0, 500), slice(500, None)
    ours, theirs = fit_both(ml.OneVsRestClassifier(ml.LogisticRegression()),
                            mc.OneVsRestClassifier(lm.LogisticRegression(C=1.0, tol=1e-4, max_iter=100)),
                            x[train], y[train])
    agree = np.mean(ours.predict(x[test]) == theirs.predict(x[test].copy()))
    assert agree >= 0.99, agree


def test_rbf_svc_decides_as_the_peer():
    peer()
    import sklearn.svm as svm
    x, y = blobs(2, 200, 4, 1.0, 4)
    train, test = slice(0, 300), slice(300, None)
    n_features = x.shape[1]
    ours, theirs = fit_both(ml.SVC(), svm.SVC(C=1.0, kernel="rbf", gamma=1.0 / n_features, tol=1e-3),
                            x[train], y[train])
    a, b = ours.predict(x[test]), theirs.predict(x[test].copy())
    # a label is the sign of the decision value
    np.testing.assert_array_equal(a, b)
    assert abs(ours.score(x[test], y[test]) - theirs.score(x[test].copy(), y[test].copy())) <= 0.01


def test_k_neighbours_find_the_same_neighbours_and_labels():
    peer()
    import sklearn.neighbors as nb
    x, y = blobs(3, 100, 4, 1.0, 5)
    queries = RNG.normal(scale=1.5, size=(200, 4))
    for k in (1, 5, 12):
        ours, theirs = fit_both(ml.KNeighborsClassifier(k), nb.KNeighborsClassifier(k, algorithm="kd_tree"), x, y)
        np.testing.assert_array_equal(ours.predict(queries), theirs.predict(queries.copy()))
        # Continuous targets: equal neighbour means are the same neighbour sets.
        t = RNG.normal(size=len(y))
        ours, theirs = fit_both(ml.KNeighborsRegressor(k), nb.KNeighborsRegressor(k, algorithm="kd_tree"), x, t)
        assert_close(ours.predict(queries), theirs.predict(queries.copy()), 1e-12, f"k={k} neighbour means")
