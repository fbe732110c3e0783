// TeamsAlertNode: one Adaptive Card with a coloured title line, the message
// and, when metadata gives any, a fact list. `channel` is declared but has
// no place in the card.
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

// `colour` is a named Adaptive Card text colour, not a hex value, so the client chooses the actual
// shade. `emoji` holds the UTF-8 bytes of the symbol itself.
struct TeamsStyle {
  const char* emoji;
  const char* colour;
};

// "critical" and "error" share the colour "attention" and differ only in their emoji. Any other
// text, compared exactly, falls through to the information symbol with "good".
TeamsStyle teams_style(std::string_view severity) {
  if (severity == "critical") return {"\xF0\x9F\x9A\xA8", "attention"};   // U+1F6A8
  if (severity == "error") return {"\xE2\x9D\x8C", "attention"};          // U+274C
  if (severity == "warning") return {"\xE2\x9A\xA0\xEF\xB8\x8F", "warning"};  // U+26A0 U+FE0F
  return {"\xE2\x84\xB9\xEF\xB8\x8F", "good"};                           // U+2139 U+FE0F
}

// Builds the payload from the inside out: body, card, attachment, message. Each part is moved into
// the next, so it must be complete before that step and can't be used after it. An input error
// returns before any of this starts.
Result<PreparedAlert, NodeError> teams_prepare(const ValueMap& inputs, const common::async::Clock& clock,
                                         const AlertSettings&) {
  auto read = read_chat_alert_inputs(inputs);
  if (!read) return Err(std::move(read).error());
  const ChatAlertInputs& in = *read;

  PreparedAlert p;
  p.url = in.url;
  p.identity = make_alert_identity(clock);
  const TeamsStyle style = teams_style(in.severity);

  // The card shows its elements in array order, so the order of the pushes is the layout: title
  // line, message, facts.
  Array body;
  body.push_back(Value(ValueMap{{"color", Value(style.colour)},
                                {"size", Value("Large")},
                                {"text", Value(std::string(style.emoji) + " " + alert_heading(in.severity))},
                                {"type", Value("TextBlock")},
                                {"weight", Value("Bolder")}}));
  // Adaptive Cards don't wrap a TextBlock by default, so without `wrap` a long message would be
  // cut off after one line.
  body.push_back(Value(ValueMap{{"text", Value(*in.message)}, {"type", Value("TextBlock")}, {"wrap", Value(true)}}));
  // Key and text stay separate because a FactSet lays them out as two columns. `region` with the
  // text "eu" becomes the title "region" and the value "eu", with no markup added.
  Array facts = metadata_entries(in.metadata, [](const core::SharedText& key, std::string text) {
    return Value(ValueMap{{"title", Value(key)}, {"value", Value(std::move(text))}});
  });
  if (!facts.empty()) body.push_back(Value(ValueMap{{"facts", Value(std::move(facts))}, {"type", Value("FactSet")}}));

  ValueMap card{{"$schema", Value(kAdaptiveCardSchema)},
                {"body", Value(std::move(body))},
                {"type", Value("AdaptiveCard")},
                {"version", Value("1.4")}};
  // The content type tells Teams how to read `content`, so it has to match the card built above.
  ValueMap attachment{{"content", Value(std::move(card))},
                      {"contentType", Value("application/vnd.microsoft.card.adaptive")}};
  // The card isn't posted bare: it travels as the single attachment of an object whose type is
  // "message".
  p.payload = Value(ValueMap{{"attachments", Value(Array{Value(std::move(attachment))})}, {"type", Value("message")}});
  return p;
}

}  // namespace

// Hands teams_prepare to the shared alert factory together with the node's declared inputs and
// outputs. The output list holds the same four entries as the Slack node's, so flows can read
// either result alike.
std::unique_ptr<core::NodeFactory> make_teams_alert_factory() {
  return make_shared_client_alert_factory(AlertTypeRow{
      MonitorTypeSpec{
          "TeamsAlertNode",
          kAlertCategory,
          "Send alert notifications via Microsoft Teams Incoming Webhook",
          {"alerts", "teams", "webhook", "notifications", "microsoft"},
          chat_alert_params("Teams Incoming Webhook URL",
                            {
                                {"channel", ParamType::Kind::String, "Channel override (if webhook supports it)"},
                                {"metadata", ParamType::Kind::Object, "Additional context fields"},
                            }),
          {sent_output(), response_status_output(), alert_id_output(), timestamp_output()},
      },
      "quorvel_nodes::alerts::teams",
      "teams alert webhook delivery failed",
      teams_prepare,
      std::nullopt,
  });
}

}  // namespace quorvel::nodes::monitoring
