// SlackAlertNode: one attachment coloured by severity, holding a header
// block, the message block and, when metadata gives any, a fields block.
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

// Both members point to string literals, so a style can be copied and kept freely. `colour` is the
// hex value for the attachment, and `emoji` is a Slack shortcode placed in front of the heading.
struct SlackStyle {
  const char* colour;
  const char* emoji;
};

// Compares exactly, and any severity other than these three gets the green information style, so
// no input fails here.
SlackStyle slack_style(std::string_view severity) {
  if (severity == "critical") return {"#FF0000", ":rotating_light:"};
  if (severity == "error") return {"#E74C3C", ":x:"};
  if (severity == "warning") return {"#F39C12", ":warning:"};
  return {"#2ECC71", ":information_source:"};
}

Value text_object(std::string text, const char* type) {
  return Value(ValueMap{{"text", Value(std::move(text))}, {"type", Value(type)}});
}

// Builds the request without sending it. Unusable inputs return their error before an identity is
// made, and the result carries the URL, the identity and the finished JSON payload.
Result<PreparedAlert, NodeError> slack_prepare(const ValueMap& inputs, const common::async::Clock& clock,
                                         const AlertSettings&) {
  auto read = read_chat_alert_inputs(inputs);
  if (!read) return Err(std::move(read).error());
  const ChatAlertInputs& in = *read;
  const core::SharedText* channel = string_input(inputs, "channel");

  PreparedAlert p;
  p.url = in.url;
  p.identity = make_alert_identity(clock);
  const SlackStyle style = slack_style(in.severity);

  // Each metadata entry becomes one mrkdwn text with a bold key: `region` with the text "eu" gives
  // "*region:* eu".
  Array fields = metadata_entries(in.metadata, [](const core::SharedText& key, std::string text) {
    return text_object("*" + key.str() + ":* " + text, "mrkdwn");
  });
  Array blocks;
  // Slack accepts only plain_text in a header block, so the heading can't use the mrkdwn type of
  // the blocks below it. Blocks are shown in the order they are pushed.
  blocks.push_back(Value(ValueMap{
      {"text", text_object(std::string(style.emoji) + " " + alert_heading(in.severity), "plain_text")},
      {"type", Value("header")}}));
  blocks.push_back(Value(ValueMap{{"text", text_object(in.message->str(), "mrkdwn")}, {"type", Value("section")}}));
  if (!fields.empty()) blocks.push_back(Value(ValueMap{{"fields", Value(std::move(fields))}, {"type", Value("section")}}));

  ValueMap payload;
  // The coloured bar belongs to an attachment, which is why the blocks are nested in one instead
  // of standing at the top level of the payload.
  payload.insert("attachments",
                 Value(Array{Value(ValueMap{{"blocks", Value(std::move(blocks))}, {"color", Value(style.colour)}})}));
  // The key is left out entirely when no channel was given, so the payload then names no channel
  // of its own.
  if (channel != nullptr) payload.insert("channel", Value(*channel));
  p.payload = Value(std::move(payload));
  return p;
}

}  // namespace

// Ties slack_prepare to the parameters it reads. `channel` and `metadata` are passed as additions
// to what chat_alert_params declares from the URL description.
std::unique_ptr<core::NodeFactory> make_slack_alert_factory() {
  return make_shared_client_alert_factory(AlertTypeRow{
      MonitorTypeSpec{
          "SlackAlertNode",
          kAlertCategory,
          "Send alert notifications via Slack Incoming Webhook",
          {"alerts", "slack", "webhook", "notifications"},
          chat_alert_params("Slack Incoming Webhook URL",
                            {
                                {"channel", ParamType::Kind::String, "Channel override (if webhook supports it)"},
                                {"metadata", ParamType::Kind::Object, "Additional context fields"},
                            }),
          {sent_output(), response_status_output(), alert_id_output(), timestamp_output()},
      },
      "quorvel_nodes::alerts::slack",
      "slack alert webhook delivery failed",
      slack_prepare,
      std::nullopt,
  });
}

}  // namespace quorvel::nodes::monitoring
