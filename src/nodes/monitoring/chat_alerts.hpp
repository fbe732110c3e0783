// The alert types that post one message per execution through the shared
// alert client: SlackAlertNode (a coloured attachment of Block Kit blocks),
// TeamsAlertNode (an Adaptive Card), DiscordAlertNode (one embed) and
// PagerDutyAlertNode (an Events API v2 trigger event).
//
// Payload builders are pure and exposed for tests; the factories follow the
// shared alert frame.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "common/async/clock.hpp"
#include "core/node/node.hpp"
#include "core/value/value.hpp"

namespace quorvel::nodes::monitoring {

inline constexpr std::string_view kPagerDutyEventsUrl = "https://events.pagerduty.com/v2/enqueue";
inline constexpr std::string_view kAdaptiveCardSchema = "http://adaptivecards.io/schemas/adaptive-card.json";

std::unique_ptr<core::NodeFactory> make_slack_alert_factory();
std::unique_ptr<core::NodeFactory> make_teams_alert_factory();
std::unique_ptr<core::NodeFactory> make_discord_alert_factory();
std::unique_ptr<core::NodeFactory> make_pagerduty_alert_factory();

}  // namespace quorvel::nodes::monitoring
