// EmbeddingStoreNode, VectorSearchNode and RAGPipelineNode: the retrieval
// nodes that write or search the process-wide RAGVectorStore.
#include <utility>

#include "core/nodes/node_support.hpp"
#include "nodes/rag/config_reads.hpp"
#include "nodes/rag/rag_nodes.hpp"
#include "nodes/rag/vector_store.hpp"
#include "nodes/support/library_factory.hpp"
#include "nodes/support/param_rows.hpp"

namespace quorvel::nodes::rag {

namespace {

using core::Array;
using core::NodeError;
using core::ParamType;
using core::Value;
using core::ValueMap;
using Kind = ParamType::Kind;

// Turns a pointer to a concrete node into a pointer to const core::Node at the call, so that the
// return statement of a factory lambda has only the step to NodeResult left to make.
std::shared_ptr<const core::Node> share(std::shared_ptr<const core::Node> node) { return node; }

std::string index_text(std::size_t i) { return std::to_string(i); }

// The query vector of a search node: every element a Float.
Result<std::vector<double>, NodeError> read_query_embedding(const ValueMap& inputs) {
  const Value* v = inputs.get("query_embedding");
  // A value that is present but not an array is reported as missing too. An empty array passes and
  // reaches the store as an empty vector.
  if (v == nullptr || v->as_array() == nullptr) return Err(NodeError::missing_input("query_embedding"));
  const Array& elements = *v->as_array();
  std::vector<double> query;
  query.reserve(elements.size());
  for (std::size_t i = 0; i < elements.size(); ++i) {
    const double* d = elements[i].as_float();
    // One element of another kind refuses the whole vector, with its zero-based position in the
    // message: a String in second place gives "query_embedding[1] is not a float".
    if (d == nullptr) return Err(NodeError::execution_failed("query_embedding[" + index_text(i) + "] is not a float"));
    query.push_back(*d);
  }
  return query;
}

// Takes the hit by value so that content and metadata can be moved into the object. Callers must
// have finished with the hit before they hand it over.
ValueMap hit_object(ScoredEntry hit) {
  ValueMap m;
  m.insert("id", Value(std::string_view(hit.id)));
  m.insert("content", Value(std::move(hit.content)));
  m.insert("score", Value(hit.score));
  m.insert("metadata", Value(std::move(hit.metadata)));
  return m;
}

// --- EmbeddingStoreNode ------------------------------------------------------

std::vector<ParamRow> store_inputs() {
  return {{"chunks", ParamType::array(Kind::String), "Text chunks to store", true},
          {"embeddings", ParamType::array(ParamType::array(Kind::Float)), "Embedding vectors per chunk", true},
          {"metadata", Kind::Object, "Metadata to attach to entries"}};
}
std::vector<ParamRow> store_outputs() {
  return {{"stored_count", Kind::Integer, "Number of entries stored"},
          {"collection", Kind::String, "Name of the collection stored into"}};
}

// Reads `chunks` and `embeddings` as parallel arrays, where element i of one belongs to element i
// of the other, and writes one store entry per pair. The node itself never changes; what it writes
// goes to the store shared by the whole process.
class EmbeddingStoreNode final : public core::nodes::SyncParamListNode {
 public:
  explicit EmbeddingStoreNode(std::string collection)
      : core::nodes::SyncParamListNode(instance_params(store_inputs()), instance_params(store_outputs())),
        collection_(std::move(collection)) {}

  std::string_view type_name() const override { return "EmbeddingStoreNode"; }

  Result<ValueMap, NodeError> execute_now(ValueMap inputs, const core::ExecutionContext&) const override {
    const Value* chunks_v = inputs.get("chunks");
    if (chunks_v == nullptr || chunks_v->as_array() == nullptr) return Err(NodeError::missing_input("chunks"));
    const Value* embeddings_v = inputs.get("embeddings");
    if (embeddings_v == nullptr || embeddings_v->as_array() == nullptr) {
      return Err(NodeError::missing_input("embeddings"));
    }
    // Copied once here and then once into each entry, so every chunk of an execution carries the
    // same metadata. A missing or non-object value gives an empty object, not an error.
    const ValueMap metadata = object_or_empty(inputs.get("metadata"));
    const Array& chunks = *chunks_v->as_array();
    const Array& embeddings = *embeddings_v->as_array();
    // Must come before the loop, which indexes `embeddings` with the positions of `chunks`. Three
    // chunks with two embeddings end here, before the store is touched.
    if (chunks.size() != embeddings.size()) {
      return Err(NodeError::execution_failed("chunks length (" + index_text(chunks.size()) +
                                             ") does not match embeddings length (" + index_text(embeddings.size()) +
                                             ")"));
    }
    RAGVectorStore& store = RAGVectorStore::global();
    // Each pair is checked and stored before the next one is looked at, so an error at index 2 is
    // returned after entries 0 and 1 have gone to the store.
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      const core::SharedText* content = chunks[i].as_string();
      if (content == nullptr) return Err(NodeError::execution_failed("chunk at index " + index_text(i) + " is not a string"));
      const Array* elements = embeddings[i].as_array();
      if (elements == nullptr) {
        return Err(NodeError::execution_failed("embedding at index " + index_text(i) + " is not an array"));
      }
      VectorEntry entry;
      entry.embedding.reserve(elements->size());
      for (std::size_t j = 0; j < elements->size(); ++j) {
        const double* d = (*elements)[j].as_float();
        if (d == nullptr) {
          return Err(NodeError::execution_failed("embedding[" + index_text(i) + "][" + index_text(j) +
                                                 "] is not a float"));
        }
        entry.embedding.push_back(*d);
      }
      // The id depends on the collection and the position alone: collection "docs" with two chunks
      // gives "docs_0" and "docs_1", and the next execution on "docs" starts again from "docs_0".
      entry.id = collection_ + "_" + index_text(i);
      entry.content = *content;
      entry.metadata = metadata;
      store.upsert(collection_, std::move(entry));
    }
    ValueMap out;
    // The loop returns on the first bad pair, so on reaching this line the chunk count is the
    // number of entries stored; empty arrays give 0.
    out.insert("stored_count", Value(static_cast<std::int64_t>(chunks.size())));
    out.insert("collection", Value(std::string_view(collection_)));
    return out;
  }

 private:
  std::string collection_;
};

// --- VectorSearchNode --------------------------------------------------------

std::vector<ParamRow> search_inputs() {
  return {{"query_embedding", ParamType::array(Kind::Float), "Query embedding vector", true}};
}
std::vector<ParamRow> search_outputs() {
  return {{"results", ParamType::array(Kind::Object), "Matching entries with id, content, score, metadata"}};
}

// Hands the query vector to the shared store and returns the hits in the order the store gives
// them, without scoring or filtering of its own.
class VectorSearchNode final : public core::nodes::SyncParamListNode {
 public:
  VectorSearchNode(std::string collection, std::uint64_t top_k)
      : core::nodes::SyncParamListNode(instance_params(search_inputs()), instance_params(search_outputs())),
        collection_(std::move(collection)),
        top_k_(top_k) {}

  std::string_view type_name() const override { return "VectorSearchNode"; }

  Result<ValueMap, NodeError> execute_now(ValueMap inputs, const core::ExecutionContext&) const override {
    auto query = read_query_embedding(inputs);
    if (!query) return Err(std::move(query).error());
    std::vector<ScoredEntry> hits = RAGVectorStore::global().search(collection_, *query, top_k_);
    std::vector<Value> results;
    // Sized by the hits found, not by `top_k_`: a configured -1 arrives as 18446744073709551615
    // and must never size an allocation.
    results.reserve(hits.size());
    for (ScoredEntry& hit : hits) results.emplace_back(hit_object(std::move(hit)));
    ValueMap out;
    out.insert("results", Value(Array(std::move(results))));
    return out;
  }

 private:
  std::string collection_;
  std::uint64_t top_k_;
};

// --- RAGPipelineNode ---------------------------------------------------------

std::vector<ParamRow> pipeline_inputs() {
  return {{"query", Kind::String, "User query", true},
          {"query_embedding", ParamType::array(Kind::Float), "Query embedding vector", true}};
}
std::vector<ParamRow> pipeline_outputs() {
  return {{"context", Kind::String, "Assembled context for LLM prompt"},
          {"sources", ParamType::array(Kind::Object), "Source entries with content and score"},
          {"source_count", Kind::Integer, "Number of sources used"}};
}

// Search and context assembly in one node, with no reranking between them. The `sources` output
// lists exactly the hits whose text went into `context`, in the same order.
class RAGPipelineNode final : public core::nodes::SyncParamListNode {
 public:
  RAGPipelineNode(std::string collection, std::uint64_t top_k, std::uint64_t max_context_tokens)
      : core::nodes::SyncParamListNode(instance_params(pipeline_inputs()), instance_params(pipeline_outputs())),
        collection_(std::move(collection)),
        top_k_(top_k),
        max_context_tokens_(max_context_tokens) {}

  std::string_view type_name() const override { return "RAGPipelineNode"; }

  Result<ValueMap, NodeError> execute_now(ValueMap inputs, const core::ExecutionContext&) const override {
    const core::SharedText* query = string_input(inputs, "query");
    // The query is checked before the embedding, so when both are missing the error names `query`.
    if (query == nullptr) return Err(NodeError::missing_input("query"));
    auto embedding = read_query_embedding(inputs);
    if (!embedding) return Err(std::move(embedding).error());
    std::vector<ScoredEntry> hits = RAGVectorStore::global().search(collection_, *embedding, top_k_);
    std::string context = "Query: ";
    context += query->view();
    // The header ends with a separator of its own, so the first hit follows without another one.
    // With no hits the context is this header alone and `source_count` is 0.
    context += kDefaultSeparator;
    std::vector<Value> sources;
    for (ScoredEntry& hit : hits) {
      // The first hit skips the budget check, so a context with any hit holds at least one, even
      // over the limit. Later hits are measured with their separator: for the query "hi" the
      // header is 16 bytes, a first hit of 40 makes 56, and a second of 40 would make 56 + 7 + 40
      // = 103, estimated as 25 tokens. It is kept with a limit of 25 and refused with 24.
      if (!sources.empty()) {
        const std::size_t candidate = context.size() + kDefaultSeparator.size() + hit.content.size();
        // Stops at the first hit that does not fit; a shorter one further down is not tried, so
        // the sources stay an unbroken head of the search order.
        if (static_cast<std::uint64_t>(estimate_tokens(candidate)) > max_context_tokens_) break;
        context += kDefaultSeparator;
      }
      // The text must be appended before the next line, which moves the content out of the hit.
      context += hit.content.view();
      sources.emplace_back(hit_object(std::move(hit)));
    }
    ValueMap out;
    // Read the size before `sources` is moved into the output on the next line.
    out.insert("source_count", Value(static_cast<std::int64_t>(sources.size())));
    out.insert("sources", Value(Array(std::move(sources))));
    out.insert("context", Value(std::string_view(context)));
    return out;
  }

 private:
  std::string collection_;
  std::uint64_t top_k_;
  std::uint64_t max_context_tokens_;
};

}  // namespace

// The descriptor and the instances are built from the same row functions, so a parameter changed
// there changes in both.
std::unique_ptr<core::NodeFactory> make_embedding_store_factory() {
  return make_library_factory(
      library_metadata("EmbeddingStoreNode", kCategory, "Store text chunks with embeddings in the vector store",
                       metadata_params(store_inputs()), metadata_params(store_outputs()),
                       {"rag", "embedding", "vector", "store"}),
      [](ValueMap config) -> core::NodeResult {
        return share(std::make_shared<EmbeddingStoreNode>(string_config(config, "collection", "default")));
      });
}

std::unique_ptr<core::NodeFactory> make_vector_search_factory() {
  return make_library_factory(
      library_metadata("VectorSearchNode", kCategory, "Search the vector store by embedding similarity",
                       metadata_params(search_inputs()), metadata_params(search_outputs()),
                       {"rag", "vector", "search", "similarity"}),
      [](ValueMap config) -> core::NodeResult {
        // The collection falls back to the same "default" as in the embedding store and pipeline
        // factories, so nodes left unconfigured meet in one collection. Change the three together.
        return share(std::make_shared<VectorSearchNode>(string_config(config, "collection", "default"),
                                                        count_config(config, "top_k", 5)));
      });
}

std::unique_ptr<core::NodeFactory> make_rag_pipeline_factory() {
  return make_library_factory(
      library_metadata("RAGPipelineNode", kCategory, "Complete RAG pipeline: search + assemble context",
                       metadata_params(pipeline_inputs()), metadata_params(pipeline_outputs()),
                       {"rag", "pipeline", "retrieval", "context"}),
      [](ValueMap config) -> core::NodeResult {
        // By the estimate of four bytes a token, the default of 4000 lets later hits in while the
        // context stays at or below 16003 bytes.
        return share(std::make_shared<RAGPipelineNode>(string_config(config, "collection", "default"),
                                                       count_config(config, "top_k", 5),
                                                       count_config(config, "max_context_tokens", 4000)));
      });
}

}  // namespace quorvel::nodes::rag
