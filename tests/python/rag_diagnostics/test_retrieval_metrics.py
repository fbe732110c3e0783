"""The five metric functions: their values on hand-computed cases, the "NaN"
encoding of undefined values, the argument conversions and their texts."""
import math

import pytest

from quorvel.rag_diagnostics import (
    context_utilization,
    mean_reciprocal_rank,
    ndcg_at_k,
    precision_at_k,
    recall_at_k,
)


@pytest.mark.parametrize(
    "retrieved, relevant, k, precision, recall",
    [
        (["a", "x"], ["a"], 5, 0.2, 1.0),  # the denominator of precision is k
        ([], ["a"], 3, 0.0, 0.0),
        (["a"], [], 3, 0.0, "NaN"),
        (["a", "a"], ["a"], 2, 1.0, 2.0),  # duplicates count per occurrence, recall not capped
        (["a", "b"], ["a", "a"], 2, 0.5, 0.5),  # duplicate relevant ids add no hits but count in recall
        (["x", "y", "a"], ["a"], 2, 0.0, 0.0),  # the hit lies past the cut-off
        (["b", "a", "c"], ["a", "c"], 3, 2 / 3, 1.0),
        ("ab", ["a"], 2, 0.5, 1.0),  # a str yields its characters
        (("a", "b"), iter(["b"]), 1, 0.0, 0.0),
        (["A"], ["a"], 1, 0.0, 0.0),  # byte-exact, no case folding
        (["é"], ["e\u0301"], 1, 0.0, 0.0),  # no normalisation
    ],
)
def test_precision_and_recall(retrieved, relevant, k, precision, recall):
    retrieved_list = list(retrieved) if not isinstance(retrieved, str) else retrieved
    relevant_list = list(relevant)
    assert precision_at_k(retrieved_list, relevant_list, k) == pytest.approx(precision)
    got = recall_at_k(retrieved_list, relevant_list, k)
    if recall == "NaN":
        assert got == "NaN"
    else:
        assert got == pytest.approx(recall)


@pytest.mark.parametrize("fn, name", [(precision_at_k, "precision_at_k"), (recall_at_k, "recall_at_k")])
def test_k_zero_is_refused_before_the_empty_list_rules(fn, name):
    with pytest.raises(ValueError) as e:
        fn(["a"], [], 0)
    assert str(e.value) == f"k must be >= 1 for {name} (got k=0)"
    # k is converted before the lists, so its error wins over theirs ...
    with pytest.raises(OverflowError):
        fn(5, 5, -1)
    # ... but every list is converted before any metric rule runs.
    with pytest.raises(TypeError, match="retrieved must be an iterable"):
        fn(5, [], 0)


@pytest.mark.parametrize(
    "batches, relevant, expected",
    [
        ([], [], "NaN"),
        ([["x", "a"]], [["a"]], 0.5),
        ([["1", "2", "3", "4", "5", "6", "a"]], [["a"]], 1 / 7),  # no cut-off
        ([["a"], ["x"]], [["a"], ["a"]], 0.5),
        ([[], ["a"]], [["a"], []], 0.0),  # an empty list on either side scores 0
        ([["b", "a"]], [["a", "b"]], 1.0),  # the first relevant id wins
    ],
)
def test_mean_reciprocal_rank(batches, relevant, expected):
    got = mean_reciprocal_rank(batches, relevant)
    assert got == expected if expected == "NaN" else got == pytest.approx(expected)


def test_mean_reciprocal_rank_length_mismatch():
    with pytest.raises(ValueError) as e:
        mean_reciprocal_rank([["a"]], [])
    assert str(e.value) == (
        "batch length mismatch: retrieved=1, relevant=0 (MRR requires one relevant list per retrieved list)"
    )


NAN = float("nan")


@pytest.mark.parametrize(
    "retrieved, scores, k, expected",
    [
        ([], [], 3, 0.0),
        (["a", "b"], [0.0, 0.0], 2, 0.0),
        (["a", "b"], [0.0, 1.0], 2, 1 / math.log2(3)),
        (["a", "b"], [1.0, 0.0], 2, 1.0),
        (["a", "b", "c"], [1.0, 2.0, 3.0], 1, 1 / 3),  # the ideal order uses every score
        (["a", "b", "c"], [3.0, 2.0, 1.0], 10, 1.0),
        (["a", "b"], [1, True], 2, 1.0),  # ints and bools are numbers
        (["a", "b", "c"], [1.0, 0.0, NAN], 1, "NaN"),  # a positive NaN sorts first in the ideal order
        (["a", "b"], [-1.0, 1.0], 2, (-1 + 1 / math.log2(3)) / (1 - 1 / math.log2(3))),  # negatives enter unchanged
    ],
)
def test_ndcg(retrieved, scores, k, expected):
    got = ndcg_at_k(retrieved, scores, k)
    assert got == expected if expected == "NaN" else got == pytest.approx(expected)


def test_ndcg_does_not_reorder_the_callers_scores():
    scores = [0.0, 1.0, 0.5]
    ndcg_at_k(["a", "b", "c"], scores, 2)
    assert scores == [0.0, 1.0, 0.5]


@pytest.mark.parametrize(
    "retrieved, scores, k, message",
    [
        (["a"], [1.0, 2.0], 2, "relevance_scores length (2) must equal retrieved length (1) for NDCG"),
        (["a"], [1.0], 0, "k must be >= 1 for ndcg_at_k (got k=0)"),
    ],
)
def test_ndcg_errors(retrieved, scores, k, message):
    with pytest.raises(ValueError) as e:
        ndcg_at_k(retrieved, scores, k)
    assert str(e.value) == message


@pytest.mark.parametrize("used, retrieved, expected", [(150, 100, 1.5), (10, 0, "NaN"), (0, 7, 0.0), (50, 200, 0.25)])
def test_context_utilization(used, retrieved, expected):
    assert context_utilization(used, retrieved) == expected


@pytest.mark.parametrize(
    "call, exc, message",
    [
        (lambda: precision_at_k(["a", 1], ["a"], 1), TypeError, "retrieved[1] must be a str (got int)"),
        (lambda: recall_at_k(["a"], ["a", None], 1), TypeError, "relevant[1] must be a str (got NoneType)"),
        (lambda: precision_at_k(["a", "\ud800"], ["a"], 1), TypeError, "retrieved[1] must be a str (got str)"),
        (lambda: precision_at_k(5, ["a"], 1), TypeError,
         "retrieved must be an iterable of str: TypeError: 'int' object is not iterable"),
        (lambda: mean_reciprocal_rank(3, []), TypeError,
         "retrieved_batches must be an iterable of iterable[str]: TypeError: 'int' object is not iterable"),
        (lambda: mean_reciprocal_rank([["a"]], [["a", 2]]), TypeError,
         "relevant_per_query[0][1] must be a str (got int)"),
        (lambda: mean_reciprocal_rank([["a"], 7], [[], []]), TypeError,
         "retrieved_batches[1] must be an iterable of str: TypeError: 'int' object is not iterable"),
        (lambda: ndcg_at_k(["a", "b"], [1.0, "x"], 2), TypeError, "relevance_scores[1] must be a float"),
        (lambda: ndcg_at_k(["a"], None, 1), TypeError,
         "relevance_scores must be an iterable of float: TypeError: 'NoneType' object is not iterable"),
    ],
)
def test_conversion_errors_name_the_position(call, exc, message):
    with pytest.raises(exc) as e:
        call()
    assert str(e.value) == message
    assert not getattr(e.value, "__notes__", None)  # the message names the argument itself


def test_the_whole_list_is_converted_even_past_the_cut_off():
    with pytest.raises(TypeError, match=r"retrieved\[3\]"):
        precision_at_k(["a", "b", "c", 4], ["a"], 1)


def test_an_iterator_exception_passes_through():
    def ids():
        yield "a"
        raise KeyError("boom")

    with pytest.raises(KeyError, match="boom"):
        recall_at_k(ids(), ["a"], 1)


@pytest.mark.parametrize(
    "call, exc, note",
    [
        (lambda: precision_at_k(["a"], ["a"], -1), OverflowError, "while processing 'k'"),
        (lambda: recall_at_k(["a"], ["a"], 1.5), TypeError, "while processing 'k'"),
        (lambda: context_utilization(-1, 3), OverflowError, "while processing 'context_tokens_used'"),
        (lambda: context_utilization(1, "3"), TypeError, "while processing 'context_tokens_retrieved'"),
    ],
)
def test_integer_arguments(call, exc, note):
    with pytest.raises(exc) as e:
        call()
    assert e.value.__notes__ == [note]


def test_keyword_arguments_and_binding_errors():
    assert precision_at_k(k=1, relevant=["a"], retrieved=["a"]) == 1.0
    with pytest.raises(TypeError, match=r"missing 1 required positional argument: 'k'"):
        precision_at_k(["a"], ["a"])
    with pytest.raises(TypeError, match="unexpected keyword argument 'n'"):
        recall_at_k(["a"], ["a"], 1, n=2)


def test_index_objects_count_as_integers():
    class Three:
        def __index__(self):
            return 3

    assert precision_at_k(["a", "b", "c"], ["a"], Three()) == pytest.approx(1 / 3)
