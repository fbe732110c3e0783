"""Pipeline, ColumnTransformer and FeatureUnion: which objects become steps,
the single-use life (new, fitted, consumed), the texts of every refusal, the
text forms and what the fitted composites compute."""
import gc

import numpy as np
import pytest

import quorvel.ml as ml

RNG = np.random.default_rng(7)
X = RNG.normal(2.0, 3.0, size=(40, 3))
Y = X @ np.array([1.5, -2.0, 0.5]) + 4.0

TRANSFORMER_TEXT = (
    "Pipeline transformer steps must be a built-in transformer (e.g. StandardScaler, PCA) or a class registered via "
    "`quorvel.ml.register_estimator`. Got '{0}'. Register a custom class with: `quorvel.ml.register_estimator({0})` "
    "\u2014 the class must define fit(self, X, y=None) and transform(self, X).")
ESTIMATOR_TEXT = (
    "Pipeline final estimator must be a built-in supervised estimator or a class registered via "
    "`quorvel.ml.register_estimator`. Got '{0}'. Register a custom class with: `quorvel.ml.register_estimator({0})` "
    "\u2014 the class must define fit(self, X, y) and predict(self, X).")


def standardized(x, with_mean=True, with_std=True):
    out = x.copy()
    if with_mean:
        out = out - x.mean(axis=0)
    if with_std:
        out = out / x.std(axis=0)
    return out


class Doubler:
    """fit + transform only."""

    def fit(self, x, y=None):
        return self

    def transform(self, x):
        return np.asarray(x) * 2.0


class MeanPredictor:
    """fit + predict only."""

    def fit(self, x, y):
        self.mean = float(np.mean(y))
        return self

    def predict(self, x):
        return np.full(len(x), self.mean)


@pytest.fixture
def registered():
    gc.collect()
    ml.register_estimator(Doubler)
    ml.register_estimator(MeanPredictor)
    yield
    ml.unregister_py_estimator(Doubler)
    ml.unregister_py_estimator(MeanPredictor)


def raises(exc, text, f, *args, **kwargs):
    with pytest.raises(exc) as info:
        f(*args, **kwargs)
    assert str(info.value) == text
    return info.value


# ---------------------------------------------------------------- Pipeline


def test_empty_pipeline_copies_and_cannot_predict():
    p = ml.Pipeline([])
    assert p.steps == [] and repr(p) == "Pipeline(steps=[], unfitted)"
    p.fit(X)
    out = p.transform(X)
    np.testing.assert_array_equal(out, X)
    assert out is not X and not np.shares_memory(out, X)
    raises(RuntimeError, "Pipeline has no final estimator — cannot predict", p.predict, X)
    assert repr(p) == "Pipeline(steps=[], fitted)"


def test_scaler_and_linear_regression_predict_through_the_chain():
    p = ml.Pipeline([("scaler", ml.StandardScaler()), ("lr", ml.LinearRegression())])
    assert repr(p) == 'Pipeline(steps=["scaler", "lr"], unfitted)'
    assert p.steps == ["scaler", "lr"]
    raises(RuntimeError, "Pipeline is not fitted yet -- call fit() first", p.predict, X)
    raises(RuntimeError, "Pipeline is not fitted yet -- call fit() first", p.transform, X)
    assert p.fit(X, Y) is None
    assert repr(p) == 'Pipeline(steps=["scaler", "lr"], fitted)'
    np.testing.assert_allclose(p.predict(X), Y, atol=1e-9)
    np.testing.assert_allclose(p.transform(X), standardized(X), atol=1e-12)


def test_steps_is_a_copy_and_read_only():
    p = ml.Pipeline([("a", ml.StandardScaler()), ("a", ml.PCA(n_components=2))])
    names = p.steps
    names.append("x")
    assert p.steps == ["a", "a"]
    with pytest.raises(AttributeError):
        p.steps = ["b"]


def test_names_are_escaped_in_the_text_form():
    p = ml.Pipeline([('a"b', ml.StandardScaler()), ("c\\d\n\t", ml.StandardScaler())])
    assert repr(p) == 'Pipeline(steps=["a\\"b", "c\\\\d\\n\\t"], unfitted)'
    assert p.steps == ['a"b', "c\\d\n\t"]


def test_construction_refusals():
    cases = [
        ((("s", ml.StandardScaler()),), TypeError, None),
        ([["s", ml.StandardScaler()]], TypeError, "Pipeline steps must be a list of (name, estimator) tuples"),
        ([("s",)], TypeError, "Each pipeline step must be a (name, estimator) tuple"),
        ([("s", ml.StandardScaler(), 1)], TypeError, "Each pipeline step must be a (name, estimator) tuple"),
        ([(1, ml.StandardScaler())], TypeError, "'int' object is not an instance of 'str'"),
        ([("lr", ml.LinearRegression()), ("s", ml.StandardScaler())], TypeError,
         TRANSFORMER_TEXT.format("LinearRegression")),
        ([("x", object())], TypeError, TRANSFORMER_TEXT.format("object")),
        ([("s", ml.StandardScaler()), ("rf", ml.RandomForestClassifier())], TypeError,
         TRANSFORMER_TEXT.format("RandomForestClassifier")),
    ]
    for steps, exc, text in cases:
        with pytest.raises(exc) as info:
            ml.Pipeline(steps)
        if text is not None:
            assert str(info.value) == text, steps
    with pytest.raises(TypeError) as info:
        ml.Pipeline((("s", ml.StandardScaler()),))
    assert "steps" in "".join(getattr(info.value, "__notes__", [])) or "steps" in str(info.value)


def test_final_estimator_needs_y_and_the_first_fit_consumes():
    p = ml.Pipeline([("s", ml.StandardScaler()), ("lr", ml.LinearRegression())])
    raises(RuntimeError, "invalid input: final estimator requires target y", p.fit, X)
    raises(RuntimeError, "Pipeline has already been fitted -- create a new Pipeline to refit", p.fit, X, Y)
    raises(RuntimeError, "Pipeline is not fitted yet -- call fit() first", p.predict, X)
    assert repr(p).endswith("unfitted)")


def test_a_bad_argument_does_not_consume():
    p = ml.Pipeline([("lr", ml.LinearRegression())])
    with pytest.raises(TypeError):
        p.fit([[1.0]], Y)
    p.fit(X, Y)
    first = p.predict(X)
    raises(RuntimeError, "Pipeline has already been fitted -- create a new Pipeline to refit", p.fit, X * 3, Y)
    np.testing.assert_array_equal(p.predict(X), first)


def test_scaler_step_takes_its_flags_never_its_fitted_record():
    for fitted_first in (False, True):
        scaler = ml.StandardScaler(with_mean=False)
        if fitted_first:
            scaler.fit(X * 100.0)
        p = ml.Pipeline([("s", scaler)])
        p.fit(X)
        np.testing.assert_allclose(p.transform(X), standardized(X, with_mean=False), atol=1e-12)
        if fitted_first:
            np.testing.assert_allclose(scaler.transform(X * 100.0), standardized(X * 100.0, with_mean=False),
                                       atol=1e-9)


def test_fitted_ridge_enters_as_an_unfitted_copy():
    ridge = ml.Ridge(alpha=3.0)
    ridge.fit(X * 10.0, -Y)
    before = ridge.predict(X)
    p = ml.Pipeline([("r", ridge)])
    p.fit(X, Y)
    fresh = ml.Ridge(alpha=3.0)
    fresh.fit(X, Y)
    np.testing.assert_allclose(p.predict(X), fresh.predict(X), atol=1e-12)
    np.testing.assert_array_equal(ridge.predict(X), before)


def test_pca_then_scaler_has_no_final_estimator():
    p = ml.Pipeline([("pca", ml.PCA(n_components=2)), ("s", ml.StandardScaler())])
    p.fit(X)
    out = p.transform(X)
    assert out.shape == (40, 2)
    np.testing.assert_allclose(out.mean(axis=0), 0.0, atol=1e-12)
    raises(RuntimeError, "Pipeline has no final estimator — cannot predict", p.predict, X)


def test_registered_kinds_as_step_and_final(registered):
    p = ml.Pipeline([("d", Doubler()), ("m", MeanPredictor())])
    p.fit(X, Y)
    np.testing.assert_allclose(p.predict(X), np.full(40, Y.mean()))
    np.testing.assert_allclose(p.transform(X), X * 2.0)
    raises(TypeError, TRANSFORMER_TEXT.format("MeanPredictor"), ml.Pipeline,
           [("m", MeanPredictor()), ("d", Doubler())])
    # A transform-only class as the last step is a transformer, not an estimator.
    last = ml.Pipeline([("d", Doubler())])
    last.fit(X)
    raises(RuntimeError, "Pipeline has no final estimator — cannot predict", last.predict, X)
    with pytest.raises(TypeError) as info:
        ml.GridSearchCV(Doubler(), {})
    assert str(info.value) == ESTIMATOR_TEXT.format("Doubler")

    class Tripler(Doubler):
        def transform(self, x):
            return np.asarray(x) * 3.0

    sub = ml.Pipeline([("t", Tripler())])
    sub.fit(X)
    np.testing.assert_allclose(sub.transform(X), X * 3.0)


def test_a_step_reaching_back_into_its_pipeline_is_refused(registered):
    seen = []

    class Reentrant(Doubler):
        def transform(self, x):
            try:
                holder[0].transform(np.asarray(x))
            except RuntimeError as e:
                seen.append(str(e))
            return np.asarray(x)

    ml.register_estimator(Reentrant)
    try:
        holder = [ml.Pipeline([("r", Reentrant())])]
        holder[0].fit(X)
        holder[0].transform(X)
    finally:
        ml.unregister_py_estimator(Reentrant)
    # While fitting there is no fitted record yet; while transforming it is held.
    assert seen == ["Pipeline is not fitted yet -- call fit() first", "Already borrowed"]


def test_step_errors_pass_through_and_consume(registered):
    class Broken(Doubler):
        def fit(self, x, y=None):
            raise ValueError("nope")

    ml.register_estimator(Broken)
    try:
        p = ml.Pipeline([("b", Broken())])
        with pytest.raises(RuntimeError) as info:
            p.fit(X)
        assert "Broken.fit() raised" in str(info.value) and "nope" in str(info.value)
        raises(RuntimeError, "Pipeline has already been fitted -- create a new Pipeline to refit", p.fit, X)
    finally:
        ml.unregister_py_estimator(Broken)


# ------------------------------------------------- ColumnTransformer, union


def test_column_transformer_remainder_policies():
    pt = ml.ColumnTransformer([("s", ml.StandardScaler(), [0])], remainder="passthrough")
    out = pt.fit_transform(X)
    np.testing.assert_allclose(out, np.column_stack([standardized(X[:, :1]), X[:, 1], X[:, 2]]), atol=1e-12)
    np.testing.assert_allclose(pt.transform(X[:5]), np.column_stack(
        [(X[:5, :1] - X[:, :1].mean()) / X[:, :1].std(), X[:5, 1:]]), atol=1e-12)
    drop = ml.ColumnTransformer([("s", ml.StandardScaler(), [0])])
    np.testing.assert_allclose(drop.fit_transform(X), standardized(X[:, :1]), atol=1e-12)
    # Shared columns, repeats and order; a column used by an entry is no remainder.
    both = ml.ColumnTransformer([("a", ml.StandardScaler(), [2, 0]), ("b", ml.StandardScaler(), [0, 0])],
                                remainder="passthrough")
    out = both.fit_transform(X)
    assert out.shape == (40, 5)
    np.testing.assert_allclose(out[:, 4], X[:, 1])
    np.testing.assert_allclose(out[:, 0], standardized(X)[:, 2], atol=1e-12)


def test_column_transformer_refusals():
    ct = ml.ColumnTransformer([("s", ml.StandardScaler(), [3])])
    raises(RuntimeError, "invalid input: column index 3 out of range (n_features=3)", ct.fit_transform, X)
    raises(RuntimeError, "ColumnTransformer already fitted -- create a new one", ct.fit_transform, X)
    raises(RuntimeError, "ColumnTransformer is not fitted yet", ct.transform, X)
    cases = [
        (([("s", ml.StandardScaler(), [0])],), {"remainder": "Passthrough"}, ValueError,
         "Unknown remainder 'Passthrough': expected 'drop' or 'passthrough'"),
        (([("s", ml.StandardScaler(), "0")],), {}, TypeError, "Can't extract `str` to `Vec`"),
        (([("s", ml.StandardScaler(), [-1])],), {}, OverflowError, None),
        (([("s", ml.StandardScaler(), 5)],), {}, TypeError, None),
        (([["s", ml.StandardScaler(), [0]]],), {}, TypeError,
         "transformers must be list of (name, transformer, columns) tuples"),
        (([("s", ml.StandardScaler())],), {}, TypeError, "Each entry must be (name, transformer, columns)"),
        (([("s", ml.LinearRegression(), [0])],), {}, TypeError, TRANSFORMER_TEXT.format("LinearRegression")),
        ((("s",),), {}, TypeError, None),
        (([],), {"remainder": 1}, TypeError, None),
    ]
    for args, kwargs, exc, text in cases:
        with pytest.raises(exc) as info:
            ml.ColumnTransformer(*args, **kwargs)
        if text is not None:
            assert str(info.value) == text, args


def test_column_transformer_width_mismatch_names_both_counts():
    ct = ml.ColumnTransformer([("s", ml.StandardScaler(), [0])])
    ct.fit_transform(X)
    with pytest.raises(RuntimeError) as info:
        ct.transform(X[:, :2])
    assert "3 features" in str(info.value) and "2 features" in str(info.value)


def test_feature_union_doubles_and_refuses_again():
    fu = ml.FeatureUnion([("a", ml.StandardScaler()), ("b", ml.StandardScaler(with_std=False))])
    assert repr(fu) == 'FeatureUnion(steps=["a", "b"], unfitted)'
    raises(RuntimeError, "FeatureUnion is not fitted yet", fu.transform, X)
    out = fu.fit_transform(X)
    np.testing.assert_allclose(out, np.column_stack([standardized(X), standardized(X, with_std=False)]), atol=1e-12)
    np.testing.assert_allclose(fu.transform(X), out, atol=1e-12)
    assert repr(fu) == 'FeatureUnion(steps=["a", "b"], fitted)'
    raises(RuntimeError, "FeatureUnion already fitted -- create a new one", fu.fit_transform, X)
    for entries, text in [([["a", ml.StandardScaler()]], "transformers must be list of (name, transformer) tuples"),
                          ([("a",)], "Each entry must be (name, transformer)")]:
        raises(TypeError, text, ml.FeatureUnion, entries)


def test_no_entries_keep_the_row_count():
    for composite in (ml.FeatureUnion([]), ml.ColumnTransformer([])):
        out = composite.fit_transform(X)
        assert out.shape == (40, 0)
        assert composite.transform(X[:7]).shape == (7, 0)
    passthrough = ml.ColumnTransformer([], remainder="passthrough")
    np.testing.assert_array_equal(passthrough.fit_transform(X), X)


def test_column_transformer_text_form_and_registered_entries(registered):
    ct = ml.ColumnTransformer([("d", Doubler(), [1]), ("s", ml.StandardScaler(), [0])])
    assert repr(ct) == 'ColumnTransformer(steps=["d", "s"], unfitted)'
    np.testing.assert_allclose(ct.fit_transform(X), np.column_stack([X[:, 1] * 2, standardized(X[:, :1])]),
                               atol=1e-12)
    assert repr(ct) == 'ColumnTransformer(steps=["d", "s"], fitted)'
