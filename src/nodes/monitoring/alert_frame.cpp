/*
 * Takes one alert from node inputs to delivery outputs. The factory reads the configuration once
 * into settings and gives them to each node it makes, along with a type row shared by all of them.
 * On execution the row's prepare function turns the inputs into a URL, payload and identity, and
 * the payload text then goes through the delivery loop on the shared client. An undelivered alert
 * is still a normal result with `sent` false; errors come from refused preparation or a missing
 * client. The free functions below are pieces from which a type builds its row and its prepare
 * function.
 */
#include "nodes/monitoring/alert_frame.hpp"

#include <boost/asio/this_coro.hpp>

#include <iterator>
#include <utility>

#include "core/nodes/node_support.hpp"
#include "core/runtime/execution_context.hpp"
#include "core/value/json.hpp"
#include "nodes/support/library_factory.hpp"
#include "nodes/support/text_support.hpp"

namespace quorvel::nodes::monitoring {

namespace {

namespace asio = boost::asio;
using core::NodeError;
using core::ParamType;
using core::Value;
using core::ValueMap;

class SharedClientAlertNode final : public core::nodes::ParamListNode {
 public:
  // The base class is initialised before the members, so both parameter lists are read from `row`
  // before it is moved into `row_`.
  SharedClientAlertNode(std::shared_ptr<const AlertTypeRow> row, AlertSettings settings)
      : core::nodes::ParamListNode(monitor_instance_params(row->spec.inputs), monitor_instance_params(row->spec.outputs)),
        row_(std::move(row)),
        settings_(std::move(settings)) {}

  std::string_view type_name() const override { return row_->spec.type_name; }

  asio::awaitable<Result<ValueMap, NodeError>> execute(ValueMap inputs,
                                                       const core::ExecutionContext& ctx) const override {
    // Preparation runs once, ahead of the retry loop, so all attempts of an execution carry the
    // same alert_id and timestamp.
    auto prepared = row_->prepare(inputs, ctx.clock(), settings_);
    if (!prepared) co_return Err(std::move(prepared).error());
    const std::string body = core::json::write(prepared->payload);
    net::HttpClient* client = co_await shared_alert_client();
    if (client == nullptr) {
      co_return Err(NodeError::execution_failed("failed to build HTTP client: the execution runs on no io_context"));
    }
    const DeliveryPolicy policy{settings_.max_retries, StatusRule::Chat, row_->log_target, row_->log_message};
    const std::string& url = prepared->url;
    // The lambda holds references to the URL and body. Both live in this coroutine's frame, which
    // stays until the awaited loop ends, so the loop must not be detached from it.
    const DeliveryOutcome outcome = co_await run_delivery(
        policy, ctx.clock(), [client, &url, &body](std::uint32_t) { return post_alert(*client, url, body); });
    ValueMap out = std::move(prepared->extra_outputs);
    out.insert("sent", Value(outcome.sent));
    out.insert("response_status", Value(outcome.response_status));
    out.insert("alert_id", Value(prepared->identity.alert_id));
    out.insert("timestamp", Value(prepared->identity.timestamp));
    co_return out;
  }

 private:
  std::shared_ptr<const AlertTypeRow> row_;
  AlertSettings settings_;
};

}  // namespace

std::unique_ptr<core::NodeFactory> make_shared_client_alert_factory(AlertTypeRow row) {
  // The metadata has to be taken first, because the next line moves `row` away.
  core::NodeMetadata metadata = monitor_metadata(row.spec);
  auto shared = std::make_shared<const AlertTypeRow>(std::move(row));
  return make_library_factory(std::move(metadata), [shared](ValueMap config) -> core::NodeResult {
    auto retries = read_max_retries(config);
    if (!retries) return Err(std::move(retries).error());
    AlertSettings settings{*retries, {}};
    // Without a default the configuration's `events_url` is ignored and the setting stays empty.
    if (shared->default_events_url) {
      settings.events_url = std::string(string_or(config, "events_url", *shared->default_events_url));
    }
    return std::shared_ptr<const core::Node>(std::make_shared<SharedClientAlertNode>(shared, std::move(settings)));
  });
}

MonitorParam sent_output() {
  return {"sent", ParamType::Kind::Boolean, "Whether the alert was sent successfully"};
}
MonitorParam response_status_output() {
  return {"response_status", ParamType::Kind::Integer, "HTTP response status code"};
}
MonitorParam alert_id_output() { return {"alert_id", ParamType::Kind::String, "Generated alert identifier"}; }
MonitorParam timestamp_output() {
  return {"timestamp", ParamType::Kind::Integer, "Alert timestamp (Unix epoch seconds)"};
}

std::string severity_input(const ValueMap& inputs, std::string_view fallback) {
  return std::string(string_or(inputs, "severity", fallback));
}

// The result borrows from `inputs`: `message` and `metadata` are pointers into it, so it must not
// outlive the map. The URL and severity are copies.
Result<ChatAlertInputs, NodeError> read_chat_alert_inputs(const ValueMap& inputs) {
  const core::SharedText* url = string_input(inputs, "webhook_url");
  if (url == nullptr) return Err(NodeError::missing_input("webhook_url"));
  const core::SharedText* message = string_input(inputs, "message");
  if (message == nullptr) return Err(NodeError::missing_input("message"));
  return ChatAlertInputs{url->str(), message, severity_input(inputs, "info"), object_input(inputs, "metadata")};
}

std::vector<MonitorParam> chat_alert_params(std::string_view url_description, std::vector<MonitorParam> extra) {
  std::vector<MonitorParam> rows{
      {"webhook_url", ParamType::Kind::String, url_description, true},
      {"message", ParamType::Kind::String, "Alert message content", true},
      {"severity", ParamType::Kind::String, "Severity: info, warning, error, critical (default: info)"},
  };
  rows.insert(rows.end(), std::make_move_iterator(extra.begin()), std::make_move_iterator(extra.end()));
  return rows;
}

core::Array metadata_entries(const ValueMap* metadata,
                             const std::function<Value(const core::SharedText& key, std::string text)>& make) {
  core::Array out;
  if (metadata == nullptr) return out;
  // One buffer serves all entries. It is read only after a true return, so text left from an
  // earlier entry never reaches `make`.
  std::string text;
  for (const auto& [key, value] : *metadata) {
    if (metadata_value_text(value, text)) out.push_back(make(key, text));
  }
  return out;
}

// For example, "error" gives "Alert: ERROR".
std::string alert_heading(std::string_view severity) { return "Alert: " + unicode_upper(severity); }

}  // namespace quorvel::nodes::monitoring
