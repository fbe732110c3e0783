"""The class surface of the linear classifier, support-vector and neighbour
classes beside the regressors' (the same methods, signatures and refusals),
their use as estimators elsewhere, and constructors fed random keywords."""
import numpy as np
import pytest

import quorvel.ml as ml

RNG = np.random.default_rng(29)
X = np.vstack([RNG.normal(loc=-2.0, size=(20, 3)), RNG.normal(loc=2.0, size=(20, 3))])
Y = np.repeat([0.0, 1.0], 20)

TABLE_CLASSES = [ml.LogisticRegression, ml.RidgeClassifier, ml.SGDClassifier, ml.Perceptron, ml.SVC, ml.NuSVC,
                 ml.NuSVR, ml.SVR, ml.LinearSVC, ml.LinearSVR, ml.OneClassSVM]
NEIGHBOUR_CLASSES = [ml.KNeighborsClassifier, ml.KNeighborsRegressor, ml.RadiusNeighborsClassifier,
                     ml.RadiusNeighborsRegressor, ml.NearestCentroid]
PROBABILISTIC_CLASSES = [ml.CalibratedClassifierCV, ml.MLPClassifier, ml.MLPRegressor, ml.GaussianProcessRegressor,
                         ml.LinearDiscriminantAnalysis, ml.QuadraticDiscriminantAnalysis, ml.LabelSpreading,
                         ml.LabelPropagation, ml.IsotonicRegression, ml.PLSRegression, ml.CCA, ml.MultinomialNB,
                         ml.BernoulliNB, ml.GaussianNB]
# The classes that fit on one column of x.
ONE_COLUMN = {ml.CalibratedClassifierCV, ml.IsotonicRegression}


@pytest.mark.parametrize("cls", TABLE_CLASSES + NEIGHBOUR_CLASSES + PROBABILISTIC_CLASSES, ids=lambda c: c.__name__)
def test_the_surface_of_each_class(cls):
    assert cls.__module__ == "quorvel.ml"
    assert cls.__name__ in ml.__all__
    assert cls.fit.__text_signature__ == "($self, x, y)"
    assert cls.predict.__text_signature__ == "($self, x)"
    assert cls.score.__text_signature__ == "($self, x, y)"
    assert cls.get_params.__text_signature__ == "($self)"
    assert sorted(n for n in dir(cls) if not n.startswith("_")) == ["fit", "get_params", "predict", "score"]
    model = cls()
    with pytest.raises(TypeError):
        model.get_params(deep=False)
    with pytest.raises(TypeError):
        model.fit(X=X, y=Y)
    with pytest.raises(TypeError):
        model.fit(X)
    with pytest.raises(AttributeError):
        model.set_params(alpha=1.0)
    with pytest.raises(AttributeError):
        model.extra = 1
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})
    assert model.fit(x=X[:, :1].copy() if cls in ONE_COLUMN else X, y=Y) is None
    if cls is not ml.LogisticRegression:
        for name in ("fit", "predict", "score", "get_params"):
            assert getattr(cls, name).__doc__ in (None, "")


@pytest.mark.parametrize("cls", TABLE_CLASSES, ids=lambda c: c.__name__)
def test_the_server_fits_a_copy_and_leaves_the_instance(cls):
    model = cls()
    reference = cls()
    reference.fit(X, Y)
    server = ml.InferenceServer()
    server.load_model("m", model, X, Y)
    assert repr(model) == f"{cls.__name__}(unfitted)"
    served = np.asarray(server.predict("m", X[:3].copy()))
    np.testing.assert_allclose(served.ravel(), reference.predict(X[:3]), rtol=0, atol=1e-9)


@pytest.mark.parametrize("cls", NEIGHBOUR_CLASSES, ids=lambda c: c.__name__)
def test_the_neighbour_classes_are_not_taken_as_estimators(cls):
    with pytest.raises(TypeError, match=f"Got '{cls.__name__}'"):
        ml.InferenceServer().load_model("m", cls(), X, Y)


KEYWORDS = {
    ml.LogisticRegression: ["c", "max_iter", "fit_intercept"],
    ml.RidgeClassifier: ["alpha", "fit_intercept"],
    ml.SGDClassifier: ["loss", "penalty", "alpha", "max_iter", "fit_intercept"],
    ml.Perceptron: ["max_iter", "eta0", "fit_intercept"],
    ml.SVC: ["c", "kernel", "gamma", "degree", "coef0"],
    ml.NuSVC: ["nu", "kernel", "gamma"],
    ml.NuSVR: ["nu", "c", "kernel", "gamma"],
    ml.SVR: ["c", "epsilon", "kernel", "gamma"],
    ml.LinearSVC: ["c", "max_iter"],
    ml.LinearSVR: ["c", "epsilon", "max_iter"],
    ml.OneClassSVM: ["nu", "kernel", "gamma"],
    ml.KNeighborsClassifier: ["n_neighbors"],
    ml.KNeighborsRegressor: ["n_neighbors"],
    ml.RadiusNeighborsClassifier: ["radius"],
    ml.RadiusNeighborsRegressor: ["radius"],
    ml.NearestCentroid: ["shrink_threshold"],
    ml.CalibratedClassifierCV: ["method", "cv"],
    ml.MLPClassifier: ["hidden_layer_sizes", "activation", "solver", "alpha", "learning_rate_init", "max_iter",
                       "random_state"],
    ml.MLPRegressor: ["hidden_layer_sizes", "activation", "solver", "alpha", "learning_rate_init", "max_iter",
                      "random_state"],
    ml.GaussianProcessRegressor: ["kernel", "alpha", "n_restarts_optimizer", "random_state"],
    ml.LinearDiscriminantAnalysis: ["n_components", "shrinkage"],
    ml.QuadraticDiscriminantAnalysis: ["reg_param"],
    ml.LabelSpreading: ["n_neighbors", "max_iter", "tol", "gamma", "alpha"],
    ml.LabelPropagation: ["n_neighbors", "max_iter", "tol", "gamma"],
    ml.IsotonicRegression: ["increasing", "out_of_bounds"],
    ml.PLSRegression: ["n_components", "max_iter", "tol", "scale"],
    ml.CCA: ["n_components", "max_iter", "tol"],
    ml.MultinomialNB: ["alpha"],
    ml.BernoulliNB: ["alpha", "binarize"],
    ml.GaussianNB: ["var_smoothing"],
    ml.GaussianMixture: ["n_components", "covariance_type", "max_iter", "tol", "random_state"],
    ml.BernoulliRBM: ["n_components", "learning_rate", "batch_size", "n_iter", "random_state"],
    ml.EmpiricalCovariance: ["assume_centered"],
    ml.LedoitWolf: ["assume_centered", "block_size"],
    ml.MinCovDet: ["support_fraction", "random_state", "assume_centered"],
    ml.GraphicalLasso: ["alpha", "max_iter", "tol", "assume_centered"],
}
ODD_VALUES = [None, "", "rbf", "hinge", "l2", 1.5, -2.5, float("nan"), float("inf"), 0, -1, 3, 2 ** 31, 2 ** 32,
              2 ** 63, 2 ** 64, -(2 ** 70), True, np.bool_(False), np.int64(4), np.float32(0.5), [1.0], object(), b"x",
              "relu", "sigmoid", "clip", "matern", [3, 0], [], "100", (2 ** 64,), "full", "spherical "]


@pytest.mark.filterwarnings("ignore:In future, it will be an error for .np.bool_.:DeprecationWarning")
def test_random_keywords_give_only_the_conversion_errors():
    rng = np.random.default_rng(31)
    for _ in range(3000):
        cls = list(KEYWORDS)[rng.integers(len(KEYWORDS))]
        names = KEYWORDS[cls]
        chosen = rng.choice(names, size=rng.integers(1, len(names) + 1), replace=False)
        kwargs = {str(n): ODD_VALUES[rng.integers(len(ODD_VALUES))] for n in chosen}
        try:
            model = cls(**kwargs)
        except (TypeError, OverflowError, ValueError):
            continue
        assert isinstance(model.get_params(), dict)
        assert repr(model).startswith(cls.__name__ + "(")
