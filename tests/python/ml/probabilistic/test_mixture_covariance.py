"""GaussianMixture, BernoulliRBM and the four covariance estimators: what
they keep, refuse and compute, and what a failed fit leaves."""
import numpy as np
import pytest

import quorvel.ml as ml

RNG = np.random.default_rng(23)
BLOBS = np.vstack([RNG.normal(c, 0.3, size=(30, 4)) for c in (0.0, 5.0, 10.0)])
BINARY = (RNG.uniform(size=(40, 6)) > 0.5).astype(np.float64)
SAMPLES = RNG.normal(size=(50, 3)) @ np.array([[2.0, 0.3, 0.0], [0.0, 1.0, 0.5], [0.0, 0.0, 0.7]]) + [1.0, -2.0, 3.0]


def error_of(call):
    with pytest.raises(BaseException) as info:
        call()
    return info.value


def runtime_text(call):
    e = error_of(call)
    assert type(e) is RuntimeError
    return str(e)


def test_constructors_keep_their_parameters_and_refuse_only_conversions():
    cases = [
        (ml.GaussianMixture(), {"max_iter": 100, "n_components": 3, "tol": 0.001}),
        (ml.GaussianMixture(2, "spherical", 5, 0.5, 1), {"max_iter": 5, "n_components": 2, "tol": 0.5}),
        (ml.BernoulliRBM(), {"batch_size": 10, "learning_rate": 0.1, "n_components": 256, "n_iter": 10}),
        (ml.BernoulliRBM(4, 1, 0, 0, None), {"batch_size": 0, "learning_rate": 1.0, "n_components": 4, "n_iter": 0}),
        (ml.EmpiricalCovariance(), {"assume_centered": False}),
        (ml.LedoitWolf(True, 1), {"assume_centered": True, "block_size": 1}),
        (ml.MinCovDet(0.9, 1), {"assume_centered": False}),
        (ml.GraphicalLasso(), {"alpha": 0.01, "assume_centered": False, "max_iter": 100, "tol": 1e-4}),
    ]
    for model, want in cases:
        got = model.get_params()
        assert got == want and list(got) == sorted(got)
        assert [type(v) for v in got.values()] == [type(v) for v in want.values()]
    assert repr(ml.GaussianMixture()) == "GaussianMixture(n_components=3, unfitted)"
    assert repr(ml.BernoulliRBM()) == "BernoulliRBM(n_components=256, unfitted)"
    assert repr(ml.MinCovDet()) == "MinCovDet(unfitted)"

    refusals = [
        (lambda: ml.GaussianMixture(covariance_type="FULL"), ValueError,
         "Unknown covariance_type 'FULL': expected 'full', 'tied', 'diag', or 'spherical'", None),
        (lambda: ml.GaussianMixture(covariance_type=""), ValueError,
         "Unknown covariance_type '': expected 'full', 'tied', 'diag', or 'spherical'", None),
        (lambda: ml.GaussianMixture(covariance_type="spherical "), ValueError,
         "Unknown covariance_type 'spherical ': expected 'full', 'tied', 'diag', or 'spherical'", None),
        (lambda: ml.GaussianMixture(covariance_type=5), TypeError, None, "covariance_type"),
        (lambda: ml.GaussianMixture(covariance_type=None), TypeError, None, "covariance_type"),
        (lambda: ml.GaussianMixture(covariance_type="bad", tol=None), TypeError, None, "tol"),
        (lambda: ml.GaussianMixture(n_components=-1), OverflowError, None, "n_components"),
        (lambda: ml.BernoulliRBM(learning_rate=None), TypeError, None, "learning_rate"),
        (lambda: ml.BernoulliRBM(random_state=-3), OverflowError, None, "random_state"),
        (lambda: ml.LedoitWolf(assume_centered=1), TypeError, None, "assume_centered"),
        (lambda: ml.MinCovDet(support_fraction="half"), TypeError, None, "support_fraction"),
        (lambda: ml.GraphicalLasso(alpha=None), TypeError, None, "alpha"),
        (lambda: ml.GraphicalLasso(max_iter=-1), OverflowError, None, "max_iter"),
    ]
    for call, kind, text, note in refusals:
        e = error_of(call)
        assert type(e) is kind, (call, e)
        if text is not None:
            assert str(e) == text
        assert getattr(e, "__notes__", None) == ([f"while processing '{note}'"] if note else None)


def test_fit_refusals():
    x3 = RNG.normal(size=(3, 3))
    cases = [
        (ml.GaussianMixture(), BLOBS[:2].copy(), "invalid parameter `n_components`: must be <= n_samples (2), got 3"),
        (ml.GaussianMixture(0), BLOBS, "invalid parameter `n_components`: must be >= 1"),
        (ml.BernoulliRBM(batch_size=0), BINARY, "invalid parameter `batch_size`: must be >= 1"),
        (ml.BernoulliRBM(0, batch_size=0), BINARY, "invalid parameter `n_components`: must be >= 1"),
        (ml.EmpiricalCovariance(), SAMPLES[:1].copy(), "invalid input: EmpiricalCovariance requires at least 2 samples"),
        (ml.LedoitWolf(), SAMPLES[:1].copy(), "invalid input: LedoitWolf requires at least 2 samples"),
        (ml.GraphicalLasso(), SAMPLES[:1].copy(), "invalid input: GraphicalLasso requires at least 2 samples"),
        (ml.MinCovDet(), x3, "invalid input: MinCovDet requires n_samples (3) >= n_features + 1 (4)"),
        (ml.MinCovDet(0.4), SAMPLES, "invalid parameter `support_fraction`: must be in [0.5, 1.0]"),
        (ml.MinCovDet(float("nan")), SAMPLES, "invalid parameter `support_fraction`: must be in [0.5, 1.0]"),
        (ml.GraphicalLasso(-0.1), SAMPLES, "invalid parameter `alpha`: must be >= 0"),
    ]
    for model, x, text in cases:
        for method in [m for m in ("fit", "fit_predict", "fit_transform") if hasattr(model, m)]:
            assert runtime_text(lambda: getattr(model, method)(x)) == text
        assert repr(model).endswith("unfitted)")
    for fraction in (0.5, 1.0):
        ml.MinCovDet(fraction, random_state=0).fit(SAMPLES)
    ml.MinCovDet().fit(RNG.normal(size=(4, 3)))


def test_mixture_labels_components_and_reproduces_with_a_seed():
    for covariance_type in ("full", "tied", "diag", "spherical"):
        a = ml.GaussianMixture(3, covariance_type, random_state=4)
        b = ml.GaussianMixture(3, covariance_type, random_state=4)
        labels = a.fit_predict(BLOBS)
        assert labels.dtype == np.float64 and set(np.unique(labels)) <= {0.0, 1.0, 2.0}
        np.testing.assert_array_equal(labels, a.predict(BLOBS))
        b.fit(BLOBS)
        np.testing.assert_array_equal(b.predict(BLOBS), labels)
        # Three well-separated blobs: each blob one component.
        for blob in range(3):
            assert len(set(labels[blob * 30:(blob + 1) * 30])) == 1
        assert len(set(labels)) == 3
    assert repr(a) == "GaussianMixture(n_components=3, fitted)"
    assert runtime_text(lambda: a.predict(BLOBS[:, :3].copy())) == "dimension mismatch: expected 4 features, got 3 features"


def test_rbm_activations_and_reproduces_with_a_seed():
    a = ml.BernoulliRBM(5, random_state=2)
    b = ml.BernoulliRBM(5, random_state=2)
    h = a.fit_transform(BINARY)
    assert h.shape == (40, 5) and h.dtype == np.float64
    assert ((h >= 0.0) & (h <= 1.0)).all()
    np.testing.assert_array_equal(h, a.transform(BINARY))
    b.fit(BINARY)
    np.testing.assert_array_equal(b.transform(BINARY), h)
    assert repr(a) == "BernoulliRBM(n_components=5, fitted)"
    assert runtime_text(lambda: a.transform(BINARY[:, :4].copy())) == "dimension mismatch: expected 6 features, got 4 features"
    # No passes leave the initial weights: still activations in [0, 1].
    untrained = ml.BernoulliRBM(3, n_iter=0, random_state=1).fit_transform(BINARY)
    assert ((untrained >= 0.0) & (untrained <= 1.0)).all()


def test_a_failed_fit_keeps_the_model_in_use():
    gm = ml.GaussianMixture(3, random_state=0)
    gm.fit(BLOBS)
    labels = gm.predict(BLOBS)
    assert runtime_text(lambda: gm.fit(BLOBS[:2].copy())).startswith("invalid parameter `n_components`")
    np.testing.assert_array_equal(gm.predict(BLOBS), labels)
    rbm = ml.BernoulliRBM(3, random_state=0)
    h = rbm.fit_transform(BINARY)
    bad = BINARY.copy()
    bad[0, 0] = np.inf
    assert runtime_text(lambda: rbm.fit_transform(bad)) == \
        "invalid input: input contains Inf \u2014 scale or clip extreme values"
    np.testing.assert_array_equal(rbm.transform(BINARY), h)
    lw = ml.LedoitWolf()
    lw.fit(SAMPLES)
    cov = lw.covariance_
    with pytest.raises(RuntimeError):
        lw.fit(SAMPLES[:1].copy())
    np.testing.assert_array_equal(lw.covariance_, cov)


def empirical(x, centered):
    location = np.zeros(x.shape[1]) if centered else x.mean(axis=0)
    d = x - location
    return location, d.T @ d / (x.shape[0] - 1)


@pytest.mark.parametrize("centered", [False, True])
def test_empirical_and_ledoit_wolf_against_their_formulas(centered):
    location, s = empirical(SAMPLES, centered)
    e = ml.EmpiricalCovariance(centered)
    e.fit(SAMPLES)
    np.testing.assert_allclose(e.location_, location, rtol=0, atol=1e-12)
    np.testing.assert_allclose(e.covariance_, s, rtol=0, atol=1e-12)
    np.testing.assert_allclose(e.precision_, np.linalg.pinv(s), rtol=1e-9, atol=1e-12)
    p = s.shape[0]
    mu = np.trace(s) / p
    d2 = np.sum((s - mu * np.eye(p)) ** 2) / p
    rows = SAMPLES - location
    n = SAMPLES.shape[0]
    b2 = sum(np.sum((np.outer(r, r) - s) ** 2) for r in rows) / (n * n * p)
    shrinkage = min(max(b2 / d2, 0.0), 1.0)
    for block_size in (1, 1000):
        lw = ml.LedoitWolf(centered, block_size)
        lw.fit(SAMPLES)
        assert lw.shrinkage_ == pytest.approx(shrinkage, abs=1e-12) and 0.0 <= lw.shrinkage_ <= 1.0
        np.testing.assert_allclose(lw.covariance_, (1 - shrinkage) * s + shrinkage * mu * np.eye(p), atol=1e-12)
        np.testing.assert_allclose(lw.location_, location, atol=1e-12)
        np.testing.assert_allclose(lw.precision_, np.linalg.pinv(lw.covariance_), rtol=1e-9, atol=1e-12)


def test_min_cov_det_is_robust_and_reproducible():
    x = SAMPLES.copy()
    x[:5] += 80.0  # far outliers
    a, b = ml.MinCovDet(random_state=7), ml.MinCovDet(random_state=7)
    a.fit(x)
    b.fit(x)
    for name in ("covariance_", "location_", "precision_"):
        np.testing.assert_array_equal(getattr(a, name), getattr(b, name))
    assert np.max(np.abs(a.location_ - SAMPLES[5:].mean(axis=0))) < 1.0
    centered = ml.MinCovDet(random_state=7, assume_centered=True)
    centered.fit(x)
    np.testing.assert_array_equal(centered.location_, np.zeros(3))


def test_graphical_lasso_iterations_and_its_unregularised_form():
    _, s = empirical(SAMPLES, False)
    zero = ml.GraphicalLasso(0.0)
    zero.fit(SAMPLES)
    assert zero.n_iter_ == 0 and type(zero.n_iter_) is int
    np.testing.assert_allclose(zero.covariance_, s, atol=1e-12)
    np.testing.assert_allclose(zero.precision_, np.linalg.pinv(s), rtol=1e-9, atol=1e-12)
    none = ml.GraphicalLasso(0.1, max_iter=0)
    none.fit(SAMPLES)
    assert none.n_iter_ == 0
    capped = ml.GraphicalLasso(0.1, max_iter=7, tol=0.0)
    capped.fit(SAMPLES)
    assert capped.n_iter_ == 7
    settled = ml.GraphicalLasso(0.1)
    settled.fit(SAMPLES)
    assert 1 <= settled.n_iter_ < 100
    np.testing.assert_allclose(settled.covariance_ @ settled.precision_, np.eye(3), atol=1e-3)
    assert not hasattr(settled, "location_")
    # A NaN alpha would iterate into a NaN precision reported as fitted.
    assert runtime_text(lambda: ml.GraphicalLasso(float("nan")).fit(SAMPLES)) == \
        "invalid parameter `alpha`: must not be NaN"


def test_attributes_before_fit_give_the_short_text():
    for model, names in ((ml.EmpiricalCovariance(), ("covariance_", "precision_", "location_")),
                         (ml.LedoitWolf(), ("covariance_", "precision_", "location_", "shrinkage_")),
                         (ml.MinCovDet(), ("covariance_", "precision_", "location_")),
                         (ml.GraphicalLasso(), ("covariance_", "precision_", "n_iter_"))):
        for name in names:
            assert runtime_text(lambda: getattr(model, name)) == f"{type(model).__name__} is not fitted yet"
        model.fit(SAMPLES)
        assert repr(model) == f"{type(model).__name__}(fitted)"

