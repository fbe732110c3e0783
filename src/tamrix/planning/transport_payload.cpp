/*
 * Renders a TransportPayload as text in two forms, a JSON object and a debug representation. Each
 * form is one std::visit whose lambdas append to a string field by field, in a hand-written order,
 * so a field added to a payload struct shows up in neither until both visitors name it. In the
 * JSON form a lambda opens the kind's member and its inner object and leaves both open for the
 * shared tail to close. Free text goes through the JSON string writer in one form and the quoting
 * helper in the other; nested values go through their own renderers.
 */
#include "tamrix/planning/transport_payload.hpp"

#include <cmath>

#include "common/float_text.hpp"
#include "common/quote.hpp"
#include "core/value/json_writer.hpp"
#include "core/value/value_debug.hpp"

namespace quorvel::tamrix::planning {

namespace {

namespace json = core::json;

// Joins the lambdas into one callable; the using declaration brings every operator() into one
// overload set, so the payload's type picks the lambda. F is deduced from the braces by C++20
// aggregate deduction. No lambda here is generic, so a kind added to the variant stops compiling
// until both visitors handle it.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};

// Writes the separator before the name, so no member needs to know whether another follows.
// `first` must be true for the opening member of each object, the kind tag included, and for no
// other; the caller must append a value next, since the text ends in a colon.
void key(std::string& out, std::string_view name, bool first = false) {
  if (!first) out += ',';
  json::write_string(out, name);
  out += ':';
}

void write_bool(std::string& out, bool b) { out += b ? "true" : "false"; }

// An absent text becomes null while a present but empty one becomes "", so the two stay distinct.
void write_optional_text(std::string& out, const std::optional<std::string>& text) {
  if (text) json::write_string(out, *text);
  else out += "null";
}

// Keeps absence apart from text that happens to read None: the first is bare, the second comes out
// as Some("None").
void debug_optional_text(std::string& out, const std::optional<std::string>& text) {
  if (!text) {
    out += "None";
    return;
  }
  out += "Some(";
  common::append_quoted(out, *text);
  out += ')';
}

}  // namespace

// Appends to whatever `out` already holds, so an envelope can be built around the payload. For a
// clarification "Go?" that blocks and is no response, the result is
// {"Clarification":{"question":"Go?","blocking":true,"is_response":false}}.
void write_payload_json(std::string& out, const TransportPayload& payload) {
  out += '{';
  std::visit(Overload{
                 [&](const PayloadClarification& p) {
                   key(out, "Clarification", true);
                   out += '{';
                   key(out, "question", true);
                   json::write_string(out, p.question);
                   key(out, "blocking");
                   write_bool(out, p.blocking);
                   key(out, "is_response");
                   write_bool(out, p.is_response);
                 },
                 [&](const PayloadEscalation& p) {
                   key(out, "Escalation", true);
                   out += '{';
                   key(out, "severity", true);
                   json::write_string(out, p.severity);
                   key(out, "problem");
                   json::write_string(out, p.problem);
                   key(out, "mitigations");
                   out += '[';
                   // Without mitigations the loop adds nothing and the member is still written, as
                   // [].
                   for (std::size_t i = 0; i < p.mitigations.size(); ++i) {
                     if (i != 0) out += ',';
                     json::write_string(out, p.mitigations[i]);
                   }
                   out += ']';
                   key(out, "suggested_action");
                   write_optional_text(out, p.suggested_action);
                 },
                 [&](const PayloadDelegation& p) {
                   key(out, "Delegation", true);
                   out += '{';
                   key(out, "task", true);
                   json::write_string(out, p.task);
                   key(out, "context");
                   json::write(out, p.context);
                   key(out, "priority");
                   json::write_string(out, p.priority);
                 },
                 [&](const PayloadCompletion& p) {
                   key(out, "Completion", true);
                   out += '{';
                   key(out, "result", true);
                   json::write(out, p.result);
                   key(out, "success");
                   write_bool(out, p.success);
                 },
                 [&](const PayloadStatus& p) {
                   key(out, "Status", true);
                   out += '{';
                   // The key is written even without a progress figure, so the object has the same
                   // members either way.
                   key(out, "progress_pct", true);
                   // The codec writes a non-finite float as null.
                   if (p.progress_pct) json::write_float(out, *p.progress_pct);
                   else out += "null";
                   key(out, "phase");
                   json::write_string(out, p.phase);
                 },
             },
             payload);
  // Closes the inner object, then the outer one. A lambda must therefore return with exactly these
  // two open, having closed any array of its own.
  out += "}}";
}

std::string payload_debug(const TransportPayload& payload) {
  std::string out;
  std::visit(Overload{
                 [&](const PayloadClarification& p) {
                   out += "Clarification { question: ";
                   common::append_quoted(out, p.question);
                   // Each literal carries the separator and field name along with the value, and
                   // the last one also closes the brace.
                   out += p.blocking ? ", blocking: true" : ", blocking: false";
                   out += p.is_response ? ", is_response: true }" : ", is_response: false }";
                 },
                 [&](const PayloadEscalation& p) {
                   out += "Escalation { severity: ";
                   common::append_quoted(out, p.severity);
                   out += ", problem: ";
                   common::append_quoted(out, p.problem);
                   out += ", mitigations: ";
                   common::append_quoted_list(out, p.mitigations);
                   out += ", suggested_action: ";
                   debug_optional_text(out, p.suggested_action);
                   out += " }";
                 },
                 [&](const PayloadDelegation& p) {
                   out += "Delegation { task: ";
                   common::append_quoted(out, p.task);
                   out += ", context: " + core::value_debug_text(p.context, core::DebugStyle::Json) + ", priority: ";
                   common::append_quoted(out, p.priority);
                   out += " }";
                 },
                 [&](const PayloadCompletion& p) {
                   out += "Completion { result: " + core::value_debug_text(p.result, core::DebugStyle::Json);
                   out += p.success ? ", success: true }" : ", success: false }";
                 },
                 [&](const PayloadStatus& p) {
                   out += "Status { progress_pct: ";
                   // The test is for presence, not value, so a progress of zero still prints
                   // inside Some(...).
                   out += p.progress_pct ? "Some(" + common::debug_float(*p.progress_pct) + ")" : "None";
                   out += ", phase: ";
                   common::append_quoted(out, p.phase);
                   out += " }";
                 },
             },
             payload);
  return out;
}

}  // namespace quorvel::tamrix::planning
