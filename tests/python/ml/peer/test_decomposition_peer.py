"""The decomposition classes beside scikit-learn's of the same name:
PCA and TruncatedSVD reconstructions and explained variance within 1e-8
(components equal up to sign), the FactorAnalysis log-likelihood of our
model within 1e-6 of the peer's, the NMF reconstruction error within 5% of
the peer's at the same n_components, and rbf KernelPCA embeddings equal up
to column signs within 1e-8."""
import numpy as np

import quorvel.ml as ml
from peer_support import assert_close, peer

RNG = np.random.default_rng(41)
# A spectrum that falls off, so the leading axes are well apart.
X = RNG.normal(size=(300, 12)) * np.linspace(4.0, 0.3, 12) @ np.linalg.qr(RNG.normal(size=(12, 12)))[0] + 2.0


def signs_matched(ours, theirs, axis):
    """`ours` with each row (axis 1) or column (axis 0) flipped to agree in
    sign with `theirs`."""
    dots = np.sum(ours * theirs, axis=axis, keepdims=True)
    return ours * np.where(dots < 0, -1.0, 1.0)


def test_pca_matches_the_peer():
    peer()
    from sklearn.decomposition import PCA
    for k in (1, 3, 12):
        ours, theirs = ml.PCA(k), PCA(k, svd_solver="full")
        z = ours.fit_transform(X)
        theirs.fit(X.copy())
        assert_close(ours.explained_variance_, theirs.explained_variance_, 1e-8, f"explained variance, k {k}")
        assert_close(ours.explained_variance_ratio_, theirs.explained_variance_ratio_, 1e-8, f"ratio, k {k}")
        assert_close(signs_matched(ours.components_, theirs.components_, 1), theirs.components_, 1e-8, "components")
        zp = theirs.transform(X.copy())
        assert_close(ours.inverse_transform(z), theirs.inverse_transform(zp), 1e-8, f"reconstruction, k {k}")


def test_truncated_svd_matches_the_peer():
    peer()
    from sklearn.decomposition import TruncatedSVD
    for k in (2, 5):
        ours, theirs = ml.TruncatedSVD(k, random_state=0), TruncatedSVD(k, n_iter=5, random_state=0)
        z = ours.fit_transform(X)
        zp = theirs.fit_transform(X.copy())
        c = signs_matched(ours.components_, theirs.components_, 1)
        assert_close(c, theirs.components_, 1e-8, f"components, k {k}")
        assert_close(z @ ours.components_, zp @ theirs.components_, 1e-8, f"reconstruction, k {k}")
        # the explained variance of each column of the transform
        assert_close(np.var(z, axis=0), theirs.explained_variance_, 1e-8, f"explained variance, k {k}")


def factor_log_likelihood(components, noise, x):
    """The mean Gaussian log-likelihood of rows x under loadings and noise."""
    cov = components.T @ components + np.diag(noise)
    d = x - x.mean(axis=0)
    _, logdet = np.linalg.slogdet(cov)
    quad = np.einsum("ij,jk,ik->i", d, np.linalg.inv(cov), d)
    return float(np.mean(-0.5 * (x.shape[1] * np.log(2 * np.pi) + logdet + quad)))


def implied_noise(components, transform_map):
    """The noise variances of a factor model from its loadings W (k x p) and
    the linear map A of its transform: A = M^-1 W Psi^-1 with
    M = I + W Psi^-1 W^T, so M = (I - A W^T)^-1 and Psi^-1 = (M A) / W."""
    k = components.shape[0]
    m = np.linalg.inv(np.eye(k) - transform_map @ components.T)
    ma = m @ transform_map
    return 1.0 / np.sum(ma * components, axis=0) * np.sum(components * components, axis=0)


def test_factor_analysis_likelihood_matches_the_peer():
    peer()
    from sklearn.decomposition import FactorAnalysis
    rng = np.random.default_rng(6)
    w = rng.normal(size=(3, 10))
    x = rng.normal(size=(400, 3)) @ w + rng.normal(size=(400, 10)) * np.linspace(0.3, 1.0, 10)
    ours, theirs = ml.FactorAnalysis(3, tol=1e-8, max_iter=5000), FactorAnalysis(3, tol=1e-8, max_iter=5000)
    ours.fit(x)
    theirs.fit(x.copy())
    # our transform is linear in the centred rows: its map from unit rows
    mean = x.mean(axis=0)
    a = (ours.transform(mean + np.eye(10)) - ours.transform(mean[None, :])).T
    noise = implied_noise(ours.components_, a)
    ll = factor_log_likelihood(ours.components_, noise, x)
    assert abs(ll - theirs.score(x.copy())) <= 1e-6, (ll, theirs.score(x.copy()))
    assert_close(noise, theirs.noise_variance_, 1e-4, "noise variance")


def test_nmf_reconstruction_error_within_five_percent():
    # Rows of a rank-5 non-negative product with a little noise, fitted at
    # up to that rank. The error is of what fit_transform hands back: the
    # transform's codes against our components.
    peer()
    from sklearn.decomposition import NMF
    rng = np.random.default_rng(9)
    v = rng.uniform(size=(300, 5)) @ rng.uniform(size=(5, 40)) + 0.05 * rng.uniform(size=(300, 40))
    for k in (2, 3, 5):
        ours = ml.NMF(k, max_iter=500, random_state=0)
        theirs = NMF(k, init="random", solver="mu", max_iter=500, random_state=0)
        w = ours.fit_transform(v)
        err = np.linalg.norm(v - w @ ours.components_)
        theirs.fit(v.copy())
        assert err <= 1.05 * theirs.reconstruction_err_, (k, err, theirs.reconstruction_err_)


def test_kernel_pca_rbf_embedding_matches_the_peer():
    peer()
    from sklearn.decomposition import KernelPCA
    x = X[:120]
    for g in (0.01, 0.05):
        ours = ml.KernelPCA(3, "rbf", gamma=g).fit_transform(x)
        theirs = KernelPCA(3, kernel="rbf", gamma=g, eigen_solver="dense").fit_transform(x.copy())
        assert_close(signs_matched(ours, theirs, 0), theirs, 1e-8, f"embedding, gamma {g}")
