// DiscordAlertNode: one embed with a title, the message, a colour by
// severity, inline fields from metadata and the time it was built.
#include <utility>

#include "nodes/monitoring/alert_frame.hpp"
#include "nodes/monitoring/chat_alerts.hpp"

namespace quorvel::nodes::monitoring {

namespace {

using core::Array;
using core::NodeError;
using core::ParamType;
using core::Value;
using core::ValueMap;

// Matching is exact and case-sensitive, so a severity not listed here, such as "info" or
// "Critical", takes the last colour. Discord expects the colour as one integer, so 0xFF0000 goes
// out as 16711680.
std::int64_t discord_colour(std::string_view severity) {
  if (severity == "critical") return 0xFF0000;
  if (severity == "error") return 0xE74C3C;
  if (severity == "warning") return 0xF39C12;
  return 0x2ECC71;
}

// Sends nothing itself: it turns the inputs into a url, an identity and a payload, and an input
// error from the shared reader is returned before any of them is built. The settings parameter is
// unnamed because nothing here depends on it.
Result<PreparedAlert, NodeError> discord_prepare(const ValueMap& inputs, const common::async::Clock& clock,
                                         const AlertSettings&) {
  auto read = read_chat_alert_inputs(inputs);
  if (!read) return Err(std::move(read).error());
  const ChatAlertInputs& in = *read;
  // May be null, in which case the embed's title is the heading built from the severity.
  const core::SharedText* title = string_input(inputs, "title");

  PreparedAlert p;
  p.url = in.url;
  p.identity = make_alert_identity(clock);

  // Each entry becomes one embed field. The inline flag lets Discord set short fields side by side
  // instead of one per row.
  Array fields = metadata_entries(in.metadata, [](const core::SharedText& key, std::string text) {
    return Value(ValueMap{{"inline", Value(true)}, {"name", Value(key)}, {"value", Value(std::move(text))}});
  });
  ValueMap embed{{"color", Value(discord_colour(in.severity))},
                 {"description", Value(*in.message)},
                 {"fields", Value(std::move(fields))},
                 {"timestamp", Value(payload_time_text(clock.system_now()))},
                 {"title", title != nullptr ? Value(*title) : Value(alert_heading(in.severity))}};
  // A Discord webhook takes a list of embeds, so the single embed is wrapped in an array.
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
          chat_alert_params("Discord webhook URL",
                            {
                                {"title", ParamType::Kind::String, "Embed title (default: 'Alert: {SEVERITY}')"},
                                {"metadata", ParamType::Kind::Object, "Additional embed fields"},
                            }),
          {sent_output(), response_status_output(), alert_id_output(), timestamp_output()},
      },
      "quorvel_nodes::alerts::discord",
      "discord alert webhook delivery failed",
      discord_prepare,
      std::nullopt,
  });
}

}  // namespace quorvel::nodes::monitoring
