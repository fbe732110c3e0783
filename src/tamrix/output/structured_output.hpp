// Structured output: getting one JSON document that matches a JSON Schema
// out of an LLM's free text, and asking the model again with a correction
// prompt until it does or the retries run out.
//
//   auto v = extract_and_validate("Here you go:\n```json\n{\"a\":1}\n```", schema);   // {"a":1}
//   StructuredOutput so(schema);                          // 3 retries, the default template
//   auto value = co_await so.parse_with_retry(first_reply, ask);
//
// Extraction tries, in order, the whole trimmed text, the first fenced
// block (openers "```json\n", "```json\r\n", "```\n", "```\r\n", the first
// opener that has a closing "```" after it decides), then the first
// balanced span of whichever of "{" or "[" comes first (only that bracket
// kind counts; brackets inside JSON strings do not). One candidate per
// stage; a fence that does not decode goes straight to the bracket scan,
// and a bracket span that does not decode is NoJson. The validator knows
// "type", "items", "required" and "properties" and nothing else.
//
// Every function here is pure and safe on any thread; a StructuredOutput
// is only read by parse_with_retry, so one may serve several calls at once.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/result.hpp"
#include "core/value/value.hpp"
#include "tamrix/error/agent_error.hpp"

namespace quorvel::tamrix::output {

inline constexpr std::string_view kStructuredTarget = "quorvel_tamrix::output::structured";

// 193 characters, paragraphs separated by blank lines.
inline constexpr std::string_view kDefaultCorrectionTemplate =
    "Your response did not match the required JSON schema.\n\nErrors:\n{errors}\n\nExpected schema:\n{schema}\n\n"
    "Please respond with ONLY valid JSON matching the schema above. Do not include any other text.";

// The errors text of a correction prompt when there are no violation lines.
inline constexpr std::string_view kNoJsonErrors = "Parse failed: could not extract valid JSON from the response.";

struct SchemaViolation {
  // "(root)" for a type finding on the document itself; else built from ""
  // by ".name" and "[i]" steps: ".items[2].name".
  std::string path;
  std::string message;
  // "<path>: <message>".
  std::string display() const;
  friend bool operator==(const SchemaViolation&, const SchemaViolation&) = default;
};

struct ExtractionFailure {
  // The complete response text as received, untrimmed.
  struct NoJson {
    std::string text;
  };
  struct SchemaMismatch {
    std::vector<SchemaViolation> violations;  // in the order found
    core::Value value;
  };
  std::variant<NoJson, SchemaMismatch> reason;

  // "no JSON could be extracted from the LLM response", or "extracted JSON
  // failed schema validation: " and the violations joined by "; ".
  std::string display() const;
};

// The validated document, or why there is none.
Result<core::Value, ExtractionFailure> extract_and_validate(std::string_view text, const core::Value& schema);

// Appends the findings for `value` against `schema` at `path` to `out`;
// callers start with the empty path. A type mismatch stops the checks of
// that value; a "type" that is not a string is not tested.
void validate_against_schema(const core::Value& value, const core::Value& schema, const std::string& path,
                             std::vector<SchemaViolation>& out);

// The display forms of a SchemaMismatch's violations, in order; empty for
// NoJson.
std::vector<std::string> violation_lines(const ExtractionFailure& failure);

// The schema as the correction prompts and the hint show it: two-space
// pretty JSON (the compact form should that fail).
std::string schema_text(const core::Value& schema);

struct ResponseSchema {
  std::string name;
  core::Value schema;
  // "You must respond with valid JSON matching this schema:\n```json\n",
  // schema_text(schema), "\n```".
  std::string system_prompt_hint() const;
};

struct RetryConfig {
  // Holds "{errors}" and "{schema}".
  std::string correction_template{kDefaultCorrectionTemplate};
  std::uint32_t max_retries = 3;

  // A copy with `text` as the template. Err (AgentError Other, its text
  // alone): "correction prompt template must contain both {errors} and
  // {schema} placeholders"; this configuration is not changed.
  Result<RetryConfig, AgentError> with_template(std::string text) const;
  // The template with every "{errors}" replaced by "- " + the lines joined
  // by "\n- " (kNoJsonErrors when there are none), then every "{schema}" of
  // the result by `schema` (one inside an error line included).
  std::string correction_prompt(const std::vector<std::string>& lines, std::string_view schema) const;
};

// The Serialization error a driver gives up with: NoJson "structured
// output extraction failed: no JSON found in LLM response. Preview: " + the
// text (at most 200 bytes) or its first 200 bytes cut back to a whole
// UTF-8 character + "..."; SchemaMismatch "structured output validation
// failed after <max_retries> retries: " + the violations joined by "; ".
AgentError structured_output_failure(const RetryConfig& config, const ExtractionFailure& failure);

// Sends one correction prompt and gives the reply's text.
using AskOperation = std::function<boost::asio::awaitable<Result<std::string, AgentError>>(std::string prompt)>;

// The coordinator: a schema and its retry settings.
class StructuredOutput {
 public:
  explicit StructuredOutput(core::Value schema, RetryConfig retry = {})
      : schema_(std::move(schema)), retry_(std::move(retry)) {}

  const core::Value& schema() const noexcept { return schema_; }
  const RetryConfig& retry() const noexcept { return retry_; }

  // extract_and_validate on `first_answer`; on failure up to max_retries
  // calls of `ask`, one at a time, each with the correction prompt of the
  // latest failure alone, until a reply validates. Err: the first error of
  // `ask`, unchanged (no later attempt); structured_output_failure of the
  // last failure once the attempts are used up. Debug events on
  // kStructuredTarget: "structured output parsed successfully on first
  // attempt", "structured output parse failed on first attempt: <failure>",
  // "retrying structured output with correction prompt" (attempt,
  // max_retries), "structured output parsed successfully on retry"
  // (attempt), "structured output retry failed: <failure>" (attempt).
  // The coordinator must outlive the await.
  boost::asio::awaitable<Result<core::Value, AgentError>> parse_with_retry(std::string first_answer,
                                                                           AskOperation ask) const;

 private:
  core::Value schema_;
  RetryConfig retry_;
};

}  // namespace quorvel::tamrix::output
