"""Pipeline, ColumnTransformer and GridSearchCV beside scikit-learn's on the
same float64 arrays: the scaled linear chain's predictions within 1e-10, a
column transformer of two scalers with the rest passed through within 1e-12,
and a ridge alpha search over the same unshuffled folds (the peer's KFold
without shuffling) picking the same alpha with means within 1e-9."""
import numpy as np

import quorvel.ml as ml
from peer_support import assert_close, peer

RNG = np.random.default_rng(31)
X = RNG.normal(1.0, 4.0, size=(300, 6))
Y = X @ RNG.normal(size=6) + RNG.normal(scale=0.5, size=300)


def test_scaled_linear_pipeline_predicts_as_the_peer():
    peer()
    from sklearn import linear_model, pipeline, preprocessing
    ours = ml.Pipeline([("sc", ml.StandardScaler()), ("lr", ml.LinearRegression())])
    theirs = pipeline.Pipeline([("sc", preprocessing.StandardScaler()), ("lr", linear_model.LinearRegression())])
    ours.fit(X, Y)
    theirs.fit(X.copy(), Y.copy())
    assert_close(ours.predict(X), theirs.predict(X.copy()), 1e-10, "predict")
    assert_close(ours.transform(X), theirs[:-1].transform(X.copy()), 1e-12, "transform")


def test_column_transformer_of_two_scalers_with_passthrough():
    peer()
    from sklearn import compose, preprocessing
    ours = ml.ColumnTransformer([("a", ml.StandardScaler(), [0, 2]), ("b", ml.StandardScaler(with_mean=False), [5])],
                                remainder="passthrough")
    theirs = compose.ColumnTransformer([("a", preprocessing.StandardScaler(), [0, 2]),
                                        ("b", preprocessing.StandardScaler(with_mean=False), [5])],
                                       remainder="passthrough")
    assert_close(ours.fit_transform(X), theirs.fit_transform(X.copy()), 1e-12, "fit_transform")
    held_out = RNG.normal(size=(20, 6))
    assert_close(ours.transform(held_out), theirs.transform(held_out.copy()), 1e-12, "transform")


def test_ridge_alpha_search_picks_the_peer_best_on_the_same_folds():
    peer()
    from sklearn import linear_model, model_selection
    alphas = [0.01, 0.3, 3.0, 30.0, 300.0, 3000.0]
    ours = ml.GridSearchCV(ml.Ridge(), {"alpha": alphas}, cv=5)
    theirs = model_selection.GridSearchCV(linear_model.Ridge(), {"alpha": alphas}, cv=model_selection.KFold(5),
                                          scoring="r2")
    ours.fit(X, Y)
    theirs.fit(X.copy(), Y.copy())
    assert ours.best_params_ == theirs.best_params_
    means = [r["mean_test_score"] for r in ours.cv_results_]
    assert_close(means, theirs.cv_results_["mean_test_score"], 1e-9, "mean_test_score")
    assert_close([r["std_test_score"] for r in ours.cv_results_], theirs.cv_results_["std_test_score"], 1e-9,
                 "std_test_score")
    assert [r["rank"] for r in ours.cv_results_] == list(theirs.cv_results_["rank_test_score"])
    assert_close(ours.predict(X), theirs.predict(X.copy()), 1e-9, "predict")
