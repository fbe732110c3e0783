/*
 * Sends one mail per execution and reports whether the server took it. The factory reads the retry
 * count and the plain-text permission once into settings that the node keeps; each execution then
 * checks its inputs, formats the message, sets up the connection options and hands a send callback
 * to the shared delivery loop. Bad input and refused authentication come back as errors, while a
 * delivery that merely fails is a normal result with `sent` false. The order matters: everything
 * that can be rejected locally is rejected before the first connection.
 */
#include "nodes/monitoring/email_alert.hpp"

#include <optional>
#include <utility>

#include "core/nodes/node_support.hpp"
#include "core/runtime/execution_context.hpp"
#include "net/smtp/smtp_client.hpp"
#include "nodes/monitoring/alert_delivery.hpp"
#include "nodes/monitoring/alert_frame.hpp"
#include "nodes/monitoring/monitoring_frame.hpp"
#include "nodes/support/library_factory.hpp"

namespace quorvel::nodes::monitoring {

namespace {

namespace asio = boost::asio;
namespace smtp = net::smtp;
using core::NodeError;
using core::ParamType;
using core::Value;
using core::ValueMap;

constexpr std::string_view kLogTarget = "quorvel_nodes::alerts::email";
constexpr std::string_view kLogMessage = "email alert delivery failed";
// Used when integer_input yields no `smtp_port`; 587 is the standard mail submission port, where
// STARTTLS is customary.
constexpr std::uint16_t kDefaultPort = 587;

// Built on first use and shared by the factory's metadata, the node's parameter lists and
// type_name, so the three cannot disagree. The reference stays valid because the object is static.
const MonitorTypeSpec& email_spec() {
  static const MonitorTypeSpec spec{
      "EmailAlertNode",
      kAlertCategory,
      "Send alert notifications via SMTP email",
      {"alerts", "email", "smtp", "notifications"},
      {
          {"smtp_host", ParamType::Kind::String, "SMTP server hostname", true},
          {"smtp_port", ParamType::Kind::Integer, "SMTP port (default: 587)"},
          {"smtp_username", ParamType::Kind::String, "SMTP authentication username"},
          {"smtp_password", ParamType::Kind::String, "SMTP authentication password"},
          {"from_address", ParamType::Kind::String, "Sender email address", true},
          {"to_address", ParamType::Kind::String, "Recipient email address", true},
          {"subject", ParamType::Kind::String, "Email subject line", true},
          {"body", ParamType::Kind::String, "Email body content", true},
          {"use_tls", ParamType::Kind::Boolean, "Whether to use STARTTLS (default: true)"},
      },
      {
          {"sent", ParamType::Kind::Boolean, "Whether the email was sent successfully"},
          {"message_id", ParamType::Kind::String, "SMTP message ID"},
          alert_id_output(),
          timestamp_output(),
      },
  };
  return spec;
}

// Fixed when the node is created and only read afterwards. The factory overwrites the retry count
// and the timeout; the plain-text permission stays false unless the configuration holds a boolean
// for it.
struct EmailSettings {
  std::uint32_t max_retries = kDefaultMaxRetries;
  bool allow_plaintext_auth = false;
  std::chrono::milliseconds timeout = kSmtpTimeout;
};

// Names the input but does not echo its text, so the line break is not carried into the error.
NodeError line_break(std::string_view name) {
  return NodeError::invalid_input(std::string(name), "a single line without CR or LF", "text with a CR or LF");
}

// A line break gets its own error because it could start a new header; every other parse failure
// reports the parser's text. `name` is used only to say which input was at fault.
Result<smtp::Mailbox, NodeError> mailbox_input(std::string_view name, std::string_view text) {
  auto parsed = smtp::parse_mailbox(text);
  if (parsed) return std::move(*parsed);
  if (parsed.error().kind == smtp::MailboxError::Kind::LineBreak) return Err(line_break(name));
  return Err(NodeError::invalid_input(std::string(name), "valid email address", parsed.error().text));
}

class EmailAlertNode final : public core::nodes::ParamListNode {
 public:
  explicit EmailAlertNode(EmailSettings settings)
      : core::nodes::ParamListNode(monitor_instance_params(email_spec().inputs),
                                   monitor_instance_params(email_spec().outputs)),
        settings_(settings) {}

  std::string_view type_name() const override { return email_spec().type_name; }

  asio::awaitable<Result<ValueMap, NodeError>> execute(ValueMap inputs,
                                                       const core::ExecutionContext& ctx) const override {
    const core::SharedText* host = string_input(inputs, "smtp_host");
    if (host == nullptr) co_return Err(NodeError::missing_input("smtp_host"));
    const std::int64_t* port = integer_input(inputs, "smtp_port");
    const core::SharedText* username = string_input(inputs, "smtp_username");
    const core::SharedText* password = string_input(inputs, "smtp_password");
    const core::SharedText* texts[4] = {};
    static constexpr std::string_view kRequired[4] = {"from_address", "to_address", "subject", "body"};
    // Checked in the order of kRequired, so the first missing name is the one reported: with
    // `to_address` and `body` both absent, the error names `to_address`.
    for (std::size_t i = 0; i < 4; ++i) {
      texts[i] = string_input(inputs, kRequired[i]);
      if (texts[i] == nullptr) co_return Err(NodeError::missing_input(std::string(kRequired[i])));
    }
    const Value* tls_value = inputs.get("use_tls");
    // Only an explicit boolean false turns STARTTLS off; an absent value or one of another type
    // leaves it on.
    const bool use_tls = tls_value == nullptr || tls_value->as_bool() == nullptr || *tls_value->as_bool();

    // Made once, ahead of the delivery loop, so all attempts of this execution share one alert id
    // and timestamp.
    const AlertIdentity identity = make_alert_identity(ctx.clock());

    smtp::Message message;
    auto from = mailbox_input("from_address", texts[0]->view());
    if (!from) co_return Err(std::move(from).error());
    auto to = mailbox_input("to_address", texts[1]->view());
    if (!to) co_return Err(std::move(to).error());
    // The subject becomes a header line, and a CR or LF in it would end that line and let the rest
    // be read as further headers. The addresses get the same check in mailbox_input.
    if (texts[2]->view().find_first_of("\r\n") != std::string_view::npos) co_return Err(line_break("subject"));
    message.from = std::move(*from);
    message.to = std::move(*to);
    message.subject = texts[2]->str();
    message.body = texts[3]->str();
    // Formatted once, before the loop, so a retry sends the same bytes as the first attempt,
    // including the time taken from the context's clock.
    auto text = smtp::format_message(message, ctx.clock().system_now());
    if (!text) {
      co_return Err(NodeError::execution_failed("failed to build email message: " + text.error().to_string()));
    }

    smtp::SendOptions options;
    options.host = host->str();
    options.port = port != nullptr ? static_cast<std::uint16_t>(static_cast<std::uint64_t>(*port) & 0xFFFF)
                                   : kDefaultPort;
    options.security = use_tls ? smtp::Security::StartTls : smtp::Security::None;
    options.timeout = settings_.timeout;
    // Credentials are set only when both inputs are present; a username or password alone leaves
    // the options without any.
    if (username != nullptr && password != nullptr) {
      // This must come before the credentials are stored and anything is sent, since without TLS
      // the password would cross the network readable.
      if (!use_tls && !settings_.allow_plaintext_auth) {
        co_return Err(NodeError::invalid_input(
            "use_tls", "true when smtp_username and smtp_password are given (allow_plaintext_auth is not set)",
            "false"));
      }
      options.credentials = smtp::Credentials{username->str(), password->str()};
    }
    if (use_tls) {
      // Options that cannot work are reported as an execution error here, instead of using up the
      // retries on attempts that would fail alike.
      if (auto ok = smtp::check_send_options(options); !ok) {
        co_return Err(NodeError::execution_failed("failed to create SMTP STARTTLS transport: " +
                                                  ok.error().to_string()));
      }
    }

    // The callback writes to these two and refers to the options, addresses and text by reference.
    // They live in this coroutine's frame, which stays suspended until run_delivery has finished.
    std::string message_id;
    std::optional<net::NetError> refused;
    const std::string& from_address = message.from.address;
    const std::string& to_address = message.to.address;
    const std::string& wire = *text;
    const DeliveryPolicy policy{settings_.max_retries, StatusRule::Smtp, kLogTarget, kLogMessage};
    const DeliveryOutcome outcome = co_await run_delivery(
        policy, ctx.clock(), [&](std::uint32_t) -> asio::awaitable<AttemptResult> {
          auto sent = co_await smtp::send(options, from_address, to_address, wire);
          // Retrying cannot make the server offer authentication, so the attempt is marked final
          // by the third value. The error is also kept in `refused`, because the outcome alone
          // could not tell this case from an ordinary failed delivery.
          if (!sent && sent.error().kind() == net::NetError::Kind::AuthUnavailable) {
            refused = sent.error();
            co_return AttemptResult{0, sent.error().to_string(), true};
          }
          // Code 0 stands for an exchange that ended without a usable reply; the loop then has
          // only the error text to go by.
          if (!sent) co_return AttemptResult{0, sent.error().to_string()};
          // Overwritten by each exchange that yields a reply, so after several attempts it holds
          // the text of the last one. It stays empty when none does.
          message_id = std::move(sent->text);
          co_return AttemptResult{sent->code, {}};
        });
    // Tested before the normal result is built, so a refusal surfaces as an error and not as
    // `sent` false.
    if (refused) {
      co_return Err(NodeError::execution_failed("refusing to send without authentication: " + refused->to_string(),
                                                core::error_source(*refused)));
    }
    co_return ValueMap{{"sent", Value(outcome.sent)},
                       {"message_id", Value(message_id)},
                       {"alert_id", Value(identity.alert_id)},
                       {"timestamp", Value(identity.timestamp)}};
  }

 private:
  EmailSettings settings_;
};

}  // namespace

// Settings are read when a node is created, so a bad retry setting fails the creation and not a
// later execution. The timeout comes from the argument captured here, not from the configuration.
std::unique_ptr<core::NodeFactory> make_email_alert_factory(std::chrono::milliseconds smtp_timeout) {
  return make_library_factory(monitor_metadata(email_spec()), [smtp_timeout](ValueMap config) -> core::NodeResult {
    auto retries = read_max_retries(config);
    if (!retries) return Err(std::move(retries).error());
    EmailSettings settings;
    settings.max_retries = *retries;
    settings.timeout = smtp_timeout;
    if (const Value* v = config.get("allow_plaintext_auth"); v != nullptr && v->as_bool() != nullptr) {
      settings.allow_plaintext_auth = *v->as_bool();
    }
    return std::shared_ptr<const core::Node>(std::make_shared<EmailAlertNode>(settings));
  });
}

}  // namespace quorvel::nodes::monitoring
