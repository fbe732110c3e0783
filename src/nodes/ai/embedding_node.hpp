// EmbeddingNode: turns one text, or a batch of texts, into vectors with one
// request to the embeddings endpoint of the provider the model name selects
// (Google through models/<model>:embedContent with the key in the query, the
// others through /embeddings with a bearer token). No retry, no splitting of
// batches, no normalisation of the vectors.
//
// Configuration (read once): `ungoverned`, `timeout_ms` (an integer, default
// 60000; negative fails construction; any other kind is ignored).
//
// Thread safety: one node serves concurrent executions; it holds only its
// settings, and its requests go through the shared client of the runtime.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "core/node/node.hpp"
#include "core/node/node_error.hpp"
#include "core/value/value.hpp"
#include "nodes/ai/ai_frame.hpp"
#include "nodes/ai/chat_wire.hpp"

namespace quorvel::nodes::ai {

inline constexpr std::int64_t kDefaultEmbeddingTimeoutMs = 60000;

// A JSON string value (in the engine's JSON-document form) holding `text`.
core::Value value_from_str(std::string_view text);
// A JSON array of string values, in order; empty for no texts.
core::Value strings_to_json_array(const std::vector<std::string>& texts);

// The texts to embed: the string elements of `texts` when it has at least
// one (empty strings kept), else a non-empty string `text`; else
// MissingInput "text or texts".
Result<std::vector<std::string>, core::NodeError> embedding_batch(const core::ValueMap& inputs);

// The request: {"model", "input"} where "input" is the one text as a string
// or the batch as an array. Google: <base>/models/<model>:embedContent?key=
// <key>, both percent-encoded, no header; the others: <base>/embeddings with
// "authorization: Bearer <key>".
ChatHttpRequest embedding_request(AiProvider provider, std::string_view model, const std::vector<std::string>& batch,
                                  std::string_view api_key);

// A successful reply, read: one array of floats per element of "data", in
// the order of "data" (numbers taken as floats, other elements skipped), and
// the usage of the top-level "usage".
struct EmbeddingReply {
  core::Array vectors;
  Usage usage;
};
// Errors (ExecutionFailed): "embedding response missing 'data' array: " and
// the reply as one-line JSON; "embedding response item missing 'embedding'
// array".
Result<EmbeddingReply, core::NodeError> read_embedding_reply(const core::Value& body);

// The outputs of a reply: dimensions, embedding (only with a vector),
// embeddings, model, usage.
core::ValueMap embedding_outputs(EmbeddingReply reply, const std::string& model);

std::unique_ptr<core::NodeFactory> make_embedding_node_factory();

}  // namespace quorvel::nodes::ai
