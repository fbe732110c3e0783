"""The text vectorisers, SelectKBest and the splitters beside
scikit-learn's on the same inputs: vocabularies and counts equal to its
CountVectorizer with our token pattern on an ASCII corpus, TF-IDF weights
within 1e-12, the scores of f_classif, f_regression and chi2 within 1e-10
relative, and the folds of KFold (unshuffled), GroupKFold (groups of
distinct sizes, where both orders agree) and TimeSeriesSplit equal."""
import random

import numpy as np
import pytest

import quorvel.ml as ml
from peer_support import assert_close, peer

TOKENS = r"(?u)\b\w\w+\b"


def ascii_corpus(n_docs, seed):
    rng = random.Random(seed)
    words = ["alpha", "beta", "gamma", "delta", "eps", "zeta", "Eta", "theta", "io", "kappa", "x", "42", "a_b"]
    return [" ".join(rng.choice(words) for _ in range(rng.randint(0, 25))) + rng.choice(["", ".", "!?"])
            for _ in range(n_docs)]


CORPUS = ascii_corpus(120, 1) + ["alpha"]  # at least one known term


@pytest.mark.parametrize("params", [{}, {"lowercase": False}, {"ngram_range_max": 2}, {"binary": True},
                                    {"ngram_range_min": 2, "ngram_range_max": 3}])
def test_count_vectorizer_matches_the_peer(params):
    from sklearn.feature_extraction.text import CountVectorizer
    peer()
    theirs = CountVectorizer(token_pattern=TOKENS, lowercase=params.get("lowercase", True),
                             binary=params.get("binary", False),
                             ngram_range=(params.get("ngram_range_min", 1), params.get("ngram_range_max", 1)))
    ours = ml.CountVectorizer(**params)
    expected = theirs.fit_transform(CORPUS).toarray().astype(np.float64)
    got = ours.fit_transform(CORPUS)
    assert ours.get_feature_names_out() == list(theirs.get_feature_names_out())
    assert ours.get_vocabulary() == {t: int(j) for t, j in theirs.vocabulary_.items()}
    np.testing.assert_array_equal(got, expected)
    unseen = ascii_corpus(30, 2)
    np.testing.assert_array_equal(ours.transform(unseen), theirs.transform(unseen).toarray())


@pytest.mark.parametrize("params", [{}, {"use_idf": False}, {"smooth_idf": False}, {"sublinear_tf": True},
                                    {"ngram_range_max": 2, "sublinear_tf": True}])
def test_tfidf_matches_the_peer(params):
    from sklearn.feature_extraction.text import TfidfTransformer, TfidfVectorizer
    peer()
    flags = {k: params[k] for k in ("use_idf", "smooth_idf", "sublinear_tf") if k in params}
    theirs = TfidfVectorizer(token_pattern=TOKENS, ngram_range=(1, params.get("ngram_range_max", 1)), **flags)
    ours = ml.TfidfVectorizer(**params)
    assert_close(ours.fit_transform(CORPUS), theirs.fit_transform(CORPUS).toarray(), 1e-12, "fit_transform")
    unseen = ascii_corpus(30, 3)
    assert_close(ours.transform(unseen), theirs.transform(unseen).toarray(), 1e-12, "transform")
    counts = ml.CountVectorizer().fit_transform(CORPUS)
    weights, reference = ml.TfidfTransformer(**flags), TfidfTransformer(**flags)
    weights.fit(counts)
    reference.fit(counts)
    assert_close(weights.transform(counts), reference.transform(counts).toarray(), 1e-12, "TfidfTransformer")


RNG = np.random.default_rng(17)


@pytest.mark.parametrize("score_func", ["f_classif", "f_regression", "chi2"])
def test_select_k_best_scores_match_the_peer(score_func):
    from sklearn import feature_selection as fs
    peer()
    x = np.abs(RNG.normal(size=(150, 12))) if score_func == "chi2" else RNG.normal(size=(150, 12))
    y = RNG.integers(0, 3, size=150).astype(np.float64)
    x[:, 4] += y * 0.8
    x[:, 9] += y * 0.3
    if score_func == "f_regression":
        y = x[:, 2] * 2.0 + RNG.normal(size=150)
    ours = ml.SelectKBest(score_func, 4)
    ours.fit(x, y)
    theirs = fs.SelectKBest(getattr(fs, score_func), k=4).fit(x, y)
    np.testing.assert_allclose(ours.scores_, theirs.scores_, rtol=1e-10)
    np.testing.assert_allclose(ours.pvalues_, theirs.pvalues_, rtol=1e-8, atol=1e-14)
    np.testing.assert_array_equal(ours.transform(x), theirs.transform(x))


def as_lists(splits):
    return [(list(map(int, train)), list(map(int, test))) for train, test in splits]


@pytest.mark.parametrize("n, k", [(10, 3), (7, 7), (1000, 5), (23, 4)])
def test_kfold_matches_the_peer(n, k):
    from sklearn.model_selection import KFold
    peer()
    assert ml.KFold(k).split(n) == as_lists(KFold(k).split(np.zeros((n, 1))))


@pytest.mark.parametrize("sizes, k", [((1, 2, 3, 4, 5), 2), ((9, 1, 4, 6, 2, 7), 3), ((3, 8), 2)])
def test_group_kfold_matches_the_peer(sizes, k):
    from sklearn.model_selection import GroupKFold
    peer()
    rng = random.Random(4)
    groups = [label for label, size in zip((31, 7, 12, 5, 40, 2), sizes) for _ in range(size)]
    rng.shuffle(groups)
    n = len(groups)
    assert ml.GroupKFold(k).split(n, groups) == as_lists(GroupKFold(k).split(np.zeros((n, 1)), groups=groups))


@pytest.mark.parametrize("n, params", [(12, {}), (10, {"n_splits": 3, "test_size": 2}), (30, {"gap": 2}),
                                       (30, {"max_train_size": 4}), (50, {"n_splits": 4, "test_size": 5, "gap": 3,
                                                                          "max_train_size": 10})])
def test_time_series_split_matches_the_peer(n, params):
    from sklearn.model_selection import TimeSeriesSplit
    peer()
    assert ml.TimeSeriesSplit(**params).split(n) == as_lists(TimeSeriesSplit(**params).split(np.zeros((n, 1))))
