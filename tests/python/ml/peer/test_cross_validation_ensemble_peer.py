"""cross_val_score, IsolationForest and VotingRegressor beside
scikit-learn: the same fold scores over the same folds, the same rows
flagged as the most anomalous, and a voting ensemble of the same trees
scoring held-out data alike."""
import numpy as np

import quorvel.ml as ml
from peer_support import peer


def test_cross_val_score_equals_the_peer_over_our_folds():
    peer()
    from sklearn.linear_model import Ridge
    from sklearn.model_selection import cross_val_score
    rng = np.random.default_rng(41)
    x = rng.normal(size=(300, 8))
    y = x @ rng.normal(size=8) + rng.normal(scale=0.3, size=300)
    folds = [(np.array(train), np.array(test)) for train, test in
             ml.KFold(n_splits=5, shuffle=True, random_state=0).split(300)]
    for scoring in ("r2", "neg_mean_squared_error", "neg_mean_absolute_error"):
        ours = ml.cross_val_score(ml.Ridge(), x, y, cv=5, scoring=scoring)
        theirs = cross_val_score(Ridge(alpha=1.0, solver="svd"), x.copy(), y.copy(), cv=folds, scoring=scoring)
        np.testing.assert_allclose(ours, theirs, rtol=0, atol=1e-9, err_msg=scoring)


def test_isolation_forest_flags_the_peers_most_anomalous_rows():
    peer()
    from sklearn.ensemble import IsolationForest
    rng = np.random.default_rng(42)
    x = np.vstack([rng.normal(size=(1980, 4)), rng.uniform(-8, 8, size=(20, 4))])
    ours = ml.IsolationForest(n_estimators=200, max_samples=256, random_state=0)
    ours.fit(x)
    theirs = IsolationForest(n_estimators=200, max_samples=256, random_state=0).fit(x.copy())
    k = len(x) // 100
    a = set(np.argsort(ours.score_samples(x))[:k])
    b = set(np.argsort(theirs.score_samples(x.copy()))[:k])
    assert len(a & b) / k >= 0.95


def test_voting_regressor_scores_held_out_data_as_the_peer():
    peer()
    from sklearn.datasets import make_friedman1
    from sklearn.ensemble import VotingRegressor
    from sklearn.metrics import r2_score
    from sklearn.tree import DecisionTreeRegressor
    x, y = make_friedman1(n_samples=4000, n_features=10, noise=1.0, random_state=7)
    tx, ty, x, y = x[2000:], y[2000:], x[:2000], y[:2000]
    specs = [(2, 2), (4, 2), (6, 5)]
    ours = ml.VotingRegressor(specs, weights=[1.0, 2.0, 1.0])
    ours.fit(x, y)
    theirs = VotingRegressor([(f"t{i}", DecisionTreeRegressor(max_depth=d, min_samples_split=s, random_state=0))
                              for i, (d, s) in enumerate(specs)], weights=[1.0, 2.0, 1.0])
    theirs.fit(x.copy(), y.copy())
    assert abs(ours.score(tx, ty) - r2_score(ty.copy(), theirs.predict(tx.copy()))) <= 0.02
