// DiscordAlertNode: one embed with a title, the message, a colour by
// severity, inline fields from metadata and the time it was built.
#include <utility>

#include "nodes/monitoring/alert_frame.hpp"
#include "nodes/monitoring/chat_alerts.hpp"
#include "nodes/support/text_support.hpp"

namespace quorvel::nodes::monitoring {

namespace {

using core::Array;
using core::NodeError;
using core::ParamType;
using core::Value;
using core::ValueMap;

std::int64_t discord_colour(std::string_view severity) {
  if (severity == "critical") return 0xFF0000;
  if (severity == "error") return 0xE74C3C;
  if (severity == "warning") return 0xF39C12;
  return 0x2ECC71;
}

Result<PreparedAlert, NodeError> discord_prepare(const ValueMap& inputs, const common::async::Clock& clock,
                                         const AlertSettings&) {
  const core::SharedText* url = string_input(inputs, "webhook_url");
  if (url == nullptr) return Err(NodeError::missing_input("webhook_url"));
  const core::SharedText* message = string_input(inputs, "message");
  if (message == nullptr) return Err(NodeError::missing_input("message"));
  const std::string severity = severity_input(inputs, "info");
  const core::SharedText* title = string_input(inputs, "title");
  const ValueMap* metadata = object_input(inputs, "metadata");

  PreparedAlert p;
  p.url = url->str();
  p.identity = make_alert_identity(clock);

  Array fields;
  if (metadata != nullptr) {
    std::string text;
    for (const auto& [key, value] : *metadata) {
      if (!metadata_value_text(value, text)) continue;
      fields.push_back(Value(ValueMap{{"inline", Value(true)}, {"name", Value(key)}, {"value", Value(text)}}));
    }
  }
  ValueMap embed{{"color", Value(discord_colour(severity))},
                 {"description", Value(*message)},
                 {"fields", Value(std::move(fields))},
                 {"timestamp", Value(payload_time_text(clock.system_now()))},
                 {"title", title != nullptr ? Value(*title) : Value("Alert: " + unicode_upper(severity))}};
  p.payload = Value(ValueMap{{"embeds", Value(Array{Value(std::move(embed))})}});
  return p;
}

}  // namespace

std::unique_ptr<core::NodeFactory> make_discord_alert_factory() {
  return make_shared_client_alert_factory(AlertTypeRow{
      MonitorTypeSpec{
          "DiscordAlertNode",
          kAlertCategory,
          "Send alert notifications via Discord webhook",
          {"alerts", "discord", "webhook", "notifications"},
          {
              {"webhook_url", ParamType::Kind::String, "Discord webhook URL", true},
              {"message", ParamType::Kind::String, "Alert message content", true},
              {"severity", ParamType::Kind::String, "Severity: info, warning, error, critical (default: info)"},
              {"title", ParamType::Kind::String, "Embed title (default: 'Alert: {SEVERITY}')"},
              {"metadata", ParamType::Kind::Object, "Additional embed fields"},
          },
          {sent_output(), response_status_output(), alert_id_output(), timestamp_output()},
      },
      "quorvel_nodes::alerts::discord",
      "discord alert webhook delivery failed",
      discord_prepare,
      std::nullopt,
  });
}

}  // namespace quorvel::nodes::monitoring
