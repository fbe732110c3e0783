/*
 * Puts the monitoring and alert node types into a registry, in two groups that can be registered
 * separately. Each call makes a new factory and hands it straight to register_step, one type at a
 * time. The groups share no state beyond the registry passed in. A new type needs its header
 * included here and a line in the group of its category.
 */
#include "nodes/monitoring/monitoring_nodes.hpp"

#include "nodes/monitoring/alert.hpp"
#include "nodes/monitoring/chat_alerts.hpp"
#include "nodes/monitoring/connection_dashboard.hpp"
#include "nodes/monitoring/deadlock_detector.hpp"
#include "nodes/monitoring/email_alert.hpp"
#include "nodes/monitoring/health_check.hpp"
#include "nodes/monitoring/log_processor.hpp"
#include "nodes/monitoring/metrics_collector.hpp"
#include "nodes/monitoring/performance_anomaly.hpp"
#include "nodes/monitoring/performance_benchmark.hpp"
#include "nodes/monitoring/race_condition_detector.hpp"
#include "nodes/monitoring/transaction_monitor.hpp"
#include "nodes/monitoring/monitoring_frame.hpp"
#include "nodes/support/library_factory.hpp"

namespace quorvel::nodes::monitoring {

// The general alert node belongs to this group, not to the alert group below. The order of the
// calls is the one the header states, so keep the two in step.
void register_monitoring_nodes(core::NodeRegistry& registry) {
  register_step(registry, make_health_check_factory());
  register_step(registry, make_metrics_collector_factory());
  register_step(registry, make_log_processor_factory());
  register_step(registry, make_performance_benchmark_factory());
  register_step(registry, make_transaction_monitor_factory());
  register_step(registry, make_deadlock_detector_factory());
  register_step(registry, make_race_condition_detector_factory());
  register_step(registry, make_performance_anomaly_factory());
  register_step(registry, make_connection_dashboard_factory());
  register_step(registry, make_alert_factory());
}

// No type name occurs in both groups, so they can run in either order without one taking a name
// from the other.
void register_alert_nodes(core::NodeRegistry& registry) {
  register_step(registry, make_discord_alert_factory());
  register_step(registry, make_slack_alert_factory());
  register_step(registry, make_teams_alert_factory());
  register_step(registry, make_email_alert_factory());
  register_step(registry, make_pagerduty_alert_factory());
}

}  // namespace quorvel::nodes::monitoring
