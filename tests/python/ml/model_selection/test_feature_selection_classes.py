"""SelectKBest and RFE: which columns are kept (column order, ties to the
lower index), the scores against a direct computation of the F statistic,
the engine's refusals, a refit that fails keeping the earlier selection,
transform of a narrower array refused, and the two classes' text forms."""
import numpy as np
import pytest

import quorvel.ml as ml

RNG = np.random.default_rng(3)
Y = np.repeat([0.0, 1.0, 2.0], 10)


def anova_f(x, y):
    """One-way ANOVA F of each column across the classes of y."""
    classes = np.unique(y)
    n, k = len(y), len(classes)
    grand = x.mean(axis=0)
    between = sum(np.count_nonzero(y == c) * (x[y == c].mean(axis=0) - grand) ** 2 for c in classes)
    within = sum(((x[y == c] - x[y == c].mean(axis=0)) ** 2).sum(axis=0) for c in classes)
    return (between / (k - 1)) / (within / (n - k))


def five_columns():
    """Columns 1 and 3 separate the classes, 3 more than 1; the rest is noise."""
    x = RNG.normal(size=(30, 5))
    x[:, 1] += Y * 2.0
    x[:, 3] += Y * 5.0
    return x


def test_k_best_kept_in_column_order_and_scores_match_the_f_statistic():
    x = five_columns()
    sel = ml.SelectKBest(k=2)
    assert sel.fit(x, Y) is None
    np.testing.assert_allclose(sel.scores_, anova_f(x, Y), rtol=1e-10)
    assert sel.scores_[3] > sel.scores_[1]
    np.testing.assert_array_equal(sel.transform(x), x[:, [1, 3]])
    assert sel.pvalues_.shape == (5,) and np.all((sel.pvalues_ >= 0) & (sel.pvalues_ <= 1))
    assert sel.pvalues_[3] < sel.pvalues_[0]


def test_equal_scores_give_the_last_place_to_the_lower_index():
    x = five_columns()
    x[:, 0] = x[:, 4] = x[:, 1] * 0.5  # two columns scoring alike, below column 3
    x[:, 1] = RNG.normal(size=30)
    sel = ml.SelectKBest("f_classif", 2)
    sel.fit(x, Y)
    assert sel.scores_[0] == sel.scores_[4]
    np.testing.assert_array_equal(sel.transform(x), x[:, [0, 3]])


@pytest.mark.parametrize("score_func", ["f_classif", "f_regression", "chi2"])
def test_k_equal_to_the_width_keeps_every_column(score_func):
    x = np.abs(five_columns())
    sel = ml.SelectKBest(score_func=score_func, k=5)
    sel.fit(x, Y)
    np.testing.assert_array_equal(sel.transform(x), x)
    assert sel.scores_.shape == sel.pvalues_.shape == (5,)


def test_a_wider_array_is_cut_at_the_fitted_indices():
    x = five_columns()
    sel = ml.SelectKBest(k=1)
    sel.fit(x, Y)
    wide = np.hstack([x, RNG.normal(size=(30, 3))])
    np.testing.assert_array_equal(sel.transform(wide), x[:, [3]])


def runtime_text(call):
    with pytest.raises(RuntimeError) as info:
        call()
    return str(info.value)


FIT_REFUSALS = [
    (ml.SelectKBest(k=0), five_columns(), Y, "invalid parameter `k`: must be >= 1"),
    (ml.SelectKBest(k=6), five_columns(), Y, "invalid parameter `k`: must be <= n_features (5), got 6"),
    (ml.SelectKBest(k=1), five_columns(), np.zeros(30), "invalid input: f_classif requires at least 2 classes"),
    (ml.SelectKBest("f_regression", 1), five_columns()[:2], Y[:2],
     "invalid input: f_regression requires at least 3 samples"),
    (ml.SelectKBest("chi2", 1), np.array([[1.0, -0.5], [2.0, 3.0]]), np.array([0.0, 1.0]),
     "invalid input: negative values in chi2 input \u2014 this is not supported"),
]


@pytest.mark.parametrize("sel, x, y, text", FIT_REFUSALS, ids=[t for *_, t in FIT_REFUSALS])
def test_fit_refusals_are_the_engines_texts(sel, x, y, text):
    assert runtime_text(lambda: sel.fit(x, y)) == text
    assert repr(sel).endswith("unfitted)")


def test_rows_of_x_and_y_must_agree():
    assert runtime_text(lambda: ml.SelectKBest(k=1).fit(five_columns(), Y[:-1])).startswith("dimension mismatch")


def test_failed_refit_keeps_the_earlier_selection():
    x = five_columns()
    sel = ml.SelectKBest(k=2)
    sel.fit(x, Y)
    scores = sel.scores_
    runtime_text(lambda: sel.fit(x, np.zeros(30)))
    np.testing.assert_array_equal(sel.scores_, scores)
    np.testing.assert_array_equal(sel.transform(x), x[:, [1, 3]])


def test_a_narrower_array_is_refused_not_read_past_its_rows():
    x = five_columns()
    sel = ml.SelectKBest(k=2)
    sel.fit(x, Y)
    for narrow in (x[:, :3], x[:, :1], np.empty((4, 0))):
        assert runtime_text(lambda: sel.transform(np.ascontiguousarray(narrow))).startswith("dimension mismatch")


def test_unfitted_texts_and_fresh_copies():
    sel = ml.SelectKBest(k=2)
    for name in ("scores_", "pvalues_"):
        assert runtime_text(lambda: getattr(sel, name)) == "SelectKBest is not fitted yet"
    assert runtime_text(lambda: sel.transform(five_columns())) == "SelectKBest is not fitted yet -- call fit() first"
    sel.fit(five_columns(), Y)
    first = sel.scores_
    first[:] = -1.0
    assert sel.scores_ is not first and np.all(sel.scores_ != -1.0)
    with pytest.raises(AttributeError):
        sel.scores_ = first


CONSTRUCTOR_REFUSALS = [
    (lambda: ml.SelectKBest(score_func="F_classif"), ValueError,
     "Unknown score_func: 'F_classif'. Use 'f_classif', 'f_regression', or 'chi2'."),
    (lambda: ml.SelectKBest(score_func="chi2 "), ValueError,
     "Unknown score_func: 'chi2 '. Use 'f_classif', 'f_regression', or 'chi2'."),
    (lambda: ml.SelectKBest(k=-1), OverflowError, None),
    (lambda: ml.SelectKBest(score_func=None), TypeError, None),
    (lambda: ml.RFE(), TypeError, "RFE.__new__() missing 1 required positional argument: 'n_features_to_select'"),
    (lambda: ml.RFE(2.5), TypeError, None),
    (lambda: ml.RFE(1, -1), OverflowError, None),
]


@pytest.mark.parametrize("call, kind, text", CONSTRUCTOR_REFUSALS)
def test_constructor_refusals(call, kind, text):
    with pytest.raises(kind) as info:
        call()
    if text is not None:
        assert str(info.value) == text


def test_score_func_is_matched_after_k_is_converted():
    with pytest.raises(OverflowError):
        ml.SelectKBest("nonsense", -1)


def test_text_forms():
    assert repr(ml.SelectKBest()) == "SelectKBest(k=10, unfitted)"
    sel = ml.SelectKBest(k=3)
    sel.fit(five_columns(), Y)
    assert repr(sel) == str(sel) == "SelectKBest(k=3, fitted)"
    assert repr(ml.RFE(5, 0)) == "RFE(n_features_to_select=5, step=1, unfitted)"
    assert repr(ml.RFE(n_features_to_select=2, step=3)) == "RFE(n_features_to_select=2, step=3, unfitted)"


def test_rfe_offers_no_method():
    rfe = ml.RFE(5)
    for name in ("fit", "transform", "fit_transform", "get_params"):
        assert not hasattr(rfe, name)
    with pytest.raises(AttributeError):
        rfe.fit(five_columns(), Y)
    assert "SelectKBest is the recommended alternative" in ml.RFE.__doc__


def chi_square(x, y):
    """Each column's per-class sums against the class shares of its total."""
    classes = np.unique(y)
    observed = np.array([x[y == c].sum(axis=0) for c in classes])
    expected = np.array([np.mean(y == c) for c in classes])[:, None] * x.sum(axis=0)
    return ((observed - expected) ** 2 / expected).sum(axis=0)


def test_chi2_scores_each_column_on_its_own():
    x = np.abs(five_columns())
    x[:, 2] = 4.0  # a constant column says nothing of the class
    sel = ml.SelectKBest("chi2", 1)
    sel.fit(x, Y)
    np.testing.assert_allclose(sel.scores_, chi_square(x, Y), rtol=1e-12)
    assert sel.scores_[2] == 0.0 and sel.pvalues_[2] == 1.0
    alone = ml.SelectKBest("chi2", 1)
    alone.fit(np.ascontiguousarray(x[:, [3]]), Y)  # the other columns change nothing
    np.testing.assert_allclose(alone.scores_, sel.scores_[[3]], rtol=1e-12)
