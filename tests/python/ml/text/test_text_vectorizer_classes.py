"""The four text-feature classes: vocabularies, counts and weights of small
corpora whose answers are known, the engine's refusals and what a failed
refit leaves, the corpus argument's refusals, the analyzer's Unicode rules
as Python sees them, the text forms, and hostile corpora (lone surrogates,
megabyte documents) meeting typed errors only."""
import math
import random

import numpy as np
import pytest

import quorvel.ml as ml

EMPTY_VOCABULARY = ("invalid input: after applying min_df/max_df/max_features, vocabulary is empty \u2014 "
                    "all terms were filtered out")


def runtime_text(call):
    with pytest.raises(RuntimeError) as info:
        call()
    return str(info.value)


def a(rows):
    return np.array(rows, dtype=np.float64)


# (vectorizer, corpus, terms in column order, counts)
COUNTS = [
    (ml.CountVectorizer(), ["The cat sat", "the cat"], ["cat", "sat", "the"], [[1, 1, 1], [1, 0, 1]]),
    (ml.CountVectorizer(lowercase=False), ["The cat sat", "the cat"], ["The", "cat", "sat", "the"],
     [[1, 1, 1, 0], [0, 1, 0, 1]]),
    (ml.CountVectorizer(ngram_range_max=2), ["big red car"], ["big", "big red", "car", "red", "red car"],
     [[1, 1, 1, 1, 1]]),
    (ml.CountVectorizer(ngram_range_min=2, ngram_range_max=2), ["aa bb cc", "aa"], ["aa bb", "bb cc"],
     [[1, 1], [0, 0]]),
    (ml.CountVectorizer(max_features=1), ["aa bb", "aa cc", "dd dd"], ["aa"], [[1], [1], [0]]),
    (ml.CountVectorizer(max_features=2), ["zz yy", "xx"], ["xx", "yy"], [[0, 1], [1, 0]]),
    (ml.CountVectorizer(binary=True), ["go go go now"], ["go", "now"], [[1, 1]]),
    (ml.CountVectorizer(), ["go go go now"], ["go", "now"], [[3, 1]]),
    (ml.CountVectorizer(lowercase=False), ["ab a_b Zeta alpha 42 x"], ["42", "Zeta", "a_b", "ab", "alpha"],
     [[1, 1, 1, 1, 1]]),
    (ml.CountVectorizer(ngram_range_max=2), ["ab", "a b ab"], ["ab"], [[1], [1]]),
]


@pytest.mark.parametrize("vec, corpus, terms, counts", COUNTS, ids=[repr(c[1]) for c in COUNTS])
def test_counts_and_vocabulary(vec, corpus, terms, counts):
    got = vec.fit_transform(corpus)
    assert got.dtype == np.float64 and got.flags.c_contiguous
    np.testing.assert_array_equal(got, a(counts))
    assert vec.get_feature_names_out() == terms
    vocabulary = vec.get_vocabulary()
    assert list(vocabulary.items()) == [(t, j) for j, t in enumerate(terms)]
    np.testing.assert_array_equal(vec.transform(corpus), got)


def test_fit_returns_none_and_transform_ignores_unseen_terms():
    vec = ml.CountVectorizer()
    assert vec.fit(("the cat", "a dog")) is None
    np.testing.assert_array_equal(vec.transform(["unknown words only", "dog dog"]), a([[0, 0, 0], [0, 2, 0]]))


REFUSALS = [
    (lambda: ml.CountVectorizer().fit(["a I"]), EMPTY_VOCABULARY),
    (lambda: ml.CountVectorizer(max_features=0).fit(["aa bb"]), EMPTY_VOCABULARY),
    (lambda: ml.CountVectorizer().fit([]), "invalid input: corpus must not be empty"),
    (lambda: ml.CountVectorizer(ngram_range_min=0).fit(["aa"]),
     "invalid parameter `ngram_range`: min_n must be >= 1, got 0"),
    (lambda: ml.CountVectorizer(ngram_range_min=3, ngram_range_max=1).fit(["aa"]),
     "invalid parameter `ngram_range`: min_n (3) must be <= max_n (1)"),
    (lambda: ml.TfidfVectorizer(ngram_range_min=0).fit_transform(["aa"]),
     "invalid parameter `ngram_range`: min_n must be >= 1, got 0"),
    (lambda: ml.TfidfVectorizer().fit(["! ?"]), EMPTY_VOCABULARY),
    (lambda: ml.TfidfTransformer().fit(np.zeros((0, 2))),
     "invalid input: count matrix must have at least 1 row and 1 column"),
    (lambda: ml.TfidfTransformer().fit(np.zeros((2, 0))),
     "invalid input: count matrix must have at least 1 row and 1 column"),
    (lambda: ml.HashingVectorizer(n_features=0).transform(["aa"]),
     "invalid parameter `n_features`: must be >= 1, got 0"),
    (lambda: ml.HashingVectorizer().transform([]), "invalid input: corpus must not be empty"),
]


@pytest.mark.parametrize("call, text", REFUSALS, ids=[t for _, t in REFUSALS])
def test_engine_refusals(call, text):
    assert runtime_text(call) == text


def test_transform_of_an_empty_corpus_and_unfitted_texts():
    vec = ml.CountVectorizer()
    assert runtime_text(lambda: vec.transform(["aa"])) == "CountVectorizer is not fitted yet -- call fit() first"
    assert runtime_text(vec.get_vocabulary) == "CountVectorizer is not fitted yet"
    assert runtime_text(vec.get_feature_names_out) == "CountVectorizer is not fitted yet"
    tfidf = ml.TfidfVectorizer()
    assert runtime_text(lambda: tfidf.transform(["aa"])) == "TfidfVectorizer is not fitted yet -- call fit() first"
    assert runtime_text(tfidf.get_feature_names_out) == "TfidfVectorizer is not fitted yet"
    weights = ml.TfidfTransformer()
    assert runtime_text(lambda: weights.transform(a([[1]]))) == "TfidfTransformer is not fitted yet -- call fit() first"
    vec.fit(["aa bb"])
    assert runtime_text(lambda: vec.transform([])) == "invalid input: corpus must not be empty"


def test_a_failed_refit_keeps_the_earlier_model():
    for vec in (ml.CountVectorizer(), ml.TfidfVectorizer()):
        vec.fit(["aa bb", "bb cc"])
        before = vec.transform(["aa cc"])
        for bad in ([], ["a b c"]):
            runtime_text(lambda: vec.fit(bad))
            runtime_text(lambda: vec.fit_transform(bad))
        assert vec.get_feature_names_out() == ["aa", "bb", "cc"]
        np.testing.assert_array_equal(vec.transform(["aa cc"]), before)
    weights = ml.TfidfTransformer()
    weights.fit(a([[1, 0], [1, 1]]))
    runtime_text(lambda: weights.fit(np.zeros((0, 3))))
    assert weights.transform(a([[0, 1]])).shape == (1, 2)


def test_tfidf_transformer_weights_and_unit_rows():
    weights = ml.TfidfTransformer()
    assert weights.fit(a([[1, 0], [1, 1]])) is None
    idf = [1.0, math.log(3 / 2) + 1]
    got = weights.transform(a([[1, 0], [1, 1], [0, 0], [2, 3]]))
    for row, counts in zip(got, [[1, 0], [1, 1], [0, 0], [2, 3]]):
        raw = np.array(counts) * idf
        norm = np.linalg.norm(raw)
        np.testing.assert_allclose(row, raw / norm if norm else raw, rtol=0, atol=1e-15)
    assert runtime_text(lambda: weights.transform(a([[1, 2, 3]]))) == \
        "dimension mismatch: expected 2 features, got 3 columns"


def test_tfidf_transformer_settings():
    counts = a([[1, 0, 0], [3, 1, 0]])
    no_idf = ml.TfidfTransformer(use_idf=False)
    no_idf.fit(counts)
    np.testing.assert_allclose(no_idf.transform(counts), counts / np.linalg.norm(counts, axis=1)[:, None])
    sharp = ml.TfidfTransformer(smooth_idf=False)
    sharp.fit(counts)  # column 2 is zero in every row: weight 1.0
    out = sharp.transform(a([[0, 0, 5]]))
    np.testing.assert_allclose(out, a([[0, 0, 1]]))
    idf = np.array([math.log(2 / 2) + 1, math.log(2 / 1) + 1, 1.0])
    raw = counts[1] * idf
    np.testing.assert_allclose(sharp.transform(counts[1:]), [raw / np.linalg.norm(raw)], rtol=1e-14)
    sub = ml.TfidfTransformer(use_idf=False, sublinear_tf=True)
    sub.fit(counts)
    raw = np.array([math.log(3) + 1, 1.0, 0.0])
    np.testing.assert_allclose(sub.transform(counts[1:]), [raw / np.linalg.norm(raw)], rtol=1e-14)


def test_negative_and_nan_cells_give_zero():
    weights = ml.TfidfTransformer(use_idf=False)
    weights.fit(a([[1, 1, 1]]))
    np.testing.assert_allclose(weights.transform(a([[-2, float("nan"), 3]])), a([[0, 0, 1]]))
    weights.fit(a([[float("nan"), -1, 1]]))  # such cells count toward no document frequency


def test_tfidf_vectorizer_equals_counts_then_weights():
    corpus = ["the cat sat on the mat", "the dog", "cat and dog and cat"]
    vec = ml.TfidfVectorizer(ngram_range_max=2, sublinear_tf=True)
    weighted = vec.fit_transform(corpus)
    counts = ml.CountVectorizer(ngram_range_max=2).fit_transform(corpus)
    weights = ml.TfidfTransformer(sublinear_tf=True)
    weights.fit(counts)
    np.testing.assert_allclose(weighted, weights.transform(counts), rtol=0, atol=1e-15)
    np.testing.assert_allclose(vec.transform(corpus), weighted, rtol=0, atol=1e-15)
    np.testing.assert_allclose(np.linalg.norm(weighted, axis=1), 1.0, rtol=1e-14)
    assert vec.get_feature_names_out()[:3] == ["and", "and cat", "and dog"]


def test_hashing_vectorizer():
    one = ml.HashingVectorizer(n_features=1, alternate_sign=False)
    np.testing.assert_array_equal(one.transform(["aa bb"]), a([[1.0]]))
    vec = ml.HashingVectorizer(n_features=16)
    assert vec.fit([]) is None and vec.fit(_corpus=["x"]) is None
    out = vec.transform(["the cat sat", "", "cat"])
    assert out.shape == (3, 16) and out.dtype == np.float64
    np.testing.assert_allclose(np.linalg.norm(out[[0, 2]], axis=1), 1.0)
    np.testing.assert_array_equal(out[1], np.zeros(16))
    np.testing.assert_array_equal(vec.fit_transform(["the cat sat", "", "cat"]), out)
    # The column is the 64-bit FNV-1a hash of the term's bytes modulo n_features.
    h = 0xcbf29ce484222325
    for byte in "cat".encode():
        h = ((h ^ byte) * 0x100000001b3) % 2**64
    sign = -1.0 if h >> 63 else 1.0
    assert out[2][h % 16] == sign and np.count_nonzero(out[2]) == 1


CORPUS_REFUSALS = [
    ("not a list", TypeError, "Can't extract `str` to `Vec`"),
    (None, TypeError, "'None' is not an instance of 'Sequence'"),
    ({"aa", "bb"}, TypeError, "'set' object is not an instance of 'Sequence'"),
    (["aa", 3], TypeError, None),
    ([b"aa"], TypeError, None),
]


@pytest.mark.parametrize("corpus, kind, text", CORPUS_REFUSALS, ids=["str", "None", "set", "int item", "bytes item"])
def test_corpus_refusals_name_the_argument(corpus, kind, text):
    fitted = ml.CountVectorizer()
    fitted.fit(["aa bb"])
    calls = [(ml.CountVectorizer().fit, "corpus"), (fitted.transform, "corpus"),
             (ml.CountVectorizer().transform, "corpus"),  # the argument before the fitted check
             (ml.TfidfVectorizer().fit_transform, "corpus"), (ml.HashingVectorizer().transform, "corpus"),
             (ml.HashingVectorizer().fit, "_corpus")]
    for call, name in calls:
        with pytest.raises(kind) as info:
            call(corpus)
        assert info.value.__notes__ == [f"while processing '{name}'"]
        if text is not None:
            assert str(info.value) == text


def test_tfidf_transformer_takes_only_float64_arrays():
    with pytest.raises(TypeError) as info:
        ml.TfidfTransformer().fit([[1.0]])
    assert info.value.__notes__ == ["while processing 'x'"]


# The analyzer's Unicode rules (the engine's own cases).
UNICODE = [
    ("\u039f\u0394\u039f\u03a3", {}, ["\u03bf\u03b4\u03bf\u03c2"]),                  # final sigma
    ("\u03a3\u0391\u03a3 \u03a3\u0391", {}, ["\u03c3\u03b1", "\u03c3\u03b1\u03c2"]),  # sigma inside a word
    ("cafe\u0301 noir", {}, ["cafe\u0301", "noir"]),                                   # combining mark
    ("\u0130", {}, ["i\u0307"]),                                                      # dotted capital I expands
    ("\u65e5\u672c \u0661\u0662", {}, ["\u0661\u0662", "\u65e5\u672c"]),
]


@pytest.mark.parametrize("text, params, terms", UNICODE, ids=[repr(u[0]) for u in UNICODE])
def test_unicode_terms(text, params, terms):
    vec = ml.CountVectorizer(**params)
    vec.fit([text])
    assert vec.get_feature_names_out() == sorted(terms, key=lambda t: t.encode())
    assert sorted(vec.get_vocabulary()) == sorted(terms)


def test_dotted_capital_i_alone_without_lowercase_is_no_token():
    assert runtime_text(lambda: ml.CountVectorizer(lowercase=False).fit(["\u0130"])) == EMPTY_VOCABULARY


def test_hostile_corpora_meet_typed_errors_only():
    rng = random.Random(11)
    alphabet = "ab \u03a3\u0130\u0301\u200d._-\n\t1\u65e5"
    for _ in range(40):
        docs = ["".join(rng.choice(alphabet) for _ in range(rng.randint(0, 30))) for _ in range(rng.randint(1, 5))]
        if rng.random() < 0.3:
            docs[rng.randrange(len(docs))] += "\ud800"  # a lone surrogate: not encodable as UTF-8
        for make in (ml.CountVectorizer, ml.TfidfVectorizer, lambda: ml.HashingVectorizer(n_features=64)):
            vec = make()
            try:
                out = vec.fit_transform(docs)
            except (RuntimeError, UnicodeEncodeError):
                continue
            assert out.shape[0] == len(docs) and np.all(np.isfinite(out))
    big = ("word " * 200_000) + "tail"
    vec = ml.CountVectorizer()
    np.testing.assert_array_equal(vec.fit_transform([big, "tail"]), a([[1, 200_000], [1, 0]]))
    with pytest.raises(UnicodeEncodeError):
        vec.transform([big + "\udfff"])


def test_dense_results_past_the_limit_are_refused_before_allocating():
    text = runtime_text(lambda: ml.HashingVectorizer().transform(["aa"] * 4096))
    assert text.endswith("result is too large to allocate")


REPRS = [
    (lambda: ml.HashingVectorizer(), "HashingVectorizer(n_features=1048576)"),
    (lambda: ml.HashingVectorizer(16), "HashingVectorizer(n_features=16)"),
    (lambda: ml.CountVectorizer(), "CountVectorizer(unfitted)"),
    (lambda: ml.TfidfVectorizer(), "TfidfVectorizer(unfitted)"),
    (lambda: ml.TfidfTransformer(), "TfidfTransformer(unfitted)"),
]


@pytest.mark.parametrize("make, text", REPRS, ids=[t for _, t in REPRS])
def test_text_forms(make, text):
    obj = make()
    assert repr(obj) == text
    if isinstance(obj, ml.HashingVectorizer):
        obj.fit(["aa"])
        assert repr(obj) == text
    elif isinstance(obj, ml.TfidfTransformer):
        obj.fit(a([[1]]))
        assert repr(obj) == "TfidfTransformer(fitted)"
    else:
        obj.fit(["aa"])
        assert repr(obj) == text.replace("unfitted", "fitted")


CONSTRUCTOR_REFUSALS = [
    (lambda: ml.CountVectorizer(max_features=-1), OverflowError, "max_features"),
    (lambda: ml.CountVectorizer(ngram_range_min=1.0), TypeError, "ngram_range_min"),
    (lambda: ml.CountVectorizer(lowercase=1), TypeError, "lowercase"),
    (lambda: ml.TfidfVectorizer(sublinear_tf="no"), TypeError, "sublinear_tf"),
    (lambda: ml.TfidfTransformer(use_idf=None), TypeError, "use_idf"),
    (lambda: ml.HashingVectorizer(n_features=-1), OverflowError, "n_features"),
    (lambda: ml.HashingVectorizer(alternate_sign=0), TypeError, "alternate_sign"),
]


@pytest.mark.parametrize("call, kind, param", CONSTRUCTOR_REFUSALS, ids=[c[2] for c in CONSTRUCTOR_REFUSALS])
def test_constructor_refusals(call, kind, param):
    with pytest.raises(kind) as info:
        call()
    assert info.value.__notes__ == [f"while processing '{param}'"]


def test_large_calls_let_other_threads_run_and_shared_objects_stay_consistent():
    import threading

    from thread_support import releases_gil

    docs = [" ".join(f"w{(i * 7 + j) % 300}" for j in range(40)) for i in range(3_000)]
    vec = ml.CountVectorizer()
    vec.fit(docs)
    assert releases_gil(lambda: vec.transform(docs), attempts=50)
    assert releases_gil(lambda: ml.KFold(5).split(2_000_000), attempts=5)
    want = vec.transform(docs[:50])
    failures = []

    def refit():
        for _ in range(10):
            vec.fit(docs)

    def read():
        for _ in range(10):
            if not np.array_equal(vec.transform(docs[:50]), want) or len(vec.get_vocabulary()) != 300:
                failures.append("changed")

    threads = [threading.Thread(target=f) for f in (refit, read, read)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == []
