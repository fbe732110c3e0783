"""QueryEval and RAGDiagnostics: the per-query record, the report of means
over a batch and which queries enter which mean."""
import pytest

from quorvel.rag_diagnostics import QueryEval, RAGDiagnostics

KEYS = ["recall_at_k_mean", "precision_at_k_mean", "mrr", "ndcg_at_k_mean", "utilization_mean", "k", "query_count"]


def test_one_query_report_has_the_keys_in_order():
    report = RAGDiagnostics(3).compute([QueryEval("q", ["a", "b"], ["a"])])
    assert list(report) == KEYS
    assert report == {
        "recall_at_k_mean": 1.0,
        "precision_at_k_mean": 0.3333333333333333,
        "mrr": 1.0,
        "ndcg_at_k_mean": "NaN",
        "utilization_mean": "NaN",
        "k": 3,
        "query_count": 1,
    }


def test_empty_batch_gives_five_nan_means_and_the_instance_k():
    assert RAGDiagnostics(4).compute([]) == dict(zip(KEYS, ["NaN"] * 5 + [4, 0]))


def means(batch, k=2):
    return RAGDiagnostics(k).compute(batch)


@pytest.mark.parametrize(
    "batch, expected",
    [
        # An empty relevant list lowers precision and MRR (it adds 0 over N)
        # but stays out of recall.
        ([QueryEval("a", ["x", "y"], ["x"]), QueryEval("b", ["x"], [])],
         {"recall_at_k_mean": 1.0, "precision_at_k_mean": 0.25, "mrr": 0.5}),
        ([QueryEval("a", ["x"], []), QueryEval("b", [], [])],
         {"recall_at_k_mean": "NaN", "precision_at_k_mean": 0.0, "mrr": 0.0}),
        # MRR has no cut-off while recall and precision stop at k.
        ([QueryEval("a", ["p", "q", "x"], ["x"])],
         {"recall_at_k_mean": 0.0, "precision_at_k_mean": 0.0, "mrr": pytest.approx(1 / 3)}),
        # Only the query with scores enters the NDCG mean.
        ([QueryEval("a", ["x", "y"], ["y"], relevance_scores=[0.0, 1.0]), QueryEval("b", ["x"], ["x"])],
         {"ndcg_at_k_mean": pytest.approx(0.6309297535714575)}),
        # A NaN NDCG is added like any other value.
        ([QueryEval("a", ["x"], ["x"], [float("nan")]), QueryEval("b", ["x"], ["x"], [1.0])],
         {"ndcg_at_k_mean": "NaN"}),
        # Utilization: a zero retrieved count and a missing count leave the query out.
        ([QueryEval("a", [], [], context_tokens_used=150, context_tokens_retrieved=100),
          QueryEval("b", [], [], context_tokens_used=10, context_tokens_retrieved=0),
          QueryEval("c", [], [], context_tokens_used=10),
          QueryEval("d", [], [], context_tokens_retrieved=10),
          QueryEval("e", [], [], context_tokens_used=50, context_tokens_retrieved=100)],
         {"utilization_mean": 1.0, "query_count": 5}),
    ],
)
def test_which_queries_enter_which_mean(batch, expected):
    report = means(batch)
    assert {key: report[key] for key in expected} == expected


def test_batch_may_be_any_iterable_and_the_instance_is_reusable():
    diag = RAGDiagnostics(1)
    gen = (QueryEval(str(i), ["a"], ["a"] if i % 2 == 0 else ["b"]) for i in range(4))
    assert diag.compute(gen)["mrr"] == 0.5
    assert diag.compute((QueryEval("t", ["a"], ["a"]),))["mrr"] == 1.0


@pytest.mark.parametrize(
    "batch, exc, message",
    [
        ([QueryEval("a", ["x"], ["x"]), {"query_id": "b"}], TypeError, "batch[1] must be a QueryEval instance"),
        (42, TypeError, "batch must be an iterable of QueryEval: TypeError: 'int' object is not iterable"),
        ([QueryEval("a", ["x", "y", "z"], ["x"], relevance_scores=[1.0, 2.0])], ValueError,
         "relevance_scores length (2) must equal retrieved length (3) for NDCG"),
    ],
)
def test_compute_errors(batch, exc, message):
    diag = RAGDiagnostics(3)
    with pytest.raises(exc) as e:
        diag.compute(batch)
    assert str(e.value) == message
    assert diag.compute([QueryEval("a", ["x"], ["x"])])["query_count"] == 1  # still usable


def test_nothing_is_computed_before_the_whole_batch_is_read():
    # The bad NDCG input comes first, the bad element second: reading the
    # batch fails before any query is aggregated.
    batch = [QueryEval("a", ["x"], ["x"], relevance_scores=[1.0, 2.0]), "not a query"]
    with pytest.raises(TypeError, match=r"batch\[1\]"):
        RAGDiagnostics(1).compute(batch)


def test_an_iterator_exception_passes_through():
    def batch():
        yield QueryEval("a", ["x"], ["x"])
        raise LookupError("source gone")

    with pytest.raises(LookupError, match="source gone"):
        RAGDiagnostics(1).compute(batch())


def test_query_eval_getters_and_copies():
    q = QueryEval("q1", ("a", "b"), iter(["b"]), relevance_scores=[1, 0.5], context_tokens_used=3,
                  context_tokens_retrieved=9)
    assert (q.query_id, q.retrieved, q.relevant, q.relevance_scores) == ("q1", ["a", "b"], ["b"], [1.0, 0.5])
    assert (q.context_tokens_used, q.context_tokens_retrieved) == (3, 9)
    q.retrieved.append("c")
    assert q.retrieved == ["a", "b"]
    bare = QueryEval("", [], [], None, None, None)
    assert (bare.relevance_scores, bare.context_tokens_used, bare.context_tokens_retrieved) == (None, None, None)
    with pytest.raises(AttributeError):
        q.query_id = "other"


def test_query_eval_accepts_unrelated_fields_until_compute():
    q = QueryEval("q", ["a", "b", "c"], ["a"], relevance_scores=[1.0, 2.0], context_tokens_used=500,
                  context_tokens_retrieved=1)
    assert len(q.relevance_scores) == 2


@pytest.mark.parametrize(
    "kwargs, exc, text",
    [
        # The token counts are converted before the lists.
        (dict(query_id="q", retrieved=5, relevant=[], context_tokens_used=-1), OverflowError,
         "while processing 'context_tokens_used'"),
        (dict(query_id=1, retrieved=5, relevant=[]), TypeError, "while processing 'query_id'"),
        (dict(query_id="q", retrieved=["a"], relevant=[1]), TypeError, "relevant[0] must be a str (got int)"),
        (dict(query_id="q", retrieved=["a"], relevant=[], relevance_scores=["x"]), TypeError,
         "relevance_scores[0] must be a float"),
    ],
)
def test_query_eval_conversion_order_and_errors(kwargs, exc, text):
    with pytest.raises(exc) as e:
        QueryEval(**kwargs)
    assert text in [str(e.value)] + getattr(e.value, "__notes__", [])


@pytest.mark.parametrize(
    "query_id, shown",
    [
        ('say "hi"', r'"say \"hi\""'),
        ("tab\there", r'"tab\there"'),
        ("it's ü", "\"it's ü\""),
        ("e\u0301", '"e\\u{301}"'),  # a combining mark is escaped
    ],
)
def test_query_eval_repr_shows_the_quoted_id_and_the_counts(query_id, shown):
    q = QueryEval(query_id, ["a", "b", "c"], ["a"])
    assert repr(q) == f"QueryEval(query_id={shown}, retrieved=3, relevant=1)"


def test_rag_diagnostics_k():
    diag = RAGDiagnostics(k=5)
    assert (diag.k, repr(diag)) == (5, "RAGDiagnostics(k=5)")
    with pytest.raises(ValueError) as e:
        RAGDiagnostics(0)
    assert str(e.value) == "k must be >= 1"
    with pytest.raises(OverflowError):
        RAGDiagnostics(-1)


def test_classes_report_their_module():
    assert QueryEval.__module__ == RAGDiagnostics.__module__ == "quorvel.rag_diagnostics"
    q = QueryEval("q", [], [])
    assert q != QueryEval("q", [], []) and q == q  # identity
