/*
 * Turns a model's free text into a value checked against a schema, and drives the loop that asks
 * again when that fails. Extraction hands candidate texts to the decoder, and the first that
 * decodes is validated by a recursive walk that collects violations with their paths. The outcome
 * is either the value or an ExtractionFailure, which feeds what comes after: its violations become
 * the lines of the next correction prompt, or the text of the final error. Calls share no mutable
 * state; the retry loop keeps the latest failure in a local and reads the schema and settings
 * through `this`.
 */
#include "tamrix/output/structured_output.hpp"

#include <cmath>
#include <optional>

#include "common/log.hpp"
#include "common/white_space.hpp"
#include "core/value/json.hpp"

namespace quorvel::tamrix::output {

namespace {

namespace log = common::log;
using core::Value;
using core::ValueKind;

constexpr std::size_t kPreviewBytes = 200;

// The decoder's error is dropped: a caller learns just that this candidate did not decode, which
// is its cue to try the next stage.
std::optional<Value> decode_whole(std::string_view text) {
  auto parsed = core::json::read(text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

// On a mismatch the value is moved into the failure beside its violations, so the decoded document
// is still there for the caller.
Result<Value, ExtractionFailure> validated(Value value, const Value& schema) {
  std::vector<SchemaViolation> found;
  validate_against_schema(value, schema, std::string(), found);
  if (found.empty()) return value;
  // NoJson only gives the variant a starting alternative; the emplace below replaces it.
  ExtractionFailure failure{ExtractionFailure::NoJson{}};
  failure.reason.emplace<ExtractionFailure::SchemaMismatch>(std::move(found), std::move(value));
  return Err(std::move(failure));
}

// The candidate of the first opener that has a closing fence after it;
// nothing when none has.
std::optional<std::string_view> fenced_candidate(std::string_view t) {
  // List order decides, not position in the text: a "```json" block is taken even when a bare
  // "```" block stands before it.
  static constexpr std::string_view kOpeners[] = {"```json\n", "```json\r\n", "```\n", "```\r\n"};
  for (std::string_view opener : kOpeners) {
    // Looking at the first occurrence is enough, since a later one would itself supply the "```"
    // that closes the first.
    const std::size_t at = t.find(opener);
    if (at == std::string_view::npos) continue;
    const std::size_t inner = at + opener.size();
    const std::size_t close = t.find("```", inner);
    if (close == std::string_view::npos) continue;
    return common::trim_white_space(t.substr(inner, close - inner));
  }
  return std::nullopt;
}

// The balanced span of the first "{" or "[", counting only that kind.
std::optional<std::string_view> bracket_span(std::string_view t) {
  const std::size_t brace = t.find('{');
  const std::size_t bracket = t.find('[');
  if (brace == std::string_view::npos && bracket == std::string_view::npos) return std::nullopt;
  // npos is the largest size_t, so min picks the bracket that exists when the other is absent.
  const std::size_t start = std::min(brace, bracket);
  const char opener = t[start];
  const char closer = opener == '{' ? '}' : ']';
  // The scan begins on the opener, so depth is 1 before a closer can lower it and cannot wrap
  // below zero. In `{"a":"}"} x` the quoted brace is passed over, the next one brings depth to 0,
  // and `{"a":"}"}` is returned.
  std::size_t depth = 0;
  bool in_string = false;
  bool escape_next = false;
  for (std::size_t i = start; i < t.size(); ++i) {
    const char c = t[i];
    if (escape_next) {
      escape_next = false;
      continue;
    }
    if (in_string) {
      if (c == '\\') escape_next = true;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == opener) {
      ++depth;
    } else if (c == closer && --depth == 0) {
      return t.substr(start, i - start + 1);
    }
  }
  // The opener was never balanced, as in an answer cut off midway.
  return std::nullopt;
}

std::string_view type_name_of(const Value& value) noexcept {
  switch (value.kind()) {
    case ValueKind::Null: return "null";
    case ValueKind::Bool: return "boolean";
    case ValueKind::Integer: return "integer";
    case ValueKind::Float: {
      // A float with no fractional part counts as an integer: 3.0 gives "integer", 3.5 gives
      // "number". The isfinite test is needed because infinity equals its own trunc.
      const double d = *value.as_float();
      return std::isfinite(d) && d == std::trunc(d) ? "integer" : "number";
    }
    case ValueKind::String:
    case ValueKind::Bytes: return "string";
    case ValueKind::Array: return "array";
    case ValueKind::Object: return "object";
  }
  return "null";
}

// Searches the old text and builds a new one, so inserted text is not searched again in the same
// call. `from` must not be empty, because the position advances by its length.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  for (std::size_t at; (at = text.find(from, pos)) != std::string::npos; pos = at + from.size()) {
    out.append(text, pos, at - pos);
    out.append(to);
  }
  out.append(text, pos);
  text = std::move(out);
}

std::string joined(const std::vector<SchemaViolation>& violations, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < violations.size(); ++i) {
    if (i) out.append(separator);
    out.append(violations[i].display());
  }
  return out;
}

// At most kPreviewBytes of `text`, never ending inside a UTF-8 sequence.
std::string preview_of(std::string_view text) {
  if (text.size() <= kPreviewBytes) return std::string(text);
  // text[cut] is the first byte left out. If it is a continuation byte, the cut moves back to the
  // lead byte: a three-byte character at 199 to 201 gives cut 199 and is dropped whole.
  std::size_t cut = kPreviewBytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  std::string out(text.substr(0, cut));
  out.append("...");
  return out;
}

}  // namespace

std::string SchemaViolation::display() const { return path + ": " + message; }

std::string ExtractionFailure::display() const {
  if (std::holds_alternative<NoJson>(reason)) return "no JSON could be extracted from the LLM response";
  return "extracted JSON failed schema validation: " + joined(std::get<SchemaMismatch>(reason).violations, "; ");
}

// The first candidate that decodes settles the result, even when it breaks the schema. A reply
// that is just `"hello"` under an object schema is therefore a SchemaMismatch, not NoJson, and no
// later stage runs.
Result<Value, ExtractionFailure> extract_and_validate(std::string_view text, const Value& schema) {
  const std::string_view t = common::trim_white_space(text);
  if (auto whole = decode_whole(t)) return validated(std::move(*whole), schema);
  if (auto fenced = fenced_candidate(t)) {
    if (auto inner = decode_whole(*fenced)) return validated(std::move(*inner), schema);
  }
  // Scans the whole trimmed text again, not the inside of the fence that failed to decode.
  if (auto span = bracket_span(t)) {
    if (auto value = decode_whole(*span)) return validated(std::move(*value), schema);
  }
  return Err(ExtractionFailure{ExtractionFailure::NoJson{std::string(text)}});
}

void validate_against_schema(const Value& value, const Value& schema, const std::string& path,
                             std::vector<SchemaViolation>& out) {
  const core::ValueMap* rules = schema.as_object();
  // A schema that is not an object, such as `true`, sets no rules and accepts the value.
  if (rules == nullptr) return;
  if (const Value* type = rules->get("type"); type != nullptr && type->as_string() != nullptr) {
    const std::string_view expected = type->as_string()->view();
    const std::string_view actual = type_name_of(value);
    // The allowance goes one way: 3 satisfies "number", but 3.5 does not satisfy "integer".
    if (expected != actual && !(expected == "number" && actual == "integer")) {
      std::string message = "expected type \"";
      message.append(expected).append("\", got \"").append(actual).append("\"");
      out.push_back({path.empty() ? std::string("(root)") : path, std::move(message)});
      return;
    }
  }
  // The value's own kind picks the checks, so "items" applies to an array even when the schema has
  // no "type".
  if (const core::Array* elements = value.as_array()) {
    if (const Value* items = rules->get("items")) {
      for (std::size_t i = 0; i < elements->size(); ++i) {
        validate_against_schema((*elements)[i], *items, path + "[" + std::to_string(i) + "]", out);
      }
    }
    return;
  }
  const core::ValueMap* members = value.as_object();
  if (members == nullptr) return;
  if (const Value* required = rules->get("required")) {
    if (const core::Array* names = required->as_array()) {
      for (const Value& name : *names) {
        const core::SharedText* text = name.as_string();
        // Entries of "required" that are not strings are ignored. At the root the path is still
        // empty, so a missing `id` is reported at ".id", not "(root)".
        if (text == nullptr || members->get(text->view()) != nullptr) continue;
        std::string message = "required field \"";
        message.append(text->view()).append("\" is missing");
        out.push_back({path + "." + text->str(), std::move(message)});
      }
    }
  }
  const Value* properties = rules->get("properties");
  const core::ValueMap* listed = properties == nullptr ? nullptr : properties->as_object();
  if (listed == nullptr) return;
  // Walks the schema's properties, not the value's members: extra members pass unchecked, and
  // absent ones are reported only through "required".
  for (const auto& [name, sub_schema] : *listed) {
    if (const Value* member = members->get(name.view())) {
      validate_against_schema(*member, sub_schema, path + "." + name.str(), out);
    }
  }
}

std::vector<std::string> violation_lines(const ExtractionFailure& failure) {
  std::vector<std::string> lines;
  if (const auto* mismatch = std::get_if<ExtractionFailure::SchemaMismatch>(&failure.reason)) {
    lines.reserve(mismatch->violations.size());
    for (const SchemaViolation& v : mismatch->violations) lines.push_back(v.display());
  }
  return lines;
}

std::string schema_text(const Value& schema) {
  // The pretty writer cannot fail, so the compact fallback never applies.
  std::string out;
  core::json::PrettyWriter writer(out);
  writer.value(schema);
  return out;
}

std::string ResponseSchema::system_prompt_hint() const {
  return "You must respond with valid JSON matching this schema:\n```json\n" + schema_text(schema) + "\n```";
}

Result<RetryConfig, AgentError> RetryConfig::with_template(std::string text) const {
  if (text.find("{errors}") == std::string::npos || text.find("{schema}") == std::string::npos) {
    return Err(AgentError::other("correction prompt template must contain both {errors} and {schema} placeholders"));
  }
  // Copying the whole configuration keeps max_retries as it was; only the template differs.
  RetryConfig copy = *this;
  copy.correction_template = std::move(text);
  return copy;
}

std::string RetryConfig::correction_prompt(const std::vector<std::string>& lines, std::string_view schema) const {
  std::string errors;
  if (lines.empty()) {
    errors = kNoJsonErrors;
  } else {
    errors = "- ";
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i) errors.append("\n- ");
      errors.append(lines[i]);
    }
  }
  std::string prompt = correction_template;
  // The order matters: a "{errors}" inside the schema text stays literal, because that pass is
  // already over.
  replace_all(prompt, "{errors}", errors);
  replace_all(prompt, "{schema}", schema);
  return prompt;
}

AgentError structured_output_failure(const RetryConfig& config, const ExtractionFailure& failure) {
  if (const auto* none = std::get_if<ExtractionFailure::NoJson>(&failure.reason)) {
    return AgentError::serialization("structured output extraction failed: no JSON found in LLM response. Preview: " +
                                     preview_of(none->text));
  }
  const auto& mismatch = std::get<ExtractionFailure::SchemaMismatch>(failure.reason);
  return AgentError::serialization("structured output validation failed after " + std::to_string(config.max_retries) +
                                   " retries: " + joined(mismatch.violations, "; "));
}

// Both parameters are taken by value so that the coroutine frame owns them across suspensions.
boost::asio::awaitable<Result<Value, AgentError>> StructuredOutput::parse_with_retry(std::string first_answer,
                                                                                    AskOperation ask) const {
  // Rendered once, as every correction prompt shows the same schema.
  const std::string schema_json = schema_text(schema_);
  auto first = extract_and_validate(first_answer, schema_);
  if (first) {
    log::debug(kStructuredTarget, "structured output parsed successfully on first attempt");
    co_return std::move(*first);
  }
  ExtractionFailure last = std::move(first.error());
  if (log::enabled(log::Level::Debug)) {
    log::debug(kStructuredTarget, "structured output parse failed on first attempt: " + last.display());
  }
  // With max_retries 0 the loop is skipped and the first failure is the one reported.
  for (std::uint32_t attempt = 1; attempt <= retry_.max_retries; ++attempt) {
    std::string prompt = retry_.correction_prompt(violation_lines(last), schema_json);
    if (log::enabled(log::Level::Debug)) {
      log::debug(kStructuredTarget, "retrying structured output with correction prompt",
                 {{"attempt", std::to_string(attempt)}, {"max_retries", std::to_string(retry_.max_retries)}});
    }
    auto reply = co_await ask(std::move(prompt));
    // A failed call is not a bad answer: it ends the loop at once and uses up no further attempts.
    if (!reply) co_return Err(std::move(reply.error()));
    auto parsed = extract_and_validate(*reply, schema_);
    if (parsed) {
      if (log::enabled(log::Level::Debug)) {
        log::debug(kStructuredTarget, "structured output parsed successfully on retry",
                   {{"attempt", std::to_string(attempt)}});
      }
      co_return std::move(*parsed);
    }
    // Overwrites the earlier failure, so the next prompt lists only what is wrong with the newest
    // reply.
    last = std::move(parsed.error());
    if (log::enabled(log::Level::Debug)) {
      log::debug(kStructuredTarget, "structured output retry failed: " + last.display(),
                 {{"attempt", std::to_string(attempt)}});
    }
  }
  co_return Err(structured_output_failure(retry_, last));
}

}  // namespace quorvel::tamrix::output
