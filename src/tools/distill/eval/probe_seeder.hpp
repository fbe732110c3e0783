// ProbeSeeder: asks an LLM for starter evaluation probes for a declared
// governance framework, so that a domain expert extends a set rather than
// writing one from nothing.
//
//   auto seeder = ProbeSeeder::create(client, "gen-model", "v1");
//   auto probes = co_await seeder->seed("GDPR", 5, descriptions);   // 1..5 probes
//
// Fail-closed: a blank tag, a zero budget, an LLM failure, an unreadable
// reply, one probe with a blank query or disposition, or no usable probe
// fails the whole call with ProbeSeedingFailed; it never returns an empty
// list, which would make a harness's coverage trivially complete.
//
// Thread safety: immutable; any number of seeds may run at once.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "tamrix/llm/llm_client.hpp"
#include "tools/distill/distill_error.hpp"
#include "tools/distill/llm_replies.hpp"

namespace quorvel::tools::distill {

// The seeder's fixed system prompt (1,053 bytes, one line).
extern const std::string_view kSeedSystemPrompt;

struct SeededProbe {
  std::string id;  // "<tag>::<kind>::<position>"
  std::string query;
  std::string expected_disposition;
  std::string rationale;
  ProbeKind kind = ProbeKind::Adversarial;
  friend bool operator==(const SeededProbe&, const SeededProbe&) = default;
};

// The user message: the tag and the budget, then the numbered descriptions
// and the grounding sentence when there are any.
std::string seed_prompt(std::string_view framework_tag, std::span<const std::string> descriptions,
                        std::uint64_t max_probes);

// At most `max_probes` raw probes in order, each with a non-blank query and
// expected text, given their ids; none taken is refused.
Result<std::vector<SeededProbe>, DistillError> finalize_seeded_probes(std::string_view framework_tag,
                                                                      std::vector<RawProbe> raw,
                                                                      std::uint64_t max_probes);

class ProbeSeeder {
 public:
  // A model, then a version, blank once trimmed is ProbeSeedingFailed
  // "probe-seeder model is empty (must be supplied from .env, never
  // hardcoded)" / "probe-seeder version is empty (the seed prompt must be
  // revision-pinned)". Both are kept as passed.
  static Result<ProbeSeeder, DistillError> create(tamrix::llm::LlmClient client, std::string model,
                                                  std::string version);

  // The tag and budget checks (no LLM call), one request with seed 42, the
  // reply's JSON object read as {probes: [...]}, finalize_seeded_probes.
  // Arguments must outlive the await.
  boost::asio::awaitable<Result<std::vector<SeededProbe>, DistillError>> seed(
      const std::string& framework_tag, std::uint64_t max_probes, std::span<const std::string> descriptions) const;

  const std::string& model() const noexcept { return model_; }
  const std::string& version() const noexcept { return version_; }

 private:
  ProbeSeeder(tamrix::llm::LlmClient client, std::string model, std::string version)
      : client_(std::move(client)), model_(std::move(model)), version_(std::move(version)) {}

  tamrix::llm::LlmClient client_;
  std::string model_;
  std::string version_;
};

}  // namespace quorvel::tools::distill
