"""The registry of user estimator classes and the list of built-in
estimators: registration rules and texts, identity keys that never outlive
their class, the lookup through base classes (seen through
InferenceServer.load_model, which accepts registered predictors), and the
registry under threads that create and drop classes."""
import gc
import threading

import numpy as np
import pytest

import quorvel.ml as ml

BUILTIN = [
    "DecisionTreeClassifier", "DecisionTreeRegressor", "OneClassSVM", "KNeighborsRegressor", "NearestCentroid",
    "RadiusNeighborsRegressor", "RadiusNeighborsClassifier", "KNeighborsClassifier", "LabelSpreading",
    "LabelPropagation", "CCA", "MultinomialNB", "PLSCanonical", "PLSRegression", "IsotonicRegression",
    "CalibratedClassifierCV", "MLPRegressor", "MLPClassifier", "GaussianProcessRegressor",
    "QuadraticDiscriminantAnalysis", "LinearDiscriminantAnalysis", "BernoulliNB", "GaussianNB", "GammaRegressor",
    "PoissonRegressor", "TweedieRegressor", "TheilSenRegressor", "RANSACRegressor", "Ridge", "HuberRegressor",
    "ARDRegression", "BayesianRidge", "Perceptron", "SGDRegressor", "SGDClassifier", "LogisticRegression",
    "ElasticNet", "RidgeClassifier", "RidgeCV", "LinearRegression", "IsolationForest", "RandomForestClassifier",
    "StackingRegressor", "StackingClassifier", "VotingClassifier", "VotingRegressor", "BaggingClassifier",
    "BaggingRegressor", "AdaBoostClassifier", "AdaBoostRegressor", "ExtraTreesClassifier", "ExtraTreesRegressor",
    "RandomForestRegressor", "MeanShift", "AffinityPropagation", "Birch", "OPTICS", "MiniBatchKMeans",
    "SpectralClustering", "HistGradientBoostingClassifier", "HistGradientBoostingRegressor",
    "GradientBoostingClassifier",
]

X = np.array([[1.0, 2.0], [3.0, 4.0], [5.0, 7.0]])
Y = np.array([1.0, 2.0, 3.0])


@pytest.fixture(autouse=True)
def empty_registry():
    """Each test starts and ends with nothing registered (classes of other
    tests are gone once collected)."""
    gc.collect()
    assert ml.registered_estimator_ids() == []
    yield
    gc.collect()
    assert ml.registered_estimator_ids() == []


class Mean:
    def fit(self, X, y):
        self.mean = float(np.mean(y))
        return self

    def predict(self, X):
        return np.full(len(X), self.mean)


def served(estimator):
    """Whether InferenceServer.load_model takes the estimator."""
    try:
        ml.InferenceServer().load_model("m", estimator, X, Y)
    except TypeError as e:
        assert "Pipeline final estimator must be" in str(e)
        return False
    return True


def test_registering_returns_the_class_so_it_serves_as_a_decorator():
    @ml.register_estimator
    class Decorated(Mean):
        pass

    assert isinstance(Decorated, type) and Decorated.__name__ == "Decorated"
    assert ml.register_estimator is ml.register_py_estimator
    assert ml.registered_estimator_ids() == [id(Decorated)]
    assert ml.register_py_estimator(Decorated) is Decorated
    assert ml.registered_estimator_ids() == [id(Decorated)]  # once, however often registered
    assert ml.unregister_py_estimator(Decorated) is True
    assert ml.unregister_py_estimator(Decorated) is False
    assert ml.registered_estimator_ids() == []


class FitOnly:
    def fit(self, X, y=None):
        return self


class NoFit:
    def predict(self, X):
        return X


class Meta(type):
    def __getattribute__(cls, name):
        if name == "transform":
            raise KeyError("looked up")
        return super().__getattribute__(name)


class Guarded(metaclass=Meta):
    def fit(self, X, y):
        return self


@pytest.mark.parametrize("argument, error, text", [
    (Mean(), TypeError, "register_estimator: argument must be a class"),
    (3, TypeError, "register_estimator: argument must be a class"),
    (FitOnly, TypeError, "register_estimator: class must define predict(self, X) and/or transform(self, X)"),
    (NoFit, TypeError, "register_estimator: class must define a fit(self, X, y=None) method"),
    (Guarded, KeyError, "'looked up'"),  # raised unchanged, after fit and predict were looked up
])
def test_rejected_registrations_leave_the_registry_unchanged(argument, error, text):
    with pytest.raises(error) as e:
        ml.register_py_estimator(argument)
    assert str(e.value) == text
    assert ml.registered_estimator_ids() == []


def test_unregistering_a_non_class_and_a_class_never_registered():
    with pytest.raises(TypeError) as e:
        ml.unregister_py_estimator(Mean())
    assert str(e.value) == "unregister_estimator: argument must be a class"
    assert ml.unregister_py_estimator(Mean) is False


def test_the_registry_takes_predictors_and_subclasses_until_the_base_goes():
    class Child(Mean):
        pass

    class Transformer:
        def fit(self, X, y=None):
            return self

        def transform(self, X):
            return X

    assert not served(Mean()) and not served(Child())
    ml.register_py_estimator(Mean)
    assert served(Mean()) and served(Child())
    # A transformer alone is registered, but it is no estimator to serve.
    ml.register_py_estimator(Transformer)
    assert sorted(ml.registered_estimator_ids()) == sorted([id(Mean), id(Transformer)])
    assert not served(Transformer())
    ml.unregister_py_estimator(Mean)
    assert not served(Child())
    ml.unregister_py_estimator(Transformer)


def test_a_registered_class_is_not_kept_alive_and_its_entry_goes_with_it():
    def make():
        class Temporary(Mean):
            pass
        return Temporary

    cls = make()
    ml.register_py_estimator(cls)
    key = id(cls)
    assert ml.registered_estimator_ids() == [key]
    del cls
    gc.collect()
    assert ml.registered_estimator_ids() == []
    # Classes made afterwards, one of which may sit at the freed address,
    # are none of them taken for the collected one.
    later = [make() for _ in range(50)]
    assert not any(served(c()) for c in later)


def test_the_built_in_estimator_list_is_independent_of_registrations():
    assert ml.list_estimators() == BUILTIN
    assert ml.estimator_count() == 62
    assert "PLSCanonical" in BUILTIN and "Lasso" not in BUILTIN
    ml.register_py_estimator(Mean)
    assert ml.estimator_count() == 62 and ml.list_estimators() == BUILTIN
    ml.unregister_py_estimator(Mean)


def test_functions_take_only_their_arguments():
    with pytest.raises(TypeError):
        ml.estimator_count(1)
    with pytest.raises(TypeError):
        ml.register_py_estimator()
    with pytest.raises(TypeError):
        ml.registered_estimator_ids(cls=Mean)


def test_eight_threads_registering_looking_up_and_dropping_classes():
    """Classes are made, registered, looked up (served), unregistered or left
    to the collector on eight threads at once: every lookup answers for the
    class asked about, and no id outlives its class."""
    errors = []
    stop = threading.Event()

    def worker(seed):
        rng = np.random.default_rng(seed)
        try:
            for i in range(150):
                cls = type(f"T{seed}_{i}", (Mean,), {})
                ml.register_py_estimator(cls)
                if not served(cls()):
                    errors.append("a registered class was not found")
                if rng.random() < 0.5:
                    if ml.unregister_py_estimator(cls) is not True:
                        errors.append("a registered class was not removed")
                    if served(cls()):
                        errors.append("an unregistered class was still found")
                del cls
                if i % 25 == 0:
                    gc.collect()
        except Exception as e:  # noqa: BLE001 - reported below
            errors.append(repr(e))

    def collector():
        while not stop.is_set():
            gc.collect()

    c = threading.Thread(target=collector)
    c.start()
    threads = [threading.Thread(target=worker, args=(s,)) for s in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(120)
    stop.set()
    c.join()
    assert not any(t.is_alive() for t in threads)
    assert errors == []
    gc.collect()
    assert ml.registered_estimator_ids() == []
