// The retrieval nodes: DocumentLoaderNode, TextSplitterNode,
// EmbeddingStoreNode, VectorSearchNode, RerankNode, ContextAssemblerNode and
// RAGPipelineNode (category "rag"). None calls a model provider or asks the
// governance posture; the store nodes share RAGVectorStore::global().
//
// Configured counts are read as the configuration gives them: a negative
// integer becomes a huge unsigned count (a `chunk_size` or `top_k` without
// limit, a token budget that never stops, an `overlap` refused by the
// overlap check) and none of them is ever used to size an allocation.
//
// Thread safety: every node holds only its settings, fixed at creation, so
// one node serves concurrent executions; none of them waits.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "core/node/node.hpp"
#include "core/node/node_error.hpp"
#include "core/node/node_registry.hpp"
#include "core/value/value.hpp"

namespace quorvel::nodes::rag {

inline constexpr std::string_view kCategory = "rag";
inline constexpr std::string_view kDefaultSeparator = "\n\n---\n\n";

// The seven types, in the library's order: TextSplitterNode,
// EmbeddingStoreNode, VectorSearchNode, DocumentLoaderNode,
// ContextAssemblerNode, RerankNode, RAGPipelineNode.
void register_rag_nodes(core::NodeRegistry& registry);

std::unique_ptr<core::NodeFactory> make_document_loader_factory();
std::unique_ptr<core::NodeFactory> make_text_splitter_factory();
std::unique_ptr<core::NodeFactory> make_embedding_store_factory();
std::unique_ptr<core::NodeFactory> make_vector_search_factory();
std::unique_ptr<core::NodeFactory> make_rerank_factory();
std::unique_ptr<core::NodeFactory> make_context_assembler_factory();
std::unique_ptr<core::NodeFactory> make_rag_pipeline_factory();

// The lower-cased words of `query` longer than one byte, in order, repeats
// kept.
std::vector<std::string> query_terms(std::string_view query);

// The share of `terms` found as substrings of the lower-cased `content`;
// 0.0 without terms.
double keyword_score(const std::vector<std::string>& terms, std::string_view content);

// Every element of `results` re-scored (0.7 of its incoming Float score
// plus 0.3 of its keyword score) and sorted stably by sort_by_score.
core::Array rerank(const core::Array& results, std::string_view query);

// The assembled context of ContextAssemblerNode.
struct Assembly {
  std::string context;
  std::int64_t chunk_count = 0;
};
Result<Assembly, core::NodeError> assemble_context(const core::Array& chunks, std::optional<std::string_view> query,
                                                   std::string_view separator, std::uint64_t max_tokens);

// Bytes over four, rounded down.
inline std::int64_t estimate_tokens(std::size_t bytes) noexcept { return static_cast<std::int64_t>(bytes / 4); }

}  // namespace quorvel::nodes::rag
