// DocumentLoaderNode, TextSplitterNode, RerankNode and ContextAssemblerNode:
// the retrieval nodes that work on their inputs alone.
#include <utility>

#include "common/white_space.hpp"
#include "core/nodes/node_support.hpp"
#include "nodes/rag/config_reads.hpp"
#include "nodes/rag/rag_nodes.hpp"
#include "nodes/rag/text_chunks.hpp"
#include "nodes/support/library_factory.hpp"
#include "nodes/support/param_rows.hpp"
#include "nodes/support/sort_orders.hpp"
#include "nodes/support/text_support.hpp"
#include "nodes/support/value_conversions.hpp"

namespace quorvel::nodes::rag {

namespace {

using core::Array;
using core::NodeError;
using core::ParamType;
using core::Value;
using core::ValueMap;
using Kind = ParamType::Kind;

// Does the conversion to a pointer to const core::Node at the call, so that returning a concrete
// node needs only the further step to NodeResult.
std::shared_ptr<const core::Node> share(std::shared_ptr<const core::Node> node) { return node; }

// --- DocumentLoaderNode ------------------------------------------------------

std::vector<ParamRow> loader_inputs() {
  return {{"content", Kind::String, "Raw text content to load", true},
          {"metadata", Kind::Object, "Additional metadata to attach"}};
}
std::vector<ParamRow> loader_outputs() {
  return {{"document", Kind::Object, "Structured document with content, metadata, char_count, word_count"}};
}

// Wraps one text in an object with its counts; the text itself goes through unchanged.
class DocumentLoaderNode final : public core::nodes::SyncParamListNode {
 public:
  explicit DocumentLoaderNode(std::string source_type)
      : core::nodes::SyncParamListNode(instance_params(loader_inputs()), instance_params(loader_outputs())),
        source_type_(std::move(source_type)) {}

  std::string_view type_name() const override { return "DocumentLoaderNode"; }

  Result<ValueMap, NodeError> execute_now(ValueMap inputs, const core::ExecutionContext&) const override {
    const core::SharedText* content = string_input(inputs, "content");
    if (content == nullptr) return Err(NodeError::missing_input("content"));
    ValueMap document;
    document.insert("content", Value(*content));
    // Metadata of another kind than Object becomes an empty object, so the field is present in
    // every document.
    document.insert("metadata", Value(object_or_empty(inputs.get("metadata"))));
    // This is the size in bytes, taken without decoding, so one "é" in UTF-8 counts as 2.
    document.insert("char_count", Value(static_cast<std::int64_t>(content->size())));
    document.insert("word_count", Value(word_count(content->view())));
    document.insert("source_type", Value(source_type_));
    ValueMap out;
    out.insert("document", Value(std::move(document)));
    return out;
  }

 private:
  std::string source_type_;
};

// --- TextSplitterNode --------------------------------------------------------

std::vector<ParamRow> splitter_inputs() { return {{"text", Kind::String, "Text to split into chunks", true}}; }
std::vector<ParamRow> splitter_outputs() {
  return {{"chunks", ParamType::array(Kind::String), "The resulting text chunks"},
          {"count", Kind::Integer, "Number of chunks produced"}};
}

// The strategy decides what `chunk_size` measures: characters per window for FixedSize, bytes per
// merged chunk for the other two. Only FixedSize uses the overlap.
enum class Strategy { FixedSize, Sentence, Paragraph };

// Its settings come checked from create_splitter. Building the node another way must keep
// `chunk_size` above 0 and `overlap` below it, or fixed-size splitting returns no chunks.
class TextSplitterNode final : public core::nodes::SyncParamListNode {
 public:
  TextSplitterNode(Strategy strategy, std::uint64_t chunk_size, std::uint64_t overlap)
      : core::nodes::SyncParamListNode(instance_params(splitter_inputs()), instance_params(splitter_outputs())),
        strategy_(strategy),
        chunk_size_(chunk_size),
        overlap_(overlap) {}

  std::string_view type_name() const override { return "TextSplitterNode"; }

  Result<ValueMap, NodeError> execute_now(ValueMap inputs, const core::ExecutionContext&) const override {
    const core::SharedText* text = string_input(inputs, "text");
    if (text == nullptr) return Err(NodeError::missing_input("text"));
    std::vector<std::string> pieces;
    switch (strategy_) {
      case Strategy::FixedSize:
        pieces = split_fixed_size(text->view(), chunk_size_, overlap_);
        break;
      case Strategy::Sentence:
        // Two stages: cut at the sentence ends, then pack whole sentences up to the limit. A
        // sentence longer than `chunk_size` stays whole, so a chunk can exceed it here.
        pieces = merge_segments(split_sentences(text->view()), chunk_size_);
        break;
      case Strategy::Paragraph:
        pieces = merge_segments(split_paragraphs(text->view()), chunk_size_);
        break;
    }
    ValueMap out;
    out.insert("count", Value(static_cast<std::int64_t>(pieces.size())));
    out.insert("chunks", Value(string_array(pieces)));
    return out;
  }

 private:
  Strategy strategy_;
  std::uint64_t chunk_size_;
  std::uint64_t overlap_;
};

// Turns the configuration into a node, or into an error when the node is created, so no execution
// meets a bad setting. A `strategy` that is not a String counts as absent and means "fixed_size";
// a String must match one of the three names exactly.
core::NodeResult create_splitter(const ValueMap& config) {
  const std::string strategy_name = string_config(config, "strategy", "fixed_size");
  Strategy strategy;
  if (strategy_name == "fixed_size") {
    strategy = Strategy::FixedSize;
  } else if (strategy_name == "sentence") {
    strategy = Strategy::Sentence;
  } else if (strategy_name == "paragraph") {
    strategy = Strategy::Paragraph;
  } else {
    return Err(NodeError::execution_failed("unknown strategy '" + strategy_name +
                                           "': expected 'fixed_size', 'sentence', or 'paragraph'"));
  }
  const std::uint64_t chunk_size = count_config(config, "chunk_size", 500);
  const std::uint64_t overlap = count_config(config, "overlap", 50);
  // Tested before the overlap because with a size of 0 any overlap would fail the next check, and
  // the message would then blame the wrong setting.
  if (chunk_size == 0) return Err(NodeError::execution_failed("chunk_size must be greater than 0"));
  // Holds for every strategy, including those that ignore the overlap. A `chunk_size` of 40 with
  // no `overlap` given is refused, because the default of 50 is not below it; such a configuration
  // has to set `overlap` as well.
  if (overlap >= chunk_size) {
    return Err(NodeError::execution_failed("overlap (" + std::to_string(overlap) + ") must be less than chunk_size (" +
                                           std::to_string(chunk_size) + ")"));
  }
  return share(std::make_shared<TextSplitterNode>(strategy, chunk_size, overlap));
}

// --- RerankNode --------------------------------------------------------------

std::vector<ParamRow> rerank_inputs() {
  return {{"results", ParamType::array(Kind::Object), "Search results with content and score fields", true},
          {"query", Kind::String, "Query string for keyword matching", true}};
}
std::vector<ParamRow> rerank_outputs() {
  return {{"reranked", ParamType::array(Kind::Object), "Results with updated scores, sorted by relevance"}};
}

// Has no settings. It checks the kinds of its two inputs and leaves the scoring and sorting to
// rerank().
class RerankNode final : public core::nodes::SyncParamListNode {
 public:
  RerankNode() : core::nodes::SyncParamListNode(instance_params(rerank_inputs()), instance_params(rerank_outputs())) {}

  std::string_view type_name() const override { return "RerankNode"; }

  Result<ValueMap, NodeError> execute_now(ValueMap inputs, const core::ExecutionContext&) const override {
    const Value* results = inputs.get("results");
    if (results == nullptr || results->as_array() == nullptr) return Err(NodeError::missing_input("results"));
    const core::SharedText* query = string_input(inputs, "query");
    if (query == nullptr) return Err(NodeError::missing_input("query"));
    ValueMap out;
    out.insert("reranked", Value(rerank(*results->as_array(), query->view())));
    return out;
  }
};

// --- ContextAssemblerNode ----------------------------------------------------

std::vector<ParamRow> assembler_inputs() {
  return {{"chunks", ParamType::array(Kind::Any), "Chunks to assemble (strings or objects with 'content' field)", true},
          {"query", Kind::String, "Original query to prepend as context header"}};
}
std::vector<ParamRow> assembler_outputs() {
  return {{"context", Kind::String, "Assembled context string"},
          {"chunk_count", Kind::Integer, "Number of chunks included"},
          {"estimated_tokens", Kind::Integer, "Estimated token count (chars / 4)"}};
}

// Joins the given chunks into one text under a token budget. The work is done by assemble_context;
// this node adds the input checks and the token estimate.
class ContextAssemblerNode final : public core::nodes::SyncParamListNode {
 public:
  ContextAssemblerNode(std::string separator, std::uint64_t max_tokens)
      : core::nodes::SyncParamListNode(instance_params(assembler_inputs()), instance_params(assembler_outputs())),
        separator_(std::move(separator)),
        max_tokens_(max_tokens) {}

  std::string_view type_name() const override { return "ContextAssemblerNode"; }

  Result<ValueMap, NodeError> execute_now(ValueMap inputs, const core::ExecutionContext&) const override {
    const Value* chunks = inputs.get("chunks");
    if (chunks == nullptr || chunks->as_array() == nullptr) return Err(NodeError::missing_input("chunks"));
    // The query is optional: when it is absent or not a String the context gets no header, while
    // an empty String still gives "Query: " and the separator. The view points into `inputs`,
    // which lives until this method returns.
    std::optional<std::string_view> query;
    if (const core::SharedText* q = string_input(inputs, "query")) query = q->view();
    auto assembled = assemble_context(*chunks->as_array(), query, separator_, max_tokens_);
    if (!assembled) return Err(std::move(assembled).error());
    ValueMap out;
    // Estimated over the whole context, header and separators included. The value can exceed
    // `max_tokens_`, since the first chunk is taken whatever its size.
    out.insert("estimated_tokens", Value(estimate_tokens(assembled->context.size())));
    out.insert("chunk_count", Value(assembled->chunk_count));
    out.insert("context", Value(std::string_view(assembled->context)));
    return out;
  }

 private:
  std::string separator_;
  std::uint64_t max_tokens_;
};

}  // namespace

std::vector<std::string> query_terms(std::string_view query) {
  std::vector<std::string> terms;
  for (std::string_view word : common::split_white_space(query)) {
    std::string lower = unicode_lower(word);
    // The length is in bytes after lower-casing, so "a" is dropped while a single "é", two bytes
    // in UTF-8, is kept. "What is a RAG" gives "what", "is" and "rag".
    if (lower.size() > 1) terms.push_back(std::move(lower));
  }
  return terms;
}

// Compares lower case with lower case, so `terms` must already be lowered, as query_terms leaves
// them.
double keyword_score(const std::vector<std::string>& terms, std::string_view content) {
  if (terms.empty()) return 0.0;
  const std::string lower = unicode_lower(content);
  std::size_t found = 0;
  // Terms match inside words too, so "art" is found in "start". Repeated terms count each time:
  // for "rag", "rag", "store" against a text with only "rag" the score is 2/3.
  for (const std::string& term : terms) found += lower.find(term) != std::string::npos ? 1 : 0;
  return static_cast<double>(found) / static_cast<double>(terms.size());
}

Array rerank(const Array& results, std::string_view query) {
  const std::vector<std::string> terms = query_terms(query);
  std::vector<Value> items;
  items.reserve(results.size());
  for (const Value& element : results) {
    ValueMap object;
    std::string_view content;
    double incoming = 0.0;
    // An element that is no object, or an empty one, is not dropped: it comes out as an object
    // with only the three score fields, all 0.0.
    if (const ValueMap* m = element.as_object(); m != nullptr && !m->empty()) {
      // The copy must come before the inserts below. It replaces the whole object, so made later
      // it would wipe out the new scores.
      object = *m;
      if (const Value* c = m->get("content"); c != nullptr && c->as_string() != nullptr) content = c->as_string()->view();
      // A score that is missing or not a Float counts as 0.0, which leaves only the keyword share.
      if (const Value* s = m->get("score"); s != nullptr && s->as_float() != nullptr) incoming = *s->as_float();
    }
    const double keywords = keyword_score(terms, content);
    const double weighted_incoming = incoming * 0.7;
    const double weighted_keywords = keywords * 0.3;
    object.insert("score", Value(weighted_incoming + weighted_keywords));
    object.insert("original_score", Value(incoming));
    object.insert("keyword_score", Value(keywords));
    items.emplace_back(std::move(object));
  }
  std::vector<Value> scratch;
  // The sort is stable, so elements with equal scores keep the order in which they came.
  stable_sort_results(items, scratch);
  return Array(std::move(items));
}

// Takes chunks in order until one would pass the budget. A malformed chunk met before that point
// fails the whole call, and chunks after it are not looked at.
Result<Assembly, NodeError> assemble_context(const Array& chunks, std::optional<std::string_view> query,
                                             std::string_view separator, std::uint64_t max_tokens) {
  Assembly out;
  // The header counts against the budget of the second and later chunks. It ends with the
  // separator, so the first chunk needs none.
  if (query) {
    out.context = "Query: ";
    out.context += *query;
    out.context += separator;
  }
  for (const Value& element : chunks) {
    std::string_view text;
    if (const core::SharedText* s = element.as_string()) {
      text = s->view();
    } else if (const ValueMap* m = element.as_object();
               m != nullptr && m->get("content") != nullptr && m->get("content")->as_string() != nullptr) {
      text = m->get("content")->as_string()->view();
    } else {
      return Err(NodeError::execution_failed("chunk is neither a string nor an object with 'content' field"));
    }
    // The second condition matters without a query when the chunks so far were empty: "" and then
    // "a" give "a" with a count of 2, not a context that opens with a separator.
    const bool joined = out.chunk_count > 0 && !out.context.empty();
    const std::size_t candidate = out.context.size() + (joined ? separator.size() : 0) + text.size();
    // The first chunk goes in whatever its size. With no query, a separator of 7 bytes and chunks
    // of 40, the context grows to 40 and then 87 bytes (21 tokens). A third chunk would make 134
    // (33 tokens), so a limit of 30 stops after two.
    if (out.chunk_count > 0 && static_cast<std::uint64_t>(estimate_tokens(candidate)) > max_tokens) break;
    if (joined) out.context += separator;
    out.context += text;
    ++out.chunk_count;
  }
  return out;
}

std::unique_ptr<core::NodeFactory> make_document_loader_factory() {
  return make_library_factory(
      library_metadata("DocumentLoaderNode", kCategory, "Load text content into a structured document",
                       metadata_params(loader_inputs()), metadata_params(loader_outputs()),
                       {"rag", "document", "loader"}),
      [](ValueMap config) -> core::NodeResult {
        // Only a String can be refused below; a `source_type` of another kind falls back to
        // "string" and passes.
        std::string source_type = string_config(config, "source_type", "string");
        if (source_type != "string") {
          return Err(NodeError::execution_failed("unsupported source_type '" + source_type +
                                                 "': only 'string' is currently supported"));
        }
        return share(std::make_shared<DocumentLoaderNode>(std::move(source_type)));
      });
}

std::unique_ptr<core::NodeFactory> make_text_splitter_factory() {
  return make_library_factory(
      library_metadata("TextSplitterNode", kCategory, "Split text into chunks for RAG pipelines",
                       metadata_params(splitter_inputs()), metadata_params(splitter_outputs()),
                       {"rag", "text", "chunking", "splitter"}),
      [](ValueMap config) { return create_splitter(config); });
}

// The configuration is ignored, so creating this node cannot fail on a setting.
std::unique_ptr<core::NodeFactory> make_rerank_factory() {
  return make_library_factory(
      library_metadata("RerankNode", kCategory, "Rerank search results using keyword relevance",
                       metadata_params(rerank_inputs()), metadata_params(rerank_outputs()),
                       {"rag", "rerank", "relevance"}),
      [](ValueMap) -> core::NodeResult { return share(std::make_shared<RerankNode>()); });
}

std::unique_ptr<core::NodeFactory> make_context_assembler_factory() {
  return make_library_factory(
      library_metadata("ContextAssemblerNode", kCategory, "Assemble retrieved chunks into LLM context",
                       metadata_params(assembler_inputs()), metadata_params(assembler_outputs()),
                       {"rag", "context", "assembler", "prompt"}),
      [](ValueMap config) -> core::NodeResult {
        // The default separator applies only when no String is configured. An explicit empty one
        // is kept and joins the chunks directly.
        return share(std::make_shared<ContextAssemblerNode>(
            string_config(config, "separator", kDefaultSeparator), count_config(config, "max_tokens", 4000)));
      });
}

// The sequence is the library's fixed order, not the flow of data through the nodes: the splitter
// comes first and the loader fourth. Three of the factories are defined beside the store nodes.
void register_rag_nodes(core::NodeRegistry& registry) {
  register_step(registry, make_text_splitter_factory());
  register_step(registry, make_embedding_store_factory());
  register_step(registry, make_vector_search_factory());
  register_step(registry, make_document_loader_factory());
  register_step(registry, make_context_assembler_factory());
  register_step(registry, make_rerank_factory());
  register_step(registry, make_rag_pipeline_factory());
}

}  // namespace quorvel::nodes::rag
