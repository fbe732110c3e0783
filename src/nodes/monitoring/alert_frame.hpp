// The node frame of the four alert types that post through the shared alert
// client (Slack, Teams, Discord, PagerDuty): a type gives its description,
// its log labels and how it turns inputs into a target URL and a payload;
// the frame reads `max_retries` (and `events_url` where asked), runs the
// delivery loop and gives `sent`, `response_status`, `alert_id`,
// `timestamp` and the type's own extra outputs.
//
// Factories and nodes are immutable; executions share only the client.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/async/clock.hpp"
#include "common/result.hpp"
#include "core/node/node.hpp"
#include "core/node/node_error.hpp"
#include "core/value/value.hpp"
#include "nodes/monitoring/alert_delivery.hpp"
#include "nodes/monitoring/monitoring_frame.hpp"

namespace quorvel::nodes::monitoring {

struct AlertSettings {
  std::uint32_t max_retries = kDefaultMaxRetries;
  std::string events_url;  // only for the types that read it
};

struct PreparedAlert {
  std::string url;
  core::Value payload;  // sent as compact JSON with sorted keys
  AlertIdentity identity;
  core::ValueMap extra_outputs;
};

using PrepareAlert = std::function<Result<PreparedAlert, core::NodeError>(
    const core::ValueMap& inputs, const common::async::Clock& clock, const AlertSettings& settings)>;

struct AlertTypeRow {
  MonitorTypeSpec spec;
  std::string_view log_target;
  std::string_view log_message;
  PrepareAlert prepare;
  // When set, the configuration's `events_url` string (else this default)
  // is kept in the settings.
  std::optional<std::string> default_events_url;
};

std::unique_ptr<core::NodeFactory> make_shared_client_alert_factory(AlertTypeRow row);

// Output rows every alert type declares after its own.
MonitorParam sent_output();
MonitorParam response_status_output();
MonitorParam alert_id_output();
MonitorParam timestamp_output();

// The severity text of the chat inputs: the string under "severity", else
// `fallback`.
std::string severity_input(const core::ValueMap& inputs, std::string_view fallback);

// What every chat webhook type reads: `webhook_url` and `message` (both
// required, refused in that order), `severity` ("info" when absent) and the
// optional `metadata` object.
struct ChatAlertInputs {
  std::string url;
  const core::SharedText* message = nullptr;
  std::string severity;
  const core::ValueMap* metadata = nullptr;
};
Result<ChatAlertInputs, core::NodeError> read_chat_alert_inputs(const core::ValueMap& inputs);

// The input rows a chat webhook type declares first (webhook URL, message,
// severity), then its own `extra` rows.
std::vector<MonitorParam> chat_alert_params(std::string_view url_description, std::vector<MonitorParam> extra);

// One value per metadata entry that has a text (metadata_value_text), made by
// `make` from the key and that text, in key order; empty without metadata.
core::Array metadata_entries(const core::ValueMap* metadata,
                             const std::function<core::Value(const core::SharedText& key, std::string text)>& make);

// "Alert: " and the severity in upper case: the heading of a chat message.
std::string alert_heading(std::string_view severity);

}  // namespace quorvel::nodes::monitoring
