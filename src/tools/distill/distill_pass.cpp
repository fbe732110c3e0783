/*
 * Sends source documents one by one to a language model and collects the clusters it finds into
 * one DistillOutcome. For each document, run parses the JSON reply, checks its byte spans and
 * appends chunks, descriptions and anchors; if the config asks for it, a second call then judges
 * that document's descriptions. The outcome is shared by all documents and only grows, so the
 * judge step starts from the index where the current document began. The first failure ends the
 * run and drops the partial outcome.
 */
#include "tools/distill/distill_pass.hpp"

#include <algorithm>

#include "tools/distill/llm_replies.hpp"

namespace quorvel::tools::distill {

using tamrix::llm::LlmRequest;

// The reply shape asked for here has to stay in step with read_distill_response. Offsets are
// bytes, not characters: an em dash before a passage shifts its start by 3 in UTF-8.
const std::string_view kDistillSystemPrompt =
    "You are a knowledge-distillation agent performing topology-aware agentic chunking. Read the raw document and "
    "identify its SEMANTIC clusters \xE2\x80\x94 groups of passages that form one coherent unit of meaning. For EACH "
    "cluster author a plain-language description written for a NON-CODER domain expert: it must be retrievable AND "
    "legible, translating every technical term into ordinary words. Separately identify spans that are boilerplate "
    "(navigation, licence headers, repeated furniture) to drop from the index. Reply with ONLY a JSON object of the "
    "exact shape: {\"clusters\":[{\"description\":\"<plain-language>\",\"anchor\":\"<spec-path \xC2\xA7heading OR "
    "artifact-path + symbol>\",\"chunks\":[{\"start\":<byte>,\"end\":<byte>}]}],\"boilerplate\":[{\"start\":<byte>,"
    "\"end\":<byte>}]}. Every start/end is a half-open [start,end) BYTE offset into the document. Each cluster MUST "
    "have at least one chunk. Do not include commentary outside the JSON.";

const std::string_view kLegibilitySystemPrompt =
    "You are a legibility judge for a non-coder domain expert. You are given an ordered list of cluster "
    "descriptions. For EACH, decide whether it is written in plain language a non-coder can act on \xE2\x80\x94 every "
    "technical term translated, no opaque jargon. Reply with ONLY a JSON object of the exact shape: "
    "{\"verdicts\":[{\"legible\":<true|false>,\"reason\":\"<short>\"}]} with one verdict per description, in the "
    "SAME order. Do not include commentary outside the JSON.";

std::string distill_user_message(const SourceDoc& doc) {
  std::string out;
  out.reserve(doc.source_id.size() + doc.locator.size() + doc.content.size() + 24);
  out.append("Source id: ").append(doc.source_id).append("\nLocator: ").append(doc.locator).append("\n---\n");
  // The document goes in last and unaltered. Offsets are checked against doc.content alone, so
  // byte 0 is the first byte after the --- line, not the start of this message.
  out.append(doc.content);
  return out;
}

std::string legibility_user_message(const std::vector<std::string_view>& descriptions) {
  std::string out = "Descriptions to judge (in order):\n";
  for (std::size_t i = 0; i < descriptions.size(); ++i) {
    out.append(std::to_string(i)).append(". ").append(descriptions[i]).append("\n");
  }
  return out;
}

DistillPass::DistillPass(tamrix::llm::LlmClient client, std::string model)
    : client_(std::move(client)), model_(std::move(model)) {}

// Both kinds of call are built here and so share the model and the fixed seed. A request holds a
// single user turn, so the judge sees the descriptions but not the source document.
LlmRequest DistillPass::request(std::string_view system_prompt, std::string user_message) const {
  LlmRequest request;
  request.model = model_;
  request.system_prompt = std::string(system_prompt);
  tamrix::llm::ConversationTurn turn;
  turn.role = tamrix::llm::MessageRole::User;
  turn.content = std::move(user_message);
  request.messages.push_back(std::move(turn));
  request.seed = kDistillSeed;
  return request;
}

namespace {

// Room for `more` elements, growing geometrically so that reserving per
// document never degrades into one reallocation each.
template <class T>
void grow_for(std::vector<T>& v, std::size_t more) {
  const std::size_t need = v.size() + more;
  // With size 10, capacity 16 and 8 more, need is 18 and the vector reserves max(18, 32) = 32. A
  // plain reserve(18) may allocate exactly that, and the next document would move all elements
  // again.
  if (need > v.capacity()) v.reserve(std::max(need, v.capacity() * 2));
}

}  // namespace

// docs and config are held by reference and the coroutine starts only when awaited, so both must
// stay alive until it completes. An empty docs gives an empty outcome without a model call.
boost::asio::awaitable<Result<DistillOutcome, DistillError>> DistillPass::run(const std::vector<SourceDoc>& docs,
                                                                              const PassConfig& config) const {
  DistillOutcome outcome;
  for (const SourceDoc& doc : docs) {
    const LlmRequest ask = request(kDistillSystemPrompt, distill_user_message(doc));
    auto answer = co_await client_.complete(ask);
    if (!answer) co_return Err(DistillError::pass_failed("distillation LLM call failed: " + answer.error().to_string()));
    auto slice = extract_json_object(answer->content, ReplyKind::Distillation);
    if (!slice) co_return Err(std::move(slice).error());
    auto reply = read_distill_response(*slice);
    if (!reply) {
      co_return Err(
          DistillError::pass_failed("distillation response was not the expected JSON: " + reply.error().to_string()));
    }

    // The reply is ours: its texts move into the outcome. The judge reads
    // this document's descriptions back from the outcome once they are
    // all in, so no view outlives a reallocation.
    const std::size_t first_description = outcome.descriptions.size();
    std::size_t spans = 0;
    for (const LlmCluster& cluster : reply->clusters) spans += cluster.chunks.size();
    grow_for(outcome.chunks, spans);
    grow_for(outcome.descriptions, reply->clusters.size());
    grow_for(outcome.anchors, reply->clusters.size());
    for (std::size_t k = 0; k < reply->clusters.size(); ++k) {
      LlmCluster& cluster = reply->clusters[k];
      if (cluster.chunks.empty()) {
        co_return Err(DistillError::pass_failed("cluster " + std::to_string(k) + " of source '" + doc.source_id +
                                                "' has no backing chunk (\xC2\xA7" "4 unbacked anchor)"));
      }
      const std::string index = std::to_string(k);
      // Ids come from positions: cluster 0 of source 'doc1' is doc1::cluster::0 and its second
      // chunk is doc1::distilled::0::1. Numbering restarts with each document, so ids are distinct
      // only while source ids are.
      std::string cluster_id = doc.source_id;
      cluster_id.append("::cluster::").append(index);
      ClusterDescription description{std::move(cluster_id), std::move(cluster.description), {},
                                     CoverageStatus::Distilled};
      description.chunk_refs.reserve(cluster.chunks.size());
      for (std::size_t j = 0; j < cluster.chunks.size(); ++j) {
        auto span = validate_source_span(doc.source_id, doc.content,
                                         SourceSpan{cluster.chunks[j].start, cluster.chunks[j].end});
        if (!span) co_return Err(DistillError::pass_failed(std::move(span).error()));
        std::string chunk_id;
        chunk_id.reserve(doc.source_id.size() + index.size() + 24);
        chunk_id.append(doc.source_id).append("::distilled::").append(index).append("::").append(std::to_string(j));
        // Copied before the next statement moves chunk_id away; in the other order the reference
        // would be taken from a moved-from string.
        description.chunk_refs.push_back(chunk_id);
        outcome.chunks.push_back(DistilledChunk{std::move(chunk_id), SourceRef{doc.source_id, doc.locator, *span},
                                                {AnchorRef{cluster.anchor, AnchorOrigin::Distilled}},
                                                CoverageStatus::Distilled});
      }
      outcome.descriptions.push_back(std::move(description));
      // The anchor may be moved only now, after each chunk above took its own copy. Descriptions
      // and anchors get one entry per cluster, so equal indexes belong together.
      outcome.anchors.push_back(AnchorRef{std::move(cluster.anchor), AnchorOrigin::Distilled});
      ++outcome.coverage.distilled_clusters;
    }
    // Boilerplate leaves only a count of spans in the outcome, yet a span that fails validation
    // still ends the run.
    for (const LlmSpan& span : reply->boilerplate) {
      auto checked = validate_source_span(doc.source_id, doc.content, SourceSpan{span.start, span.end});
      if (!checked) co_return Err(DistillError::pass_failed(std::move(checked).error()));
      ++outcome.coverage.boilerplate_dropped_spans;
    }

    // Equal sizes mean this document added no cluster, so there is nothing to judge and the call
    // is saved.
    if (!config.require_legible_descriptions || outcome.descriptions.size() == first_description) continue;
    std::vector<std::string_view> judged;
    judged.reserve(outcome.descriptions.size() - first_description);
    for (std::size_t i = first_description; i < outcome.descriptions.size(); ++i) {
      judged.push_back(outcome.descriptions[i].description);
    }
    const LlmRequest judge = request(kLegibilitySystemPrompt, legibility_user_message(judged));
    auto verdict_answer = co_await client_.complete(judge);
    if (!verdict_answer) {
      co_return Err(
          DistillError::pass_failed("legibility-judge LLM call failed: " + verdict_answer.error().to_string()));
    }
    auto verdict_slice = extract_json_object(verdict_answer->content, ReplyKind::Distillation);
    if (!verdict_slice) co_return Err(std::move(verdict_slice).error());
    auto verdicts = read_legibility_verdicts(*verdict_slice);
    if (!verdicts) {
      co_return Err(DistillError::pass_failed("legibility-judge response was not the expected JSON: " +
                                              verdicts.error().to_string()));
    }
    // Verdicts are matched to descriptions by order alone. Without this check, 2 verdicts for 3
    // descriptions would leave one unjudged and still pass the loop below, which walks the
    // verdicts.
    if (verdicts->verdicts.size() != judged.size()) {
      co_return Err(DistillError::pass_failed("legibility judge for source '" + doc.source_id + "' returned " +
                                              std::to_string(verdicts->verdicts.size()) + " verdicts for " +
                                              std::to_string(judged.size()) + " descriptions"));
    }
    // One negative verdict rejects the whole run, earlier documents included. The error has no
    // text, so it does not say which description failed.
    for (const LlmLegibilityVerdict& v : verdicts->verdicts) {
      if (!v.legible) co_return Err(DistillError(DistillError::DescriptionIllegible{}));
    }
  }
  co_return outcome;
}

}  // namespace quorvel::tools::distill
