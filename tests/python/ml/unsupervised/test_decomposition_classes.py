"""The decomposition classes from Python: their parameters and texts, what
each fit, transform and attribute gives, what the engine refuses and what a
refusal leaves behind. The surface every frame class shares (argument
binding, array intake, layouts) is test_frame_surface.py's."""
import numpy as np
import pytest

import quorvel.ml as ml

RNG = np.random.default_rng(23)
X = RNG.normal(size=(30, 5)) @ RNG.normal(size=(5, 5)) + 3.0
POS = np.abs(X)


def error_of(call):
    with pytest.raises(BaseException) as info:
        call()
    return info.value


def raises(call, kind, text):
    e = error_of(call)
    assert type(e) is kind and str(e) == text, (type(e), str(e))
    return e


# ---------------------------------------------------------------------------
# Parameters, texts and the attributes each class has.

PARAMS = [
    (lambda: ml.PCA(), {"n_components": 2}, "PCA(n_components=2, unfitted)"),
    (lambda: ml.IncrementalPCA(batch_size=100, whiten=True), {"n_components": 2, "whiten": True},
     "IncrementalPCA(n_components=2, unfitted)"),
    (lambda: ml.KernelPCA(3, "poly", gamma=0.5), {"n_components": 3}, "KernelPCA(n_components=3, unfitted)"),
    (lambda: ml.TruncatedSVD(random_state=7), {"n_components": 2, "n_iter": 5, "n_oversamples": 10},
     "TruncatedSVD(n_components=2, unfitted)"),
    (lambda: ml.FastICA(), {"max_iter": 200, "tol": 0.0001}, "FastICA(unfitted)"),
    (lambda: ml.FastICA(3), {"max_iter": 200, "n_components": 3, "tol": 0.0001}, "FastICA(unfitted)"),
    (lambda: ml.FactorAnalysis(), {"max_iter": 1000, "n_components": 2, "tol": 0.01},
     "FactorAnalysis(n_components=2, unfitted)"),
    (lambda: ml.NMF(random_state=3), {"max_iter": 200, "n_components": 2, "tol": 0.0001},
     "NMF(n_components=2, unfitted)"),
    (lambda: ml.LatentDirichletAllocation(),
     {"doc_topic_prior": None, "learning_decay": 0.7, "max_iter": 10, "n_components": 10, "topic_word_prior": None},
     "LatentDirichletAllocation(n_components=10, unfitted)"),
    (lambda: ml.SparsePCA(), {"alpha": 1.0, "max_iter": 1000, "n_components": 2, "tol": 1e-08},
     "SparsePCA(n_components=2, unfitted)"),
    (lambda: ml.DictionaryLearning(5), {"alpha": 1.0, "max_iter": 1000, "n_components": 5, "tol": 1e-08},
     "DictionaryLearning(n_components=5, unfitted)"),
    (lambda: ml.TSNE(), {"learning_rate": 200.0, "n_components": 2, "n_iter": 1000, "perplexity": 30.0, "theta": 0.5},
     "TSNE(n_components=2, unfitted)"),
]


@pytest.mark.parametrize("make, params, text", PARAMS, ids=lambda v: getattr(v, "__name__", None))
def test_get_params_and_repr(make, params, text):
    obj = make()
    got = obj.get_params()
    assert got == params and list(got) == list(params)
    assert all(type(got[k]) is type(v) for k, v in params.items())
    assert repr(obj) == text


CONVERSIONS = [
    (lambda: ml.IncrementalPCA(whiten=1), TypeError, "whiten"),
    (lambda: ml.TruncatedSVD(n_iter=-1), OverflowError, "n_iter"),
    (lambda: ml.KernelPCA(gamma=None), TypeError, "gamma"),
    (lambda: ml.KernelPCA(kernel=None), TypeError, "kernel"),
    (lambda: ml.PCA(None), TypeError, "n_components"),
    (lambda: ml.NMF(n_components=None), TypeError, "n_components"),
    (lambda: ml.FastICA(tol="0.1"), TypeError, "tol"),
    (lambda: ml.FactorAnalysis(tol=None), TypeError, "tol"),
    (lambda: ml.SparsePCA(alpha=None), TypeError, "alpha"),
    (lambda: ml.TSNE(perplexity="5"), TypeError, "perplexity"),
    (lambda: ml.LatentDirichletAllocation(random_state=-1), OverflowError, "random_state"),
]


@pytest.mark.parametrize("make, kind, param", CONVERSIONS, ids=lambda v: v if isinstance(v, str) else None)
def test_a_failed_conversion_names_its_parameter(make, kind, param):
    e = error_of(make)
    assert type(e) is kind
    assert e.__notes__ == [f"while processing '{param}'"]


def test_accepted_conversions_and_unranged_values():
    assert ml.FastICA(tol=1).get_params()["tol"] == 1.0
    assert ml.TSNE(perplexity=5).get_params()["perplexity"] == 5.0
    assert ml.FastICA(None, random_state=None).get_params() == {"max_iter": 200, "tol": 0.0001}
    assert ml.PCA(0).get_params() == {"n_components": 0}
    assert ml.NMF(0).get_params()["n_components"] == 0
    assert ml.IncrementalPCA(batch_size=0).get_params() == {"n_components": 2, "whiten": False}
    assert repr(ml.KernelPCA(kernel="cosine")) == "KernelPCA(n_components=2, unfitted)"


def test_kernel_names_are_matched_exactly_after_every_argument_converts():
    for name in ("RBF", "Linear", "rbf ", ""):
        raises(lambda: ml.KernelPCA(kernel=name), ValueError,
               f"Unknown kernel: '{name}'. Use 'rbf', 'linear', 'poly', 'sigmoid', or 'cosine'.")
    # gamma converts first, so its error wins over a bad kernel name
    e = error_of(lambda: ml.KernelPCA(kernel="RBF", gamma=None))
    assert type(e) is TypeError and e.__notes__ == ["while processing 'gamma'"]
    for name in ("linear", "rbf", "poly", "sigmoid", "cosine"):
        ml.KernelPCA(kernel=name).fit(X)


ABSENT = [
    (ml.FastICA, ("components_",)),
    (ml.KernelPCA, ("components_",)),
    (ml.IncrementalPCA, ("components_",)),
    (ml.TSNE, ("transform", "components_", "inverse_transform")),
    (ml.NMF, ("inverse_transform", "partial_fit")),
]


@pytest.mark.parametrize("cls, names", ABSENT, ids=lambda v: getattr(v, "__name__", None))
def test_what_a_class_does_not_have(cls, names):
    obj = cls()
    for name in names:
        assert not hasattr(cls, name)
        with pytest.raises(AttributeError):
            getattr(obj, name)


def test_docstrings_carry_the_signature_and_the_text():
    assert ml.PCA.__doc__.splitlines()[:4] == [
        "Principal Component Analysis.", "", "Args:", "    n_components: Number of components to keep."]
    assert [getattr(ml.PCA, m).__doc__ for m in ("fit", "transform", "fit_transform", "inverse_transform")] == [
        "Fit PCA on data (unsupervised).", "Transform data to reduced dimensionality.",
        "Fit and transform in one step.", "Reconstruct data from reduced representation."]
    for cls in (ml.KernelPCA, ml.NMF, ml.SparsePCA, ml.FastICA):
        assert [getattr(cls, m).__doc__ for m in ("fit", "transform", "fit_transform", "get_params")] == [None] * 4
        assert [getattr(cls, m).__text_signature__ for m in ("fit", "transform", "get_params")] == \
            ["($self, x)", "($self, x)", "($self)"]
    assert ml.IncrementalPCA.partial_fit.__doc__ == "Incrementally update the model with a new batch."
    assert ml.TSNE.fit_transform.__doc__ == "Fit and return the embedding."
    assert "Note: t-SNE is fit-only (no separate transform on new data)." in ml.TSNE.__doc__
    assert ml.PCA.components_.__doc__ == "Principal components (n_components x n_features)."
    assert ml.TSNE.kl_divergence_.__doc__ == "Final KL divergence."
    assert ml.KernelPCA.__doc__.splitlines()[4] == \
        '    kernel: Kernel type ("rbf", "linear", "poly", "sigmoid", "cosine").'


# ---------------------------------------------------------------------------
# Fitting and projecting.

def test_pca_shapes_and_fresh_arrays():
    pca = ml.PCA(3)
    assert pca.fit(X[:10]) is None
    assert repr(pca) == "PCA(n_components=3, fitted)"
    assert pca.components_.shape == (3, 5)
    assert pca.explained_variance_.shape == (3,) and pca.explained_variance_ratio_.shape == (3,)
    for name in ("components_", "explained_variance_", "explained_variance_ratio_"):
        first = getattr(pca, name)
        first[...] = 0.0
        assert np.any(getattr(pca, name) != 0.0)
    # the ratio is of the total variance of the rows
    total = np.var(X[:10], axis=0, ddof=1).sum()
    np.testing.assert_allclose(pca.explained_variance_ / total, pca.explained_variance_ratio_, rtol=1e-12)


TRANSFORMERS = [
    lambda: ml.PCA(3),
    lambda: ml.IncrementalPCA(3, batch_size=7),
    lambda: ml.IncrementalPCA(3, whiten=True),
    lambda: ml.KernelPCA(3, "rbf", gamma=0.2),
    lambda: ml.TruncatedSVD(3, random_state=1),
    lambda: ml.FastICA(3, random_state=1),
    lambda: ml.FactorAnalysis(2),
    lambda: ml.NMF(3, random_state=1),
    lambda: ml.LatentDirichletAllocation(3, random_state=1),
    lambda: ml.SparsePCA(3, max_iter=30, random_state=1),
    lambda: ml.DictionaryLearning(3, max_iter=30, random_state=1),
]
NON_NEGATIVE = ("NMF", "LatentDirichletAllocation")


def data_for(obj):
    return POS if type(obj).__name__ in NON_NEGATIVE else X


def name_of(make):
    return type(make()).__name__


@pytest.mark.parametrize("make", TRANSFORMERS, ids=name_of)
def test_fit_transform_is_the_transform_of_the_record_it_stores(make):
    obj = make()
    x = data_for(obj)
    out = obj.fit_transform(x)
    assert out.dtype == np.float64 and out.shape[0] == len(x)
    if type(obj).__name__ == "KernelPCA":  # the embedding of the fit; transform computes the kernel again
        np.testing.assert_allclose(obj.transform(x), out, atol=1e-9)
    else:
        np.testing.assert_array_equal(obj.transform(x), out)
    if hasattr(obj, "components_"):
        fitted = make()
        fitted.fit(x)  # the same seed on the same data: the same record
        np.testing.assert_array_equal(fitted.components_, obj.components_)
        np.testing.assert_array_equal(fitted.transform(x), out)
    name = type(obj).__name__
    before = obj.transform(x)
    raises(lambda: obj.transform(x[:, :4]), RuntimeError, "dimension mismatch: expected 5 features, got 4 features")
    np.testing.assert_array_equal(obj.transform(x), before)  # still usable
    raises(lambda: make().transform(x), RuntimeError, f"{name} is not fitted yet -- call fit() first")


@pytest.mark.parametrize("make", TRANSFORMERS, ids=name_of)
def test_a_second_fit_on_other_columns_replaces_the_model(make):
    obj = make()
    x = data_for(obj)
    obj.fit(x)
    obj.fit(np.ascontiguousarray(x[:, 1:]))
    assert obj.transform(x[:, 1:]).shape[0] == len(x)
    raises(lambda: obj.transform(x), RuntimeError, "dimension mismatch: expected 4 features, got 5 features")


def test_component_shapes():
    cases = [
        (ml.NMF(4, random_state=0), np.abs(RNG.normal(size=(12, 6))), (4, 6)),
        (ml.DictionaryLearning(5, max_iter=20, random_state=0), RNG.normal(size=(12, 8)), (5, 8)),
        (ml.SparsePCA(2, max_iter=20, random_state=0), RNG.normal(size=(12, 7)), (2, 7)),
        (ml.LatentDirichletAllocation(3, random_state=0), np.abs(RNG.normal(size=(12, 9))), (3, 9)),
        (ml.FactorAnalysis(2), X, (2, 5)),
        (ml.TruncatedSVD(3, random_state=0), X, (3, 5)),
    ]
    for obj, x, shape in cases:
        name = type(obj).__name__
        raises(lambda: obj.components_, RuntimeError, f"{name} is not fitted yet")
        obj.fit(x)
        first = obj.components_
        assert first.shape == shape, name
        first[...] = 7.0
        assert not np.array_equal(obj.components_, first), name


def test_factor_analysis_components_are_one_row_per_factor():
    # Two factors over six features, one loading three features each: the
    # components hold the loadings factor by factor.
    rng = np.random.default_rng(4)
    z = rng.normal(size=(2000, 2))
    w = np.array([[3.0, 3.0, 3.0, 0.0, 0.0, 0.0], [0.0, 0.0, 0.0, 2.0, 2.0, 2.0]])
    fa = ml.FactorAnalysis(2)
    fa.fit(z @ w + rng.normal(scale=0.1, size=(2000, 6)))
    c = np.abs(fa.components_)
    assert c.shape == (2, 6)
    big = c > 1.0
    assert sorted(big.sum(axis=1).tolist()) == [3, 3]
    assert all(big[r, :3].all() != big[r, 3:].all() for r in range(2))


def test_pca_inverse_transform_maps_back_and_checks_its_columns():
    pca = ml.PCA(3)
    raises(lambda: pca.inverse_transform(X[:, :3]), RuntimeError, "PCA is not fitted yet -- call fit() first")
    z = pca.fit_transform(X)
    back = pca.inverse_transform(z)
    assert back.shape == X.shape
    np.testing.assert_allclose(back, z @ pca.components_ + X.mean(axis=0), atol=1e-12)
    full = ml.PCA(5)
    np.testing.assert_allclose(full.inverse_transform(full.fit_transform(X)), X, atol=1e-10)
    two = ml.PCA(2)
    two.fit(X)
    raises(lambda: two.inverse_transform(z), RuntimeError, "dimension mismatch: expected 2 features, got 3 features")
    np.testing.assert_allclose(two.inverse_transform(two.transform(X)).shape, X.shape)
    assert two.inverse_transform(np.zeros((0, 2))).shape == (0, 5)


def test_fits_with_few_rows_or_unusable_counts_are_refused_and_leave_the_model():
    one = X[:1]
    cases = [
        (ml.PCA(2), one, "invalid input: PCA requires at least 2 samples"),
        (ml.PCA(6), X, "invalid parameter `n_components`: must be <= n_features (5), got 6"),
        (ml.IncrementalPCA(2), one, "invalid input: IncrementalPCA requires at least 2 samples"),
        (ml.KernelPCA(2), one, "invalid input: KernelPCA requires at least 2 samples"),
        (ml.FastICA(2, random_state=0), one, "invalid input: FastICA requires at least 2 samples"),
        (ml.FactorAnalysis(2), one, "invalid input: FactorAnalysis requires at least 2 samples"),
        (ml.TruncatedSVD(0), X, "invalid parameter `n_components`: must be >= 1"),
        (ml.SparsePCA(0), X, "invalid parameter `n_components`: must be >= 1"),
        (ml.DictionaryLearning(6), X, "invalid parameter `n_components`: must be <= n_features (5), got 6"),
        (ml.SparsePCA(2), X[:0], "invalid input: X has 0 samples"),
        (ml.DictionaryLearning(2), X[:0], "invalid input: X has 0 samples"),
        (ml.LatentDirichletAllocation(2), POS[:0], "invalid input: X has 0 samples"),
        (ml.NMF(2), X - 10.0, "invalid input: negative values in NMF input \u2014 this is not supported"),
        (ml.LatentDirichletAllocation(2), X - 10.0,
         "invalid input: negative values in LDA input (document-term matrix) \u2014 this is not supported"),
        (ml.IncrementalPCA(2, batch_size=0), X, "invalid parameter `batch_size`: must be >= 1"),
        # finite input whose centring overflows: a NaN model is not a fit
        (ml.PCA(2), np.array([[1e308, 1.0], [-1e308, 2.0], [1e308, 3.0], [5.0, -1e308]]),
         "numerical error: PCA components are not finite: scale the features"),
    ]
    for obj, bad, text in cases:
        name = type(obj).__name__
        for method in ("fit", "fit_transform"):
            raises(lambda: getattr(obj, method)(bad), RuntimeError, text)
        assert repr(obj).endswith("unfitted)"), name
    # after a good fit, a refused one leaves the good model answering
    for obj, good, bad in [(ml.KernelPCA(2), X, X[:1]), (ml.FactorAnalysis(2), X, X[:1]),
                           (ml.NMF(2, random_state=0), POS, X - 10.0),
                           (ml.LatentDirichletAllocation(2, random_state=0), POS, POS[:0]),
                           (ml.SparsePCA(2, max_iter=20, random_state=0), X, X[:0])]:
        obj.fit(good)
        before = obj.transform(good)
        with pytest.raises(RuntimeError):
            obj.fit(bad)
        np.testing.assert_array_equal(obj.transform(good), before)


def test_what_the_transforms_do_with_non_finite_and_negative_entries():
    nan = X.copy()
    nan[2, 3] = np.nan
    nmf = ml.NMF(2, random_state=0)
    nmf.fit(POS)
    lda = ml.LatentDirichletAllocation(2, random_state=0)
    lda.fit(POS)
    for obj, label in ((nmf, "NMF transform input"), (lda, "LDA transform input")):
        for bad in (np.abs(nan), -POS):
            raises(lambda: obj.transform(bad), RuntimeError,
                   f"invalid input: negative values in {label} \u2014 this is not supported")
    nmf_out = nmf.fit_transform(POS)
    assert (nmf_out >= 0).all() and nmf_out.shape == (len(POS), 2)
    # these pass NaN into the projection: no refusal
    for obj in (ml.SparsePCA(2, max_iter=20, random_state=0), ml.DictionaryLearning(2, max_iter=20, random_state=0),
                ml.PCA(2), ml.FactorAnalysis(2)):
        obj.fit(X)
        out = obj.transform(nan)
        assert out.shape == (len(X), 2)
        np.testing.assert_array_equal(np.delete(out, 2, axis=0), np.delete(obj.transform(X), 2, axis=0))
    pca = ml.PCA(2)
    pca.fit(X)
    assert np.isnan(pca.transform(nan)[2]).all()


def test_kernel_pca_fit_transform_is_the_training_embedding():
    kp = ml.KernelPCA(4, "linear")
    emb = kp.fit_transform(X)
    # the linear kernel's embedding is the PCA projection, up to column signs
    pca = ml.PCA(4).fit_transform(X)
    for j in range(4):
        col = emb[:, j] if np.dot(emb[:, j], pca[:, j]) >= 0 else -emb[:, j]
        np.testing.assert_allclose(col, pca[:, j], atol=1e-8)
    np.testing.assert_allclose(kp.transform(X), emb, atol=1e-8)


def test_dense_results_past_the_limit_are_refused_not_aborted():
    # 50,000 rows read in place from one value: the n x n matrix would pass
    # the engine's entry limit.
    tall = np.broadcast_to(np.array([[1.0]]), (50_000, 1))
    text = "invalid input: 50000 x 50000 result is too large to allocate"
    kp = ml.KernelPCA(2)
    kp.fit(X[:, :1])
    before = kp.transform(X[:5, :1])
    raises(lambda: kp.fit(tall), RuntimeError, text)
    raises(lambda: kp.fit_transform(tall), RuntimeError, text)
    np.testing.assert_array_equal(kp.transform(X[:5, :1]), before)
    # The exact gradient's affinities are n x n; Barnes-Hut's neighbour
    # graph past a thousand rows is not, and takes such a set.
    raises(lambda: ml.TSNE(n_components=3).fit(tall), RuntimeError, text)


# ---------------------------------------------------------------------------
# IncrementalPCA's updates.

def test_a_first_partial_fit_fits_and_a_later_one_updates_in_place():
    ipca = ml.IncrementalPCA(3)
    raises(lambda: ipca.partial_fit(X[:1]), RuntimeError, "invalid input: IncrementalPCA requires at least 2 samples")
    assert repr(ipca) == "IncrementalPCA(n_components=3, unfitted)"
    raises(lambda: ml.IncrementalPCA(2, batch_size=0).partial_fit(X), RuntimeError,
           "invalid parameter `batch_size`: must be >= 1")
    assert ipca.partial_fit(X[:10]) is None
    assert repr(ipca) == "IncrementalPCA(n_components=3, fitted)"
    # later updates take one batch whatever batch_size, and build the same
    # model as a fit in the same batches
    ipca.partial_fit(X[10:20])
    ipca.partial_fit(X[20:])
    batched = ml.IncrementalPCA(3, batch_size=10)
    batched.fit(X)
    np.testing.assert_allclose(ipca.transform(X), batched.transform(X), atol=1e-10)
    # with every component kept, the batches give the PCA of all rows
    whole = ml.IncrementalPCA(5, batch_size=4)
    np.testing.assert_allclose(np.abs(whole.fit_transform(X)), np.abs(ml.PCA(5).fit_transform(X)), atol=1e-8)


def test_an_update_that_is_refused_changes_nothing():
    ipca = ml.IncrementalPCA(2)
    ipca.fit(X)
    before = ipca.transform(X)
    assert ipca.partial_fit(np.zeros((0, 7))) is None
    np.testing.assert_array_equal(ipca.transform(X), before)
    nan = X[:3].copy()
    nan[1, 1] = np.nan
    inf = X[:3].copy()
    inf[2, 4] = -np.inf
    for bad, text in [(np.zeros((3, 7)), "dimension mismatch: expected 5 features, got 7 features"),
                      (np.zeros((1, 4)), "dimension mismatch: expected 5 features, got 4 features"),
                      (nan, "invalid input: input contains NaN \u2014 preprocess with imputation or removal"),
                      (inf, "invalid input: input contains Inf \u2014 scale or clip extreme values")]:
        raises(lambda: ipca.partial_fit(bad), RuntimeError, text)
        np.testing.assert_array_equal(ipca.transform(X), before)
    # the refusals left the state as it was: an update now gives what it
    # gives on a state that never saw them
    twin = ml.IncrementalPCA(2)
    twin.fit(X)
    ipca.partial_fit(X[:6] * 2.0)
    twin.partial_fit(X[:6] * 2.0)
    np.testing.assert_array_equal(ipca.transform(X), twin.transform(X))


def test_fit_after_updates_starts_over():
    ipca = ml.IncrementalPCA(2)
    ipca.partial_fit(X[:10] * 5.0)
    ipca.partial_fit(X[10:] * 5.0)
    ipca.fit(X)
    fresh = ml.IncrementalPCA(2)
    fresh.fit(X)
    np.testing.assert_array_equal(ipca.transform(X), fresh.transform(X))


# ---------------------------------------------------------------------------
# t-SNE.

def test_tsne_refusals_in_order():
    cases = [
        (ml.TSNE(), X[:1], "invalid input: t-SNE requires at least 2 samples"),
        (ml.TSNE(perplexity=-1.0), X[:1], "invalid input: t-SNE requires at least 2 samples"),
        (ml.TSNE(), RNG.normal(size=(30, 3)),
         "invalid parameter `perplexity`: perplexity (30) must be less than n_samples (30)"),
        (ml.TSNE(perplexity=2.5), X[:2], "invalid parameter `perplexity`: perplexity (2.5) must be less than n_samples (2)"),
        (ml.TSNE(n_components=0), X, "invalid parameter `n_components`: must be >= 1"),
        (ml.TSNE(perplexity=0.0), X, "invalid parameter `perplexity`: must be positive"),
        (ml.TSNE(perplexity=-3.0), X, "invalid parameter `perplexity`: must be positive"),
    ]
    for obj, x, text in cases:
        for method in ("fit", "fit_transform"):
            raises(lambda: getattr(obj, method)(x), RuntimeError, text)
        raises(lambda: obj.embedding_, RuntimeError, "TSNE is not fitted yet")
        raises(lambda: obj.kl_divergence_, RuntimeError, "TSNE is not fitted yet")


def test_tsne_embeds_once_and_keeps_its_own_copy():
    ts = ml.TSNE(n_iter=300, random_state=5)
    x31 = RNG.normal(size=(31, 3))
    out = ts.fit_transform(x31)
    assert out.shape == (31, 2)
    stored = ts.embedding_
    np.testing.assert_array_equal(stored, out)
    out[...] = 0.0
    np.testing.assert_array_equal(ts.embedding_, stored)
    kl = ts.kl_divergence_
    assert type(kl) is float and np.isfinite(kl)
    # a refused call keeps what the last good one stored
    raises(lambda: ts.fit(x31[:1]), RuntimeError, "invalid input: t-SNE requires at least 2 samples")
    np.testing.assert_array_equal(ts.embedding_, stored)
    assert ts.kl_divergence_ == kl
    three = ml.TSNE(n_components=3, perplexity=10.0, n_iter=300, random_state=0)
    assert three.fit(RNG.normal(size=(50, 4))) is None
    assert three.embedding_.shape == (50, 3) and type(three.kl_divergence_) is float


def test_tsne_separates_far_apart_groups():
    rng = np.random.default_rng(8)
    groups = np.vstack([rng.normal(c, 0.1, size=(20, 5)) for c in (0.0, 10.0)])
    emb = ml.TSNE(perplexity=8.0, n_iter=500, random_state=2).fit_transform(groups)
    a, b = emb[:20], emb[20:]
    inside = max(np.linalg.norm(a - a.mean(0), axis=1).max(), np.linalg.norm(b - b.mean(0), axis=1).max())
    assert np.linalg.norm(a.mean(0) - b.mean(0)) > 2 * inside
