// AlertNode: one alert as a generic webhook object, a Slack message or a
// Discord embed, chosen per execution by `alert_type`, returned as
// `payload` and, given a `webhook_url`, posted with the alert delivery loop
// on a client of the execution's own. A 429 answer ends the attempts.
#pragma once

#include <memory>

#include "core/node/node.hpp"

namespace quorvel::nodes::monitoring {

std::unique_ptr<core::NodeFactory> make_alert_factory();

}  // namespace quorvel::nodes::monitoring
