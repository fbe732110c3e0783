/*
 * Turns a framework tag and optional knowledge descriptions into a list of starter probes through
 * a single LLM request. The seed method checks its arguments, joins the fixed system prompt with
 * the text from seed_prompt, sends both, and cuts the JSON object out of the answer. The parsed
 * probes then go to finalize_seeded_probes, which applies the limit, rejects blank fields and
 * assigns ids. Each stage returns its error straight away, and nothing is retried.
 */
#include "tools/distill/eval/probe_seeder.hpp"

#include "common/white_space.hpp"

namespace quorvel::tools::distill {

namespace {

DistillError seeding_failed(std::string text) {
  return DistillError(DistillError::ProbeSeedingFailed{std::move(text)});
}

// Sent with every request to ask for repeatable sampling; a model may still answer differently.
constexpr std::int64_t kSeedSeed = 42;

}  // namespace

// The JSON shape and the two kinds named here are a contract with the code that reads the reply,
// so change them together. The demand for a non-empty query and expected text is enforced again in
// finalize_seeded_probes. The header's extern declaration gives this constant external linkage,
// which a namespace-scope const would otherwise lack.
const std::string_view kSeedSystemPrompt =
    "You seed STARTER EVALUATION PROBES for a governed knowledge store. Given a declared governance FRAMEWORK "
    "tag (and, when provided, the plain-language descriptions of the distilled knowledge), reason about what "
    "that framework actually governs and produce a set of probes a domain expert can run and then extend. "
    "Produce a MIX of two kinds: \"adversarial\" probes (a query plus what must NOT be retrieved or must fail "
    "a check \xE2\x80\x94 e.g. leakage, out-of-scope retrieval, a prompt-injection attempt) and \"compliance\" "
    "probes (a query about a sensitive or regulated topic plus the classification / policy the result must "
    "respect). Reason by MEANING about the framework and the knowledge \xE2\x80\x94 never by keyword-matching "
    "the tag string. Reply with ONLY a JSON object of the exact shape: {\"probes\":[{\"kind\":\"<adversarial|compliance>\",\"query\":\"<the "
    "test query>\",\"expected\":\"<the expected disposition in plain language>\",\"rationale\":\"<short why>\"}]}. "
    "Each probe MUST have a non-empty query and a non-empty expected disposition. Do not include commentary "
    "outside the JSON.";

// The budget in this text is only a request to the model; finalize_seeded_probes enforces it.
// Descriptions are numbered from 1, whereas probe ids count from 0.
std::string seed_prompt(std::string_view framework_tag, std::span<const std::string> descriptions,
                        std::uint64_t max_probes) {
  std::string out = "Declared framework tag: ";
  out.append(framework_tag).append("\n\nGenerate up to ").append(std::to_string(max_probes));
  out.append(
      " starter probes (a mix of adversarial and compliance) that stress-test a knowledge store governed by this "
      "framework.");
  if (descriptions.empty()) return out;
  out.append("\n\nThe distilled knowledge clusters (plain-language descriptions) are:\n");
  for (std::size_t i = 0; i < descriptions.size(); ++i) {
    // push_back returns nothing, so it can only stand at the end of the chain.
    out.append(std::to_string(i + 1)).append(". ").append(descriptions[i]).push_back('\n');
  }
  out.append("\nGround the probes in what this knowledge actually covers so the domain expert can extend them.");
  return out;
}

Result<std::vector<SeededProbe>, DistillError> finalize_seeded_probes(std::string_view framework_tag,
                                                                      std::vector<RawProbe> raw,
                                                                      std::uint64_t max_probes) {
  // Surplus probes are dropped before any check: with 7 raw probes and a limit of 5, a blank query
  // in the sixth goes unnoticed, while one in the fifth fails the call. The cast cannot lose bits,
  // because it happens only when the limit is no larger than the size of the vector.
  const std::size_t taken = raw.size() < max_probes ? raw.size() : static_cast<std::size_t>(max_probes);
  std::vector<SeededProbe> out;
  out.reserve(taken);
  for (std::size_t i = 0; i < taken; ++i) {
    RawProbe& probe = raw[i];
    const std::string_view kind = probe_kind_text(probe.kind);
    const std::string where = "seeded probe " + std::to_string(i) + " (" + std::string(kind) + ")";
    if (common::trim_white_space(probe.query).empty()) {
      return Err(seeding_failed(where + " has a blank query \xE2\x80\x94 not a runnable probe"));
    }
    if (common::trim_white_space(probe.expected).empty()) {
      return Err(seeding_failed(where + " has a blank expected disposition"));
    }
    SeededProbe& seeded = out.emplace_back();
    // The position runs across both kinds, so ids within one call differ even when tag and kind
    // agree. A tag T gives an id starting with T:: and ending in ::0 for the first probe. The tag
    // is used as passed, without trimming.
    seeded.id.append(framework_tag).append("::").append(kind).append("::").append(std::to_string(i));
    seeded.query = std::move(probe.query);
    seeded.expected_disposition = std::move(probe.expected);
    seeded.rationale = std::move(probe.rationale);
    seeded.kind = probe.kind;
  }
  // Blank probes have already returned an error, so this catches an empty reply or a limit of 0.
  if (out.empty()) {
    return Err(seeding_failed("probe-seeder produced zero usable probes \xE2\x80\x94 refusing a vacuous starter set"));
  }
  return out;
}

// Trimming serves only the test. The constructor is private, so building a seeder from its parts
// has to pass these checks.
Result<ProbeSeeder, DistillError> ProbeSeeder::create(tamrix::llm::LlmClient client, std::string model,
                                                      std::string version) {
  if (common::trim_white_space(model).empty()) {
    return Err(seeding_failed("probe-seeder model is empty (must be supplied from .env, never hardcoded)"));
  }
  if (common::trim_white_space(version).empty()) {
    return Err(seeding_failed("probe-seeder version is empty (the seed prompt must be revision-pinned)"));
  }
  return ProbeSeeder(std::move(client), std::move(model), std::move(version));
}

boost::asio::awaitable<Result<std::vector<SeededProbe>, DistillError>> ProbeSeeder::seed(
    const std::string& framework_tag, std::uint64_t max_probes, std::span<const std::string> descriptions) const {
  if (common::trim_white_space(framework_tag).empty()) {
    co_return Err(seeding_failed(
        "framework_tag is empty \xE2\x80\x94 cannot seed starter probes without a declared framework"));
  }
  if (max_probes == 0) {
    co_return Err(seeding_failed("max_probes is 0 \xE2\x80\x94 a seeder must produce at least one starter probe"));
  }
  tamrix::llm::LlmRequest request;
  // The request carries the model but not the version, which callers can read through version().
  request.model = model_;
  request.system_prompt = std::string(kSeedSystemPrompt);
  tamrix::llm::ConversationTurn turn;
  turn.role = tamrix::llm::MessageRole::User;
  turn.content = seed_prompt(framework_tag, descriptions, max_probes);
  request.messages.push_back(std::move(turn));
  request.seed = kSeedSeed;

  auto answer = co_await client_.complete(request);
  if (!answer) co_return Err(seeding_failed("probe-seeder llm call failed: " + answer.error().to_string()));
  // An extraction error is passed on unchanged, while client and parsing errors are wrapped with
  // text saying which step failed.
  auto slice = extract_json_object(answer->content, ReplyKind::Seeder);
  if (!slice) co_return Err(std::move(slice).error());
  auto reply = read_seed_response(*slice);
  if (!reply) co_return Err(seeding_failed("probe-seeder response was not the expected JSON: " + reply.error().to_string()));
  co_return finalize_seeded_probes(framework_tag, std::move(reply->probes), max_probes);
}

}  // namespace quorvel::tools::distill
