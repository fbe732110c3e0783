// PagerDutyAlertNode: one Events API v2 trigger event per execution. The
// routing key travels only in the event body; the deduplication key is the
// workflow's or a fresh one, and is given back.
#include <utility>

#include "common/uuid.hpp"
#include "nodes/monitoring/alert_frame.hpp"
#include "nodes/monitoring/chat_alerts.hpp"

namespace quorvel::nodes::monitoring {

namespace {

using core::NodeError;
using core::ParamType;
using core::Value;
using core::ValueMap;

// Matching is exact, case included: "Critical" passed here gives "warning", as does any unknown
// word. The result may be a view of the argument, which must then outlive it.
std::string_view event_severity(std::string_view severity) {
  if (severity == "critical" || severity == "error" || severity == "info") return severity;
  return "warning";
}

// Only builds the event; delivery is left to the alert frame that receives this function through
// the factory row. The routing key is checked before the summary, so when both are absent the
// error names `routing_key`.
Result<PreparedAlert, NodeError> pagerduty_prepare(const ValueMap& inputs, const common::async::Clock& clock,
                                         const AlertSettings& settings) {
  // A value that is not a string counts as missing here, and likewise for the optional inputs
  // below.
  const core::SharedText* routing_key = string_input(inputs, "routing_key");
  if (routing_key == nullptr) return Err(NodeError::missing_input("routing_key"));
  const core::SharedText* summary = string_input(inputs, "summary");
  if (summary == nullptr) return Err(NodeError::missing_input("summary"));
  const std::string severity = severity_input(inputs, "warning");
  const core::SharedText* source = string_input(inputs, "source");
  const core::SharedText* component = string_input(inputs, "component");
  const core::SharedText* given_key = string_input(inputs, "dedup_key");
  // A given key is used unchanged, even when empty. Without one, each execution gets its own UUID,
  // so its event is not grouped with earlier ones; callers who want grouping must pass a key.
  const std::string dedup_key = given_key != nullptr ? given_key->str() : common::uuid_v4();

  PreparedAlert p;
  p.url = settings.events_url;
  p.identity = make_alert_identity(clock);
  ValueMap payload{{"severity", Value(event_severity(severity))},
                   {"source", source != nullptr ? Value(*source) : Value("quorvel")},
                   {"summary", Value(*summary)},
                   {"timestamp", Value(payload_time_text(clock.system_now()))}};
  // Left out altogether when not given, unlike `source`, which has a default. It must be added
  // before the payload is moved into the envelope below.
  if (component != nullptr) payload.insert("component", Value(*component));
  // The routing and deduplication keys sit beside the inner payload, not within it, as the Events
  // API v2 expects.
  p.payload = Value(ValueMap{{"dedup_key", Value(dedup_key)},
                             {"event_action", Value("trigger")},
                             {"payload", Value(std::move(payload))},
                             {"routing_key", Value(*routing_key)}});
  // The same key as in the event body, so a workflow can feed it to a later execution and have
  // both events grouped.
  p.extra_outputs.insert("dedup_key", Value(dedup_key));
  return p;
}

}  // namespace

// The two inputs marked required match the two refusals in pagerduty_prepare; change them
// together. `dedup_key` is declared both as an input and as an output.
std::unique_ptr<core::NodeFactory> make_pagerduty_alert_factory() {
  return make_shared_client_alert_factory(AlertTypeRow{
      MonitorTypeSpec{
          "PagerDutyAlertNode",
          kAlertCategory,
          "Send alert notifications via PagerDuty Events API v2",
          {"alerts", "pagerduty", "incident", "notifications"},
          {
              {"routing_key", ParamType::Kind::String, "`PagerDuty` Events API v2 routing key", true},
              {"summary", ParamType::Kind::String, "Alert summary message", true},
              {"severity", ParamType::Kind::String, "Severity: info, warning, error, critical (default: warning)"},
              {"source", ParamType::Kind::String, "Source of the alert"},
              {"component", ParamType::Kind::String, "Component that generated the alert"},
              {"dedup_key", ParamType::Kind::String, "Deduplication key for alert grouping"},
          },
          {sent_output(), response_status_output(),
           {"dedup_key", ParamType::Kind::String, "Deduplication key used"}, alert_id_output(), timestamp_output()},
      },
      "quorvel_nodes::alerts::pagerduty",
      "pagerduty alert delivery failed",
      pagerduty_prepare,
      std::string(kPagerDutyEventsUrl),
  });
}

}  // namespace quorvel::nodes::monitoring
