"""The clustering classes beside scikit-learn's of the same name on blobs:
k-means inertia within 1% with the same n_init and labels equal up to
renaming, DBSCAN labels equal as they stand, Ward agglomeration and rbf
spectral clustering equal up to renaming."""
import numpy as np

import quorvel.ml as ml
from peer_support import peer

RNG = np.random.default_rng(17)
CENTRES = np.array([[0.0, 0.0, 0.0], [8.0, 0.0, 1.0], [0.0, 8.0, -1.0], [8.0, 8.0, 0.0]])
BLOBS = np.vstack([RNG.normal(c, 0.6, size=(60, 3)) for c in CENTRES])
BLOBS = BLOBS[RNG.permutation(len(BLOBS))]


def renamed(labels):
    """Labels renumbered by first appearance, so two clusterings that agree
    up to the names of their clusters compare equal."""
    names = {}
    return np.array([names.setdefault(v, len(names)) if v >= 0 else -1 for v in np.asarray(labels).tolist()])


def test_kmeans_inertia_within_one_percent_and_the_same_partition():
    peer()
    from sklearn.cluster import KMeans
    for k, n_init in ((4, 10), (3, 5), (6, 10)):
        ours = ml.KMeans(k, n_init=n_init, random_state=0)
        theirs = KMeans(k, n_init=n_init, random_state=0)
        got = ours.fit_predict(BLOBS)
        want = theirs.fit_predict(BLOBS.copy())
        assert abs(ours.inertia_ - theirs.inertia_) <= 0.01 * theirs.inertia_, (k, ours.inertia_, theirs.inertia_)
        if k == 4:  # one partition is plainly best only where the clusters are the blobs
            np.testing.assert_array_equal(renamed(got), renamed(want))
            np.testing.assert_array_equal(ours.predict(BLOBS[:40]), got[:40])


def test_dbscan_labels_equal_the_peers():
    peer()
    from sklearn.cluster import DBSCAN
    noisy = np.vstack([BLOBS, RNG.uniform(-20, 30, size=(15, 3))])
    for eps, min_samples in ((1.0, 5), (1.5, 10), (0.6, 3)):
        got = ml.DBSCAN(eps=eps, min_samples=min_samples).fit_predict(noisy)
        want = DBSCAN(eps=eps, min_samples=min_samples).fit_predict(noisy.copy())
        np.testing.assert_array_equal(got, want.astype(np.float64))
        assert (got == -1.0).any()


def test_ward_agglomeration_equals_the_peers_up_to_renaming():
    peer()
    from sklearn.cluster import AgglomerativeClustering
    for k in (2, 4, 7):
        got = ml.AgglomerativeClustering(k).fit_predict(BLOBS)
        want = AgglomerativeClustering(n_clusters=k, linkage="ward").fit_predict(BLOBS.copy())
        np.testing.assert_array_equal(renamed(got), renamed(want))


def test_rbf_spectral_clustering_equals_the_peers_up_to_renaming():
    peer()
    from sklearn.cluster import SpectralClustering
    three = np.vstack([RNG.normal(c, 0.3, size=(30, 2)) for c in ((0, 0), (6, 0), (0, 6))])
    three = three[RNG.permutation(len(three))]
    for gamma in (0.5, 1.0):
        got = ml.SpectralClustering(n_clusters=3, gamma=gamma, random_state=0).fit_predict(three)
        want = SpectralClustering(n_clusters=3, affinity="rbf", gamma=gamma, random_state=0).fit_predict(three.copy())
        np.testing.assert_array_equal(renamed(got), renamed(want))
