// TransportPayload: what one protocol message between the agents of a
// governed orchestration carries, one of five kinds, and the JSON form of a
// whole envelope around it.
//
//   TransportPayload p = PayloadStatus{50.0, "plan"};
//   write_payload_json(out, p)   // {"Status":{"progress_pct":50.0,"phase":"plan"}}
//   payload_debug(p)             // Status { progress_pct: Some(50.0), phase: "plan" }
//
// The JSON form is externally tagged: one member named after the kind,
// whose object lists the fields in declaration order (not sorted). Severity
// and priority are free text here, never checked.
//
// Pure and thread-safe.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/value/value.hpp"

namespace quorvel::tamrix::planning {

struct PayloadClarification {
  std::string question;
  bool blocking = false;
  bool is_response = false;
};
struct PayloadEscalation {
  std::string severity;
  std::string problem;
  std::vector<std::string> mitigations;
  std::optional<std::string> suggested_action;
};
struct PayloadDelegation {
  std::string task;
  core::Value context;
  std::string priority;
};
struct PayloadCompletion {
  core::Value result;
  bool success = false;
};
struct PayloadStatus {
  std::optional<double> progress_pct;
  std::string phase;
};

using TransportPayload =
    std::variant<PayloadClarification, PayloadEscalation, PayloadDelegation, PayloadCompletion, PayloadStatus>;

// Appends {"<Kind>":{fields...}} without whitespace; a JSON value keeps the
// codec's form (keys sorted), a missing or non-finite number is null.
void write_payload_json(std::string& out, const TransportPayload& payload);

// The structural form shown by representations: the kind, then each field
// name and value ("Completion { result: Object {...}, success: true }").
std::string payload_debug(const TransportPayload& payload);

}  // namespace quorvel::tamrix::planning
