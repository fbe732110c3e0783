"""The three vector nodes over one store per registry: float32 scores in a
fixed summation order, the length-mismatch scores, the metadata filter,
stable ranking and the record checks."""
import math
import struct

import pytest

from datastore_support import Session, build_error


def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


@pytest.fixture
def vs():
    return Session()


def upsert(s, vectors, **config):
    return s.run("VectorUpsertNode", {"vectors": vectors}, config)


def query(s, vector, metric=None, **inputs):
    config = {} if metric is None else {"metric": metric}
    return s.run("VectorQueryNode", {"query_vector": vector, **inputs}, config)["results"]


def test_an_upsert_is_seen_by_queries_of_its_registry_only(vs):
    out = upsert(vs, [{"id": "a", "embedding": [1, 0], "metadata": {"k": 1}}])
    assert out == {"upserted_count": 1, "ids": ["a"]}
    assert query(vs, [1, 0]) == [{"id": "a", "score": 1.0, "metadata": {"k": 1}}]
    assert query(Session(), [1, 0]) == []
    assert vs.run("VectorDeleteNode", {"ids": ["a"]})["deleted_count"] == 1
    assert query(vs, [1, 0]) == []


def test_collections_are_separate(vs):
    upsert(vs, [{"id": "a", "embedding": [1.0]}], collection="one")
    assert vs.run("VectorQueryNode", {"query_vector": [1.0]}, {"collection": "two"})["results"] == []
    assert len(vs.run("VectorQueryNode", {"query_vector": [1.0]}, {"collection": "one"})["results"]) == 1


@pytest.mark.parametrize("metric,score", [
    ("cosine", 0.0), ("dot_product", 0.0), ("euclidean", -3.4028234663852886e+38)])
def test_length_mismatch_scores(vs, metric, score):
    upsert(vs, [{"id": "short", "embedding": [1, 2, 3]}, {"id": "empty", "embedding": []}])
    assert [(r["id"], r["score"]) for r in query(vs, [1, 2, 3, 4], metric)] == [("short", score), ("empty", score)]


def test_scores_are_float32_sums_in_index_order(vs):
    a = [0.1, 0.2, 0.3, 1e8, -1e8, 0.7]
    b = [0.3, 0.1, 0.9, 1.0, 1.0, 0.5]
    upsert(vs, [{"id": "x", "embedding": a}])
    fa, fb = [f32(x) for x in a], [f32(x) for x in b]

    def acc(terms):
        s = 0.0
        for t in terms:
            s = f32(s + f32(t))
        return s
    d = acc(x * y for x, y in zip(fa, fb))
    p = acc(x * x for x in fa)
    q = acc(y * y for y in fb)
    cosine = f32(d / f32(f32(math.sqrt(p)) * f32(math.sqrt(q))))
    euclid = -f32(math.sqrt(acc(f32(x - y) ** 2 for x, y in zip(fa, fb))))
    assert query(vs, b, "cosine")[0]["score"] == cosine
    assert query(vs, b, "dot_product")[0]["score"] == d
    assert query(vs, b, "euclidean")[0]["score"] == euclid


def test_ranking_is_highest_first_and_stable_over_ties_and_nan(vs):
    upsert(vs, [
        {"id": "tie1", "embedding": [1, 0]},
        {"id": "zero", "embedding": [0, 0]},
        {"id": "best", "embedding": [2, 0]},
        {"id": "tie2", "embedding": [1, 0]},
        {"id": "nan", "embedding": [float("nan"), 0]},
        {"id": "neg", "embedding": [-1, 0]},
    ])
    ranked = [r["id"] for r in query(vs, [1, 0], "dot_product", top_k=-1)]
    assert sorted(ranked) == ["best", "nan", "neg", "tie1", "tie2", "zero"]
    comparable = [i for i in ranked if i != "nan"]
    assert comparable == ["best", "tie1", "tie2", "zero", "neg"]
    # Many equal scores: a large list keeps stored order among them.
    many = Session()
    upsert(many, [{"id": f"v{i:03d}", "embedding": [1.0 if i % 3 else 2.0, 0]} for i in range(200)])
    got = [r["id"] for r in query(many, [1, 0], "dot_product", top_k=500)]
    assert got == [f"v{i:03d}" for i in range(200) if i % 3 == 0] + [f"v{i:03d}" for i in range(200) if i % 3]
    assert [r["id"] for r in query(many, [1, 0], "dot_product", top_k=3)] == ["v000", "v003", "v006"]


def test_top_k(vs):
    upsert(vs, [{"id": str(i), "embedding": [float(i), 1.0]} for i in range(1, 16)])
    assert len(query(vs, [1, 1])) == 10
    assert query(vs, [1, 1], top_k=0) == []
    assert len(query(vs, [1, 1], top_k=99)) == 15
    assert len(query(vs, [1, 1], top_k=-1)) == 15
    assert len(query(vs, [1, 1], top_k=2.0)) == 10


def test_cosine_against_zero_and_euclidean_self_is_negative_zero(vs):
    upsert(vs, [{"id": "zero", "embedding": [0, 0]}, {"id": "same", "embedding": [3, 4]}])
    assert [(r["id"], r["score"]) for r in query(vs, [0, 0], "cosine")] == [("zero", 0.0), ("same", 0.0)]
    top = query(vs, [3, 4], "euclidean")[0]
    assert top["id"] == "same" and top["score"] == 0.0 and math.copysign(1, top["score"]) == -1


FILTER_CASES = [
    ({"x": 1}, ["int"]),
    ({"x": 1.0}, ["float"]),
    ({}, ["int", "float", "none", "text"]),
    ({"x": [1, 2]}, []),
]


@pytest.mark.parametrize("flt,expected", FILTER_CASES)
def test_metadata_filter(vs, flt, expected):
    upsert(vs, [
        {"id": "int", "embedding": [1], "metadata": {"x": 1}},
        {"id": "float", "embedding": [1], "metadata": {"x": 1.0}},
        {"id": "none", "embedding": [1]},
        {"id": "text", "embedding": [1], "metadata": "not an object"},
    ])
    assert [r["id"] for r in query(vs, [1], filter=flt)] == expected


def test_upsert_replaces_in_place(vs):
    out = upsert(vs, [{"id": "a", "embedding": [1]}, {"id": "b", "embedding": [1]},
                      {"id": "a", "embedding": [2], "metadata": {"v": 2}}])
    assert out == {"upserted_count": 3, "ids": ["a", "b", "a"]}
    res = query(vs, [1], "dot_product")
    assert [(r["id"], r["metadata"]) for r in res] == [("a", {"v": 2}), ("b", {})]
    upsert(vs, [{"id": "b", "embedding": [5]}])
    assert [r["id"] for r in query(vs, [1], "cosine")] == ["a", "b"]  # equal cosine: stored order
    assert upsert(vs, []) == {"upserted_count": 0, "ids": []}


RECORD_ERRORS = [
    ([5], "invalid input 'vectors[]': expected object, got Integer(5)"),
    ([{"embedding": [1]}], "invalid input 'vectors[].id': expected string, got missing or non-string"),
    ([{"id": "a", "embedding": "x"}],
     "invalid input 'vectors[].embedding': expected array of floats, got missing or non-array"),
    ([{"id": "a", "embedding": [1, True]}],
     "invalid input 'vectors[].embedding[1]': expected float, got Bool(true)"),
    ([{"id": "ok", "embedding": [1, 2, 3]}, {"id": "a", "embedding": [1, 2]}],
     "invalid input 'vectors[].embedding': expected dimension 3, got dimension 2"),
]


@pytest.mark.parametrize("vectors,message", RECORD_ERRORS)
def test_record_checks_refuse_the_whole_call(vs, vectors, message):
    assert vs.fails("VectorUpsertNode", {"vectors": vectors}, {"dimension": 3}) == message
    assert query(vs, [1, 2, 3], top_k=-1) == []


def test_query_vector_and_delete_inputs(vs):
    assert vs.fails("VectorQueryNode", {"query_vector": [1, 2.0, "x"]}) == \
        "invalid input 'query_vector[2]': expected float, got String(\"x\")"
    assert vs.fails("VectorQueryNode", {"query_vector": "x"}) == "missing required input: query_vector"
    assert vs.fails("VectorUpsertNode", {}) == "missing required input: vectors"
    assert vs.fails("VectorDeleteNode", {}) == "missing required input: ids or filter"
    upsert(vs, [{"id": "a", "embedding": [1], "metadata": {"k": 1}}, {"id": "b", "embedding": [1]}])
    assert vs.run("VectorDeleteNode", {"ids": []})["deleted_count"] == 0
    assert vs.run("VectorDeleteNode", {"ids": [1, "zz"], "filter": {"k": 1}})["deleted_count"] == 1
    assert vs.run("VectorDeleteNode", {"filter": {}})["deleted_count"] == 1


@pytest.mark.parametrize("metric", ["Dot_Product", "dotproduct", "EUCLIDEAN", 7])
def test_metric_names(metric):
    s = Session()
    s.run("VectorUpsertNode", {"vectors": [{"id": "a", "embedding": [1, 0]}]})
    assert len(s.run("VectorQueryNode", {"query_vector": [1, 0]}, {"metric": metric})["results"]) == 1


def test_an_unknown_metric_fails_the_build():
    text, cause = build_error("VectorQueryNode", {"metric": "Manhattan"})
    assert text == "workflow build failed: failed to create node 'n' (type: VectorQueryNode)"
    assert cause == "invalid input 'metric': expected cosine, euclidean, or dot_product, got manhattan"


def test_upsert_after_delete_replaces_the_right_record(vs):
    upsert(vs, [{"id": i, "embedding": [1]} for i in ["a", "b", "c", "d"]])
    assert vs.run("VectorDeleteNode", {"ids": ["a", "c"]})["deleted_count"] == 2
    upsert(vs, [{"id": "d", "embedding": [1], "metadata": {"v": 1}}, {"id": "e", "embedding": [1]}])
    res = query(vs, [1], top_k=-1)
    assert [(r["id"], r["metadata"]) for r in res] == [("b", {}), ("d", {"v": 1}), ("e", {})]
