// DistillPass: one LLM pass that cuts documents into described clusters of
// byte spans. Per document, in input order: one distillation request and,
// when legible descriptions are required and the document gave a cluster,
// one legibility-judge request, before the next document's. Every span is
// checked against its document; identifiers derive from the source id:
// cluster "{source}::cluster::{k}", chunk "{source}::distilled::{k}::{j}".
//
//   DistillPass pass(LlmClient::mock({reply}), "distill-model");
//   auto outcome = co_await pass.run(docs, PassConfig{});
//
// Each request carries the model, the fixed system prompt, one user message
// and seed 42, nothing else; one request is in flight at a time. Every
// failure ends the whole pass (PassFailed, or DescriptionIllegible from the
// judge); nothing of a partial outcome is returned, no reply is repaired
// and no call is retried. The pass writes nothing durable and keeps no
// state between runs; run is const and may be called from several
// coroutines at once (the client is shared read-only).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/result.hpp"
#include "tamrix/llm/llm_client.hpp"
#include "tools/distill/chunk_materialise.hpp"
#include "tools/distill/distill_error.hpp"
#include "tools/distill/distill_records.hpp"

namespace quorvel::tools::distill {

// The system prompts, byte for byte (913 and 453 bytes).
extern const std::string_view kDistillSystemPrompt;
extern const std::string_view kLegibilitySystemPrompt;
inline constexpr std::int64_t kDistillSeed = 42;

// The fallback options are carried and never consulted: the pass makes no
// fallback-chunked record and reports fallback_chunked_clusters 0.
struct PassConfig {
  std::uint64_t fallback_chunk_tokens = 512;
  bool enable_fallback_chunker = true;
  bool require_legible_descriptions = false;
};

// "Source id: {}\nLocator: {}\n---\n{}".
std::string distill_user_message(const SourceDoc& doc);
// "Descriptions to judge (in order):\n" then "{i}. {description}\n" each.
std::string legibility_user_message(const std::vector<std::string_view>& descriptions);

class DistillPass {
 public:
  DistillPass(tamrix::llm::LlmClient client, std::string model);

  // The outcome of all documents, or the first failure: "distillation LLM
  // call failed: ...", "LLM response contained no JSON object",
  // "distillation response was not the expected JSON: ...", "cluster k of
  // source 's' has no backing chunk (§4 unbacked anchor)", a span message
  // of validate_source_span, "legibility-judge LLM call failed: ...",
  // "legibility-judge response was not the expected JSON: ...", "legibility
  // judge for source 's' returned n verdicts for m descriptions" (all
  // PassFailed), DescriptionIllegible. No document: no call.
  boost::asio::awaitable<Result<DistillOutcome, DistillError>> run(const std::vector<SourceDoc>& docs,
                                                                   const PassConfig& config) const;

  const tamrix::llm::LlmClient& client() const noexcept { return client_; }
  const std::string& model() const noexcept { return model_; }

 private:
  tamrix::llm::LlmRequest request(std::string_view system_prompt, std::string user_message) const;

  tamrix::llm::LlmClient client_;
  std::string model_;
};

}  // namespace quorvel::tools::distill
