/*
 * Renders an orchestration error as its fixed text. The visit picks a lambda by payload type:
 * kinds with fields of their own build their sentence in place, while those derived from Text
 * share one lambda that takes the surrounding words from a table, indexed by the variant's
 * position.
 */
#include "tamrix/executor/structured_llm/orchestration_error.hpp"

#include <string_view>

#include "common/overloaded.hpp"
#include "common/quote.hpp"

namespace quorvel::tamrix::executor {

namespace {

// The words around the one text of the kinds that carry a single text, by
// kind; kinds with other payloads have empty rows.
struct Around {
  std::string_view before;
  std::string_view after;
};
// Rows are positional and must follow the order of Detail's alternatives. ContextWriteDenied is
// index 11, so a key "k" takes row 11 and prints "context write denied: key 'k' not in write
// projection".
constexpr Around kAround[] = {
    {"LLM call failed: ", ""},
    {},
    {},
    {"plan validation failed: ", ""},
    {"plan modification rejected: ", ""},
    {},
    {"agent spawn failed: ", ""},
    {},
    {"agent instance not found: ", ""},
    {"invalid state transition: ", ""},
    {},
    {"context write denied: key '", "' not in write projection"},
    {"projection not subset of parent: ", ""},
    {"message routing failed: ", ""},
    {"channel error: ", ""},
    {},
    {"invalid allocation: ", ""},
    {"configuration error: ", ""},
    {"operation timed out: ", ""},
    {"internal error: ", ""},
    {},
    {"envelope adapter error: ", ""},
    {"cascade failed: ", ""},
    {"bypass required for held action ", ""},
    {},
    {"vacancy detected: agent ", ""},
    {"governance violation: ", ""},
};
// Stops the build when a row is missing or extra; two swapped rows would still compile and print
// each other's wording.
static_assert(std::size(kAround) == std::variant_size_v<OrchestrationError::Detail>);

}  // namespace

std::string OrchestrationError::to_string() const {
  using K = OrchestrationError;
  // A new kind derived from Text binds to the last lambda and needs only a table row; one with
  // another payload does not compile until it gets a lambda here.
  return std::visit(
      common::Overloaded{
          [](const K::StructuredOutputParse& e) {
            return "structured output parsing failed after " + std::to_string(e.retries) + " retries: " + e.message;
          },
          [](const K::EmptyResponse&) { return std::string("LLM returned empty response"); },
          [](const K::PlanState& e) { return "plan in state " + e.state + ", expected " + e.expected; },
          [](const K::MaxAgentsExceeded& e) {
            return "max agents exceeded: limit " + std::to_string(e.limit) + ", currently active " +
                   std::to_string(e.active);
          },
          [](const K::RequiredContextKeysMissing& e) {
            return "required context key(s) missing: " + common::join(e.keys, ", ");
          },
          [](const K::InsufficientBudget& e) {
            return "insufficient budget: " + e.dimension + " \u2014 requested " + e.requested + ", available " +
                   e.available;
          },
          [](const K::ClearanceViolation& e) {
            // std::to_string promotes the 8-bit levels to int, so they print as numbers, not
            // characters.
            return "clearance violation: agent level " + std::to_string(e.agent_level) + " < required " +
                   std::to_string(e.required);
          },
          [](const K::DerelictionDetected& e) {
            return "dereliction detected: agent " + e.agent + " failed duty '" + e.duty + "'";
          },
          [this](const K::Text& e) {
            // `e` is seen only as the Text base, so the concrete kind has to come from the
            // variant's index.
            const Around& a = kAround[detail().index()];
            std::string out;
            out.reserve(a.before.size() + e.text.size() + a.after.size());
            out.append(a.before).append(e.text).append(a.after);
            return out;
          },
      },
      detail());
}

}  // namespace quorvel::tamrix::executor
