// EmailAlertNode: one plain-text mail per execution through the SMTP server
// its inputs name, STARTTLS unless `use_tls` is false, delivered by the
// shared alert loop (the reply code decides: 2xx and 3xx succeed, any other
// reply is retried quietly, an exchange that fails is retried with a
// warning).
//
// Refused before any attempt: credentials over a plain-text connection
// (unless the configuration's `allow_plaintext_auth` is true) and a CR or
// LF in an address, a display name or the subject, so no input can add a
// header or a recipient. The password reaches only the SMTP client.
//
// Refused during the exchange, without retry: credentials given to a
// server that offers no AUTH (ExecutionFailed "refusing to send without
// authentication: ..."); no recipient or message is sent.
#pragma once

#include <chrono>
#include <memory>

#include "core/node/node.hpp"

namespace quorvel::nodes::monitoring {

inline constexpr std::chrono::milliseconds kSmtpTimeout{std::chrono::seconds(60)};

// `smtp_timeout` bounds each attempt; only tests shorten it.
std::unique_ptr<core::NodeFactory> make_email_alert_factory(std::chrono::milliseconds smtp_timeout = kSmtpTimeout);

}  // namespace quorvel::nodes::monitoring
