"""The tree and boosting classes beside scikit-learn's estimator of the
same name with the same settings (the fields our constructors fix
included): held-out R² or accuracy within the bound each row names."""
import numpy as np

import quorvel.ml as ml
from peer_support import peer

ROWS, COLS = 2000, 10


def friedman(seed):
    peer()
    from sklearn.datasets import make_friedman1
    x, y = make_friedman1(n_samples=2 * ROWS, n_features=COLS, noise=1.0, random_state=seed)
    return x[:ROWS], y[:ROWS], x[ROWS:], y[ROWS:]


def classes(seed):
    peer()
    from sklearn.datasets import make_classification
    x, y = make_classification(n_samples=2 * ROWS, n_features=COLS, n_informative=6, n_redundant=2,
                               random_state=seed)
    y = y.astype(np.float64)
    return x[:ROWS], y[:ROWS], x[ROWS:], y[ROWS:]


def held_out_gap(ours, theirs, data, metric):
    from threadpoolctl import threadpool_limits
    x, y, tx, ty = data
    ours.fit(x, y)
    # The peer's OpenMP team busy-waits at every barrier: on a loaded
    # machine a team of every core crawls, a small one does not.
    with threadpool_limits(limits=4):
        theirs.fit(x.copy(), y.copy())
        b = metric(ty.copy(), theirs.predict(tx.copy()))
    a = ours.score(tx, ty)
    return a, b


def test_trees_and_boosting_score_held_out_data_as_the_peer():
    peer()
    from sklearn.ensemble import GradientBoostingRegressor, HistGradientBoostingRegressor, RandomForestClassifier
    from sklearn.metrics import accuracy_score, r2_score
    from sklearn.tree import DecisionTreeRegressor
    cases = [
        (ml.DecisionTreeRegressor(max_depth=7), DecisionTreeRegressor(max_depth=7, min_samples_split=2),
         friedman(31), r2_score, 0.01),
        (ml.RandomForestClassifier(n_estimators=100, random_state=0),
         RandomForestClassifier(n_estimators=100, random_state=0, n_jobs=-1), classes(32), accuracy_score, 0.03),
        (ml.HistGradientBoostingRegressor(max_iter=100, max_depth=6),
         HistGradientBoostingRegressor(max_iter=100, learning_rate=0.1, max_depth=6, max_leaf_nodes=None,
                                       min_samples_leaf=20, l2_regularization=0.0, max_bins=255,
                                       early_stopping=False),
         friedman(33), r2_score, 0.005),
        (ml.GradientBoostingRegressor(),
         GradientBoostingRegressor(n_estimators=100, learning_rate=0.1, max_depth=3, min_samples_split=2,
                                   subsample=1.0, loss="squared_error", random_state=0),
         friedman(34), r2_score, 0.01),
    ]
    gaps = []
    for ours, theirs, data, metric, tol in cases:
        a, b = held_out_gap(ours, theirs, data, metric)
        if not abs(a - b) <= tol:
            gaps.append(f"{ours!r}: ours {a!r}, the peer's {b!r} (bound {tol})")
    assert gaps == []
