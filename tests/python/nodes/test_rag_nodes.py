"""The retrieval nodes as one-node workflows: loading, splitting, storing,
searching, re-ranking and assembling. The vector store is process-wide, so
every test writes collections of its own name."""
import itertools
import math

import pytest
from quorvel import _quorvel as q

from node_support import build, run

SEP = "\n\n---\n\n"
_names = itertools.count()


def fresh(prefix="c"):
    return f"{prefix}{next(_names)}_{id(object())}"


def build_error(type_name, config):
    with pytest.raises(RuntimeError) as info:
        build(type_name, config)
    return str(info.value.__cause__)


def store(collection, chunks, embeddings, metadata=None):
    inputs = {"chunks": chunks, "embeddings": embeddings}
    if metadata is not None:
        inputs["metadata"] = metadata
    return run("EmbeddingStoreNode", {"collection": collection}, inputs)


def search(collection, query, top_k=None):
    config = {"collection": collection}
    if top_k is not None:
        config["top_k"] = top_k
    return run("VectorSearchNode", config, {"query_embedding": query})["results"]


# --- registration ------------------------------------------------------------

def test_the_seven_types_register_under_rag_with_their_parameters():
    registry = q.NodeRegistry()
    types = ["TextSplitterNode", "EmbeddingStoreNode", "VectorSearchNode", "DocumentLoaderNode",
             "ContextAssemblerNode", "RerankNode", "RAGPipelineNode"]
    for name in types:
        build(name, registry=registry)  # none is a placeholder any more


# --- DocumentLoaderNode and TextSplitterNode ---------------------------------

@pytest.mark.parametrize("content, metadata, chars, words, kept", [
    ("  two   words \n", None, 15, 2, {}),
    ("é", {"k": 1}, 2, 1, {"k": 1}),
    ("a\u3000b", [1, 2], 5, 2, {}),
    ("", None, 0, 0, {}),
])
def test_document_loader_counts_bytes_and_words(content, metadata, chars, words, kept):
    inputs = {"content": content}
    if metadata is not None:
        inputs["metadata"] = metadata
    doc = run("DocumentLoaderNode", {}, inputs)["document"]
    assert doc == {"content": content, "metadata": kept, "char_count": chars, "word_count": words,
                   "source_type": "string"}


@pytest.mark.parametrize("config, text, chunks", [
    ({"chunk_size": 4, "overlap": 1}, "abcdefghij", ["abcd", "defg", "ghij"]),
    ({"chunk_size": 5, "overlap": 0}, "€" * 10, ["€" * 5, "€" * 5]),
    ({"chunk_size": 500.0, "overlap": 0}, "x" * 600, ["x" * 500, "x" * 100]),  # a float is no size: default 500
    ({"strategy": "sentence", "chunk_size": 10, "overlap": 0}, "Hi. How are you? Fine!", ["Hi.", "How are you?", "Fine!"]),
    ({"strategy": "sentence", "chunk_size": 100}, "Hi. How are you? Fine!", ["Hi. How are you? Fine!"]),
    ({"strategy": "paragraph"}, "A\n\n\n\nB", ["A B"]),
    ({"strategy": "paragraph"}, "  \n\n ", []),
    ({"strategy": 7}, "  ", []),  # a non-string strategy is the default one
])
def test_text_splitter_strategies(config, text, chunks):
    out = run("TextSplitterNode", config, {"text": text})
    assert out == {"chunks": chunks, "count": len(chunks)}


@pytest.mark.parametrize("type_name, config, message", [
    ("TextSplitterNode", {"chunk_size": 10, "overlap": 10},
     "node execution failed: overlap (10) must be less than chunk_size (10)"),
    ("TextSplitterNode", {"strategy": "sentence", "chunk_size": 10, "overlap": 10},
     "node execution failed: overlap (10) must be less than chunk_size (10)"),
    ("TextSplitterNode", {"strategy": "Sentence"},
     "node execution failed: unknown strategy 'Sentence': expected 'fixed_size', 'sentence', or 'paragraph'"),
    ("TextSplitterNode", {"chunk_size": 0}, "node execution failed: chunk_size must be greater than 0"),
    # A negative overlap taken as it comes is a huge count.
    ("TextSplitterNode", {"overlap": -1},
     "node execution failed: overlap (18446744073709551615) must be less than chunk_size (500)"),
    ("DocumentLoaderNode", {"source_type": "file"},
     "node execution failed: unsupported source_type 'file': only 'string' is currently supported"),
])
def test_construction_refusals(type_name, config, message):
    assert build_error(type_name, config) == message


def test_negative_chunk_size_is_unlimited():
    out = run("TextSplitterNode", {"chunk_size": -1}, {"text": " one whole text "})
    assert out == {"chunks": ["one whole text"], "count": 1}
    out = run("TextSplitterNode", {"strategy": "sentence", "chunk_size": -5}, {"text": "A. B."})
    assert out["chunks"] == ["A. B."]


# --- EmbeddingStoreNode, VectorSearchNode ------------------------------------

def test_store_ids_and_replacement_in_place():
    name = fresh("docs")
    out = store(name, ["a", "b", "c"], [[1.0, 0.0], [0.0, 1.0], [1.0, 1.0]], {"src": "x"})
    assert out == {"stored_count": 3, "collection": name}
    store(name, ["A", "B"], [[0.0, 1.0], [1.0, 0.0]])
    hits = search(name, [0.0, 0.0], top_k=10)  # zero query: stored order
    assert [(h["id"], h["content"], h["metadata"]) for h in hits] == [
        (f"{name}_0", "A", {}), (f"{name}_1", "B", {}), (f"{name}_2", "c", {"src": "x"})]
    assert all(h["score"] == 0.0 for h in hits)


@pytest.mark.parametrize("inputs, message", [
    ({"chunks": ["a"], "embeddings": [[1, 0]]}, "embedding[0][0] is not a float"),
    ({"chunks": ["a", "b"], "embeddings": [[1.0], [2.0], [3.0]]},
     "chunks length (2) does not match embeddings length (3)"),
    ({"chunks": ["a", 5], "embeddings": [[1.0], [2.0]]}, "chunk at index 1 is not a string"),
    ({"chunks": ["a", "b"], "embeddings": [[1.0], "x"]}, "embedding at index 1 is not an array"),
])
def test_store_refusals_and_partial_writes(inputs, message):
    name = fresh()
    with pytest.raises(RuntimeError, match="node execution failed: " + message.replace("[", r"\[").replace("(", r"\(")
                       .replace(")", r"\)").replace("]", r"\]")):
        run("EmbeddingStoreNode", {"collection": name}, inputs)
    # A refusal before any entry stores nothing and creates no collection;
    # one at position 1 keeps position 0.
    stored = search(name, [1.0], top_k=10)
    expected = 1 if "index 1" in message else 0
    assert len(stored) == expected


def test_store_without_chunks_creates_no_collection_and_default_names():
    assert run("EmbeddingStoreNode", {"collection": fresh()}, {"chunks": [], "embeddings": []})["stored_count"] == 0
    out = run("EmbeddingStoreNode", {"collection": ""}, {"chunks": ["z"], "embeddings": [[5.0]]})
    assert out == {"stored_count": 1, "collection": ""}
    assert [h["id"] for h in search("", [1.0])][:1] == ["_0"]


def test_search_scores_and_order():
    name = fresh()
    store(name, ["same", "opposite", "orthogonal"], [[2.0, 2.0], [-1.0, -1.0], [1.0, -1.0]])
    hits = search(name, [1.0, 1.0])
    assert [h["content"] for h in hits] == ["same", "orthogonal", "opposite"]
    assert hits[0]["score"] == pytest.approx(1.0) and hits[2]["score"] == pytest.approx(-1.0)
    assert set(hits[0]) == {"id", "content", "score", "metadata"}
    assert search(name, [1.0, 1.0], top_k=0) == []
    assert len(search(name, [1.0, 1.0], top_k=-1)) == 3  # negative: every hit
    # Another length scores 0.0 everywhere and keeps stored order.
    assert [h["content"] for h in search(name, [1.0, 1.0, 1.0])] == ["same", "opposite", "orthogonal"]


def test_search_of_unknown_collection_is_empty_and_query_must_be_floats():
    assert search(fresh("never"), [1.0]) == []
    with pytest.raises(RuntimeError, match=r"query_embedding\[1\] is not a float"):
        search(fresh(), [1.0, 2])


def test_nan_vectors_return_every_entry_once():
    name = fresh()
    vectors = [[math.nan if i % 3 == 0 else 1.0, float(i % 4)] for i in range(30)]
    store(name, [str(i) for i in range(30)], vectors)
    hits = search(name, [1.0, 1.0], top_k=100)
    assert sorted(h["content"] for h in hits) == sorted(str(i) for i in range(30))


# --- RerankNode --------------------------------------------------------------

def test_rerank_scores_and_order():
    results = [{"content": "nothing", "score": 1.0, "id": "a"},
               {"content": "The Category of dogs", "score": 0.5, "id": "b"},
               "hello",
               {"content": "cat", "score": 1}]
    out = run("RerankNode", {}, {"results": results, "query": "Cat a dog"})["reranked"]
    assert [r.get("id") for r in out] == ["a", "b", None, None]
    assert out[0]["score"] == pytest.approx(0.7) and out[0]["keyword_score"] == 0.0
    assert out[1]["score"] == pytest.approx(0.65) and out[1]["keyword_score"] == 1.0
    assert out[1]["original_score"] == 0.5
    # 'cat' matches 1 of the 2 terms; its integer score counts as 0.0.
    assert out[2] == {"content": "cat", "score": pytest.approx(0.15), "original_score": 0.0, "keyword_score": 0.5}
    assert out[3] == {"score": 0.0, "original_score": 0.0, "keyword_score": 0.0}


def test_rerank_keeps_ties_in_order_beyond_twenty():
    results = [{"content": "x", "score": 0.5, "n": i} for i in range(30)] + [{"content": "x", "score": 0.9, "n": 99}]
    out = run("RerankNode", {}, {"results": results, "query": "q"})["reranked"]
    assert [r["n"] for r in out] == [99] + list(range(30))


@pytest.mark.parametrize("inputs, missing", [({"query": "q"}, "results"), ({"results": [], "query": 3}, "query"),
                                             ({"results": {}, "query": 3}, "results")])
def test_rerank_missing_inputs(inputs, missing):
    with pytest.raises(RuntimeError, match=f"missing required input: {missing}"):
        run("RerankNode", {}, inputs)


# --- ContextAssemblerNode and RAGPipelineNode --------------------------------

@pytest.mark.parametrize("config, inputs, context, count", [
    ({}, {"chunks": ["alpha", "beta"]}, "alpha" + SEP + "beta", 2),
    ({}, {"chunks": ["alpha", {"content": "beta", "score": 0.1}], "query": "q"},
     "Query: q" + SEP + "alpha" + SEP + "beta", 2),
    ({"max_tokens": 1}, {"chunks": ["aaaa", "bbbb", {"no": "content"}]}, "aaaa", 1),
    ({"max_tokens": -1, "separator": ""}, {"chunks": ["a" * 40] * 3}, "a" * 120, 3),
    ({"separator": "|"}, {"chunks": [], "query": ""}, "Query: |", 0),
])
def test_context_assembly(config, inputs, context, count):
    out = run("ContextAssemblerNode", config, inputs)
    assert out == {"context": context, "chunk_count": count, "estimated_tokens": len(context.encode()) // 4}


def test_context_assembly_refuses_a_reached_malformed_chunk():
    with pytest.raises(RuntimeError, match="chunk is neither a string nor an object with 'content' field"):
        run("ContextAssemblerNode", {}, {"chunks": ["a", {"content": 3}]})


def test_pipeline_searches_and_assembles():
    name = fresh()
    store(name, ["alpha", "beta", "gamma"], [[1.0, 0.0], [1.0, 0.1], [-1.0, 0.0]], {"doc": 1})
    out = run("RAGPipelineNode", {"collection": name}, {"query": "q", "query_embedding": [1.0, 0.0]})
    assert out["context"] == "Query: q" + SEP + "alpha" + SEP + "beta" + SEP + "gamma"
    assert out["source_count"] == 3
    assert [s["id"] for s in out["sources"]] == [f"{name}_0", f"{name}_1", f"{name}_2"]
    assert out["sources"][0] == {"id": f"{name}_0", "content": "alpha", "score": 1.0, "metadata": {"doc": 1}}
    one = run("RAGPipelineNode", {"collection": name, "max_context_tokens": 1},
              {"query": "q", "query_embedding": [1.0, 0.0]})
    assert (one["context"], one["source_count"]) == ("Query: q" + SEP + "alpha", 1)
    top = run("RAGPipelineNode", {"collection": name, "top_k": 1, "max_context_tokens": -1},
              {"query": "q", "query_embedding": [1.0, 0.0]})
    assert top["source_count"] == 1


def test_pipeline_on_an_unwritten_collection_and_its_input_checks():
    out = run("RAGPipelineNode", {"collection": fresh("never")}, {"query": "q", "query_embedding": [1.0]})
    assert out == {"context": "Query: q" + SEP, "sources": [], "source_count": 0}
    with pytest.raises(RuntimeError, match="missing required input: query$"):
        run("RAGPipelineNode", {}, {"query_embedding": [1]})
    with pytest.raises(RuntimeError, match=r"query_embedding\[0\] is not a float"):
        run("RAGPipelineNode", {"collection": fresh("never")}, {"query": "q", "query_embedding": [1]})
