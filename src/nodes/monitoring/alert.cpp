/*
 * Formats an alert for one of three channels and, when a webhook URL is given, posts it. The
 * factory reads the retry limit from the configuration and fixes it in the node; everything else
 * arrives with an execution. That execution makes an identity, builds the channel's payload, runs
 * the delivery loop over a client of its own, and returns the payload together with the delivery
 * outcome. A delivery that runs out of attempts is reported through the outputs, not as a node
 * error.
 */
#include "nodes/monitoring/alert.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>

#include <utility>

#include "core/nodes/node_support.hpp"
#include "core/runtime/execution_context.hpp"
#include "core/value/json.hpp"
#include "nodes/monitoring/alert_delivery.hpp"
#include "nodes/monitoring/alert_frame.hpp"
#include "nodes/monitoring/monitoring_frame.hpp"
#include "nodes/support/library_factory.hpp"
#include "nodes/support/shared_http_client.hpp"
#include "nodes/support/text_support.hpp"

namespace quorvel::nodes::monitoring {

namespace {

namespace asio = boost::asio;
using core::Array;
using core::NodeError;
using core::ParamType;
using core::Value;
using core::ValueMap;

// The factory uses this one description for both the registration record and the parameter lists
// of the nodes, so a parameter added here reaches both.
MonitorTypeSpec spec() {
  return {
      "AlertNode",
      kMonitoringCategory,
      "Threshold-based alerting with webhook/Slack/Discord channels",
      {"monitoring", "alerting", "webhook", "slack", "discord"},
      {
          {"alert_type", ParamType::Kind::String, "Alert channel: webhook, slack, discord (default: webhook)"},
          {"message", ParamType::Kind::String, "Alert message content", true},
          {"severity", ParamType::Kind::String, "Severity: info, warning, error, critical (default: info)"},
          {"metadata", ParamType::Kind::Object, "Additional alert metadata", false, false},
          {"webhook_url", ParamType::Kind::String, "Webhook URL for delivery"},
      },
      {sent_output(), response_status_output(), alert_id_output(), timestamp_output(),
       {"payload", ParamType::Kind::Object, "The formatted alert payload"}},
  };
}

// The same colour in two notations: Slack takes a hex string, Discord an integer. "#E74C3C" and
// 0xE74C3C must be changed together.
struct Style {
  const char* slack_colour;
  const char* slack_emoji;
  std::int64_t discord_colour;
};

// Matching is exact and any other text falls back to the info style, so "Critical" is shown in
// green. The severity text itself is still passed on as given.
Style style_of(std::string_view severity) {
  if (severity == "critical") return {"#FF0000", ":rotating_light:", 0xFF0000};
  if (severity == "error") return {"#E74C3C", ":x:", 0xE74C3C};
  if (severity == "warning") return {"#F39C12", ":warning:", 0xF39C12};
  return {"#2ECC71", ":information_source:", 0x2ECC71};
}

// Integer and string metadata as (key, text), in key order.
template <class Fn>
void for_each_text_entry(const ValueMap& metadata, Fn&& fn) {
  // Booleans, floats and nested values are passed over without notice. From {"host": "a", "code":
  // 7, "ok": true} the callback sees code and host.
  for (const auto& [key, value] : metadata) {
    if (const auto* i = value.as_integer()) {
      fn(key, std::to_string(*i));
    } else if (const auto* s = value.as_string()) {
      fn(key, s->str());
    }
  }
}

// The one format that carries the alert id. Kept metadata retains its type, so 7 stays a number
// and true stays a boolean, whereas the chat formats turn integers into text and drop booleans.
// Floats, nulls, arrays and objects are left out here too.
Value generic_payload(const AlertIdentity& id, std::string_view message, std::string_view severity,
                      const ValueMap& metadata, std::int64_t now_secs) {
  ValueMap kept;
  for (const auto& [key, value] : metadata) {
    if (value.as_bool() != nullptr || value.as_integer() != nullptr || value.as_string() != nullptr) {
      kept.insert(key, value);
    }
  }
  return Value(ValueMap{{"alert_id", Value(id.alert_id)},
                        {"message", Value(message)},
                        {"metadata", Value(std::move(kept))},
                        {"severity", Value(severity)},
                        {"timestamp", Value(now_secs)}});
}

Value slack_payload(std::string_view message, std::string_view severity, const ValueMap& metadata) {
  const Style style = style_of(severity);
  Array blocks;
  // The header is plain text, so the emoji is given as its shortcode; severity "error" gives ":x:
  // Alert: ERROR".
  blocks.push_back(Value(ValueMap{
      {"text", Value(ValueMap{{"text", Value(std::string(style.slack_emoji) + " Alert: " + unicode_upper(severity))},
                              {"type", Value("plain_text")}})},
      {"type", Value("header")}}));
  blocks.push_back(Value(ValueMap{{"text", Value(ValueMap{{"text", Value(message)}, {"type", Value("mrkdwn")}})},
                                  {"type", Value("section")}}));
  Array fields;
  for_each_text_entry(metadata, [&fields](const core::SharedText& key, std::string text) {
    fields.push_back(
        Value(ValueMap{{"text", Value("*" + key.str() + ":* " + text)}, {"type", Value("mrkdwn")}}));
  });
  // `fields` is tested before it is moved. With no usable metadata the block is omitted, because
  // Slack does not accept a section without content.
  if (!fields.empty()) blocks.push_back(Value(ValueMap{{"fields", Value(std::move(fields))}, {"type", Value("section")}}));
  return Value(ValueMap{{"attachments", Value(Array{Value(ValueMap{{"blocks", Value(std::move(blocks))},
                                                                   {"color", Value(style.slack_colour)}})})}});
}

// Unlike the Slack form, `fields` is present even when empty. The time is taken as a full clock
// reading because the embed's timestamp is written as date-time text, not as a count of seconds.
Value discord_payload(std::string_view message, std::string_view severity, const ValueMap& metadata,
                      common::async::SystemTime now) {
  Array fields;
  for_each_text_entry(metadata, [&fields](const core::SharedText& key, std::string text) {
    fields.push_back(Value(ValueMap{{"inline", Value(true)}, {"name", Value(key)}, {"value", Value(std::move(text))}}));
  });
  ValueMap embed{{"color", Value(style_of(severity).discord_colour)},
                 {"description", Value(message)},
                 {"fields", Value(std::move(fields))},
                 {"timestamp", Value(payload_time_text(now))},
                 {"title", Value("Alert: " + unicode_upper(severity))}};
  return Value(ValueMap{{"embeds", Value(Array{Value(std::move(embed))})}});
}

class AlertNode final : public core::nodes::ParamListNode {
 public:
  AlertNode(const MonitorTypeSpec& s, std::uint32_t max_retries)
      : core::nodes::ParamListNode(monitor_instance_params(s.inputs), monitor_instance_params(s.outputs)),
        max_retries_(max_retries) {}

  std::string_view type_name() const override { return "AlertNode"; }

  // A coroutine: `inputs` is held by value in its frame, so the pointers taken from it below stay
  // valid across the co_await points.
  asio::awaitable<Result<ValueMap, NodeError>> execute(ValueMap inputs,
                                                       const core::ExecutionContext& ctx) const override {
    const core::SharedText* message = string_input(inputs, "message");
    if (message == nullptr) co_return Err(NodeError::missing_input("message"));
    const std::string alert_type(string_or(inputs, "alert_type", "webhook"));
    const std::string severity(string_or(inputs, "severity", "info"));
    const ValueMap* given = object_input(inputs, "metadata");
    // Absent metadata, or metadata that is not an object, becomes an empty map, so the formatters
    // need no null case.
    const ValueMap metadata = given != nullptr ? *given : ValueMap{};
    const core::SharedText* webhook_url = string_input(inputs, "webhook_url");

    common::async::Clock& clock = ctx.clock();
    const AlertIdentity identity = make_alert_identity(clock);
    Value payload;
    if (alert_type == "discord") {
      payload = discord_payload(message->view(), severity, metadata, clock.system_now());
    } else if (alert_type == "slack") {
      // Any type other than "discord" and "slack" takes the generic branch below, so a misspelt
      // channel produces the webhook object instead of an error.
      payload = slack_payload(message->view(), severity, metadata);
    } else {
      const auto now =
          std::chrono::floor<std::chrono::seconds>(clock.system_now().time_since_epoch()).count();
      payload = generic_payload(identity, message->view(), severity, metadata, static_cast<std::int64_t>(now));
    }

    DeliveryOutcome outcome;
    // Without a URL the node just formats: no client is built, and `outcome` keeps its initial
    // values.
    if (webhook_url != nullptr) {
      asio::io_context* io = io_context_of(co_await asio::this_coro::executor);
      // The client needs an io_context to run on. The check sits inside this branch, so formatting
      // alone works on any executor.
      if (io == nullptr) {
        co_return Err(NodeError::execution_failed("failed to build HTTP client: the execution runs on no io_context"));
      }
      net::HttpClient client(*io, bounded_client_options(kAlertRequestTimeout));
      const std::string url = webhook_url->str();
      // Serialised once, so repeated attempts post identical bytes, including the same alert id
      // and time. `payload` itself stays intact for the output.
      const std::string body = core::json::write(payload);
      // Under the Webhook rule a transport failure or a status of 500 and above is tried again,
      // while a 404 ends the loop at once. The limit counts retries after the first attempt: with
      // 2 there are up to three posts, with waits of 100 and 200 ms between them.
      const DeliveryPolicy policy{max_retries_, StatusRule::Webhook, "quorvel_nodes::monitoring::alert",
                                  "alert webhook delivery failed"};
      // The callback captures by reference, and post_alert takes its arguments by reference as
      // well. `client`, `url` and `body` must therefore remain named locals of this coroutine,
      // which outlive the awaited loop.
      outcome = co_await run_delivery(policy, clock,
                                      [&client, &url, &body](std::uint32_t) { return post_alert(client, url, body); });
    }
    ValueMap out;
    out.insert("sent", Value(outcome.sent));
    out.insert("response_status", Value(outcome.response_status));
    out.insert("alert_id", Value(identity.alert_id));
    out.insert("timestamp", Value(identity.timestamp));
    out.insert("payload", std::move(payload));
    co_return out;
  }

 private:
  // Set once at construction from a value read_max_retries has accepted, hence at most 1000.
  std::uint32_t max_retries_;
};

}  // namespace

// The spec is shared with the closure, so it lives as long as the factory can still create nodes.
// A bad `max_retries` fails when the node is created, before any alert is sent.
std::unique_ptr<core::NodeFactory> make_alert_factory() {
  auto s = std::make_shared<const MonitorTypeSpec>(spec());
  return make_library_factory(monitor_metadata(*s), [s](ValueMap config) -> core::NodeResult {
    auto retries = read_max_retries(config);
    if (!retries) return Err(std::move(retries).error());
    return std::shared_ptr<const core::Node>(std::make_shared<AlertNode>(*s, *retries));
  });
}

}  // namespace quorvel::nodes::monitoring
