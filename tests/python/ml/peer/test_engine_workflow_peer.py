"""MlWorkflow.run and AutoMl.regress beside scikit-learn's GridSearchCV on
the same folds (ours cut them; the peer is handed the index lists)."""
import numpy as np

import quorvel.ml as ml
from peer_support import assert_close, peer


def data(seed, rows=400, cols=6, noise=0.3, linear=False):
    # Bounded features: no lone row stands out enough for a split that cuts
    # it off alone to win, where two columns would tie on cutting it.
    rng = np.random.default_rng(seed)
    x = rng.uniform(-2.0, 2.0, size=(rows, cols))
    if linear:
        y = x @ rng.normal(size=cols) + noise * rng.normal(size=rows)
    else:
        y = np.sin(2 * x[:, 0]) + x[:, 1] * x[:, 2] + noise * rng.normal(size=rows)
    return x, y


def our_folds(n, k, seed):
    return [(np.asarray(tr, dtype=np.int64), np.asarray(te, dtype=np.int64))
            for tr, te in ml.KFold(n_splits=k, shuffle=True, random_state=seed).split(n)]


def test_workflow_picks_the_peers_tree_depth():
    peer()
    from sklearn.model_selection import GridSearchCV
    from sklearn.tree import DecisionTreeRegressor
    for seed in (1, 2, 3):
        x, y = data(seed)
        e = ml.MlEngine()
        # Nodes of at least 40 rows: in a smaller one two columns may cut the
        # same rows apart, a tie the two libraries break differently (ours
        # the lowest column, the peer's a seeded shuffle of the columns).
        ours = e.workflow(ml.DecisionTreeRegressor(min_samples_split=40), {"max_depth": [2, 4, 6, 8]},
                          scoring="r2", cv=5, cv_seed=seed).run(x, y, e)
        theirs = GridSearchCV(DecisionTreeRegressor(min_samples_split=40, random_state=0),
                              {"max_depth": [2, 4, 6, 8]}, scoring="r2",
                              cv=our_folds(len(y), 5, seed)).fit(x.copy(), y.copy())
        assert ours["best_params"]["max_depth"] == theirs.best_params_["max_depth"]
        assert_close(ours["best_score"], theirs.best_score_, 1e-9, f"best mean R² (seed {seed})")


def test_automl_regress_matches_the_peers_best_candidate():
    peer()
    from sklearn.linear_model import ElasticNet, LinearRegression, Ridge
    from sklearn.model_selection import GridSearchCV
    from sklearn.neighbors import KNeighborsRegressor
    from sklearn.tree import DecisionTreeRegressor
    x, y = data(5, noise=0.05, linear=True)
    ours = ml.AutoMl.regress(x, y, {"random_state": 9, "max_estimators": 4})
    folds = our_folds(len(y), 5, 9)
    grids = [(LinearRegression(), {}), (Ridge(), {"alpha": [0.01, 0.1, 1.0, 10.0]}),
             (ElasticNet(), {"alpha": [0.01, 0.1, 1.0], "l1_ratio": [0.1, 0.5, 0.9]}),
             (DecisionTreeRegressor(random_state=0), {"max_depth": [3, 5, 10, 20]})]
    best = max(GridSearchCV(est, grid, scoring="r2", cv=folds).fit(x.copy(), y.copy()).best_score_
               for est, grid in grids)
    assert_close(ours["best_score"], best, 1e-6, "best mean R²")
    # A neighbour model is deterministic too: its own best beside the peer's.
    knn = next(r for r in ml.AutoMl.regress(x, y, {"random_state": 9})["rankings"]
               if r["estimator_name"] == "KNeighborsRegressor")
    theirs = GridSearchCV(KNeighborsRegressor(), {"n_neighbors": [3, 5, 7]}, scoring="r2", cv=folds).fit(x, y)
    assert knn["best_params"] == theirs.best_params_
    assert_close(knn["best_score"], theirs.best_score_, 1e-9, "k-neighbours mean R²")
