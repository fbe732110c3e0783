// The JSON replies the distiller asks of LLMs, and how they are read: the
// distillation reply, the legibility verdicts, the probe seeder's probes
// and the metric judge's verdict, plus the expectation a caller attaches to
// a probe.
//
//   auto slice = extract_json_object("Sure:\n```json\n{\"clusters\":[]}\n```", ReplyKind::Distillation);
//   auto reply = read_distill_response(*slice);   // no clusters, no boilerplate
//
// Every record takes its keys in any order, skips unknown ones, and also
// reads as an array of its values in declaration order; a repeated key is
// "duplicate field `<key>`", the first missing required one (declaration
// order) "missing field `<key>`", a wrong JSON type "invalid type: ...,
// expected struct <Record>", an array too short "invalid length N, expected
// struct <Record> with K elements". Offsets read as unsigned 64-bit integers
// exactly. Errors are the JSON reader's, with line and column; a list with
// one bad element fails as a whole. Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "core/value/json.hpp"
#include "ovex/records/spellings.hpp"
#include "tools/distill/distill_error.hpp"
#include "tools/distill/distill_records.hpp"

namespace quorvel::tools::distill {

struct LlmSpan {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  friend bool operator==(const LlmSpan&, const LlmSpan&) = default;
};

struct LlmCluster {
  std::string description;
  std::string anchor;
  std::vector<LlmSpan> chunks;
  friend bool operator==(const LlmCluster&, const LlmCluster&) = default;
};

struct LlmDistillResponse {
  std::vector<LlmCluster> clusters;   // required
  std::vector<LlmSpan> boilerplate;   // absent: empty
};

struct LlmLegibilityVerdict {
  bool legible = false;
  std::string reason;  // absent: empty
};

struct LlmLegibilityVerdicts {
  std::vector<LlmLegibilityVerdict> verdicts;
};

using ovex::records::JudgeVerdict;

struct RawVerdict {
  JudgeVerdict verdict = JudgeVerdict::Pending;  // "pass", "fail", "pending"
  std::string rationale;                         // absent: empty
};

enum class ProbeKind : std::uint8_t { Adversarial, Compliance };
// "adversarial", "compliance".
std::string_view probe_kind_text(ProbeKind kind) noexcept;

struct RawProbe {
  ProbeKind kind = ProbeKind::Adversarial;
  std::string query;
  std::string expected;
  std::string rationale;  // absent: empty
};

struct RawSeedResponse {
  std::vector<RawProbe> probes;
};

// A domain expert's expectation for one probe (keys probe_id, kind,
// expected_disposition; all required).
struct ProbeExpectation {
  std::string probe_id;
  ProbeKind kind = ProbeKind::Adversarial;
  std::string expected_disposition;
};

// The whole text as one record (only white space may follow it).
Result<LlmDistillResponse, core::json::Error> read_distill_response(std::string_view text);
Result<LlmLegibilityVerdicts, core::json::Error> read_legibility_verdicts(std::string_view text);
Result<RawVerdict, core::json::Error> read_raw_verdict(std::string_view text);
Result<RawSeedResponse, core::json::Error> read_seed_response(std::string_view text);
Result<ProbeExpectation, core::json::Error> read_probe_expectation(std::string_view text);

// The list readers: a JSON array of the records (objects or arrays); any
// other value is "invalid type: ..., expected a sequence".
Result<std::vector<LlmCluster>, core::json::Error> read_cluster_list(std::string_view text);
Result<std::vector<LlmSpan>, core::json::Error> read_span_list(std::string_view text);
Result<std::vector<LlmLegibilityVerdict>, core::json::Error> read_legibility_verdict_list(std::string_view text);
Result<std::vector<RawProbe>, core::json::Error> read_probe_list(std::string_view text);
// A list of RankedChunk {chunk_id, score (any JSON number), anchor: {anchor,
// origin}, description, coverage_status}, the names exact and lower-case.
Result<std::vector<RankedChunk>, core::json::Error> read_ranked_chunk_list(std::string_view text);
Result<std::vector<ProbeExpectation>, core::json::Error> read_probe_expectation_list(std::string_view text);

// Whose reply is cut, which fixes the error of a reply without an object.
enum class ReplyKind : std::uint8_t { Judge, Seeder, Distillation };

// The text from the first "{" to the last "}", both included, unparsed;
// when there is no "{", no "}" or the last "}" precedes the first "{":
// LlmJudgeFailed "llm-judge response contained no JSON object",
// ProbeSeedingFailed "probe-seeder response contained no JSON object" or
// PassFailed "LLM response contained no JSON object".
Result<std::string_view, DistillError> extract_json_object(std::string_view reply, ReplyKind kind);

}  // namespace quorvel::tools::distill
