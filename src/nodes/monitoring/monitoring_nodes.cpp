#include "nodes/monitoring/monitoring_nodes.hpp"

#include "nodes/monitoring/connection_dashboard.hpp"
#include "nodes/monitoring/deadlock_detector.hpp"
#include "nodes/monitoring/log_processor.hpp"
#include "nodes/monitoring/metrics_collector.hpp"
#include "nodes/monitoring/performance_anomaly.hpp"
#include "nodes/monitoring/performance_benchmark.hpp"
#include "nodes/monitoring/race_condition_detector.hpp"
#include "nodes/monitoring/transaction_monitor.hpp"
#include "nodes/monitoring/monitoring_frame.hpp"
#include "nodes/support/library_factory.hpp"

namespace quorvel::nodes::monitoring {

void register_monitoring_nodes(core::NodeRegistry& registry) {
  register_placeholder(registry, "HealthCheckNode", kMonitoringCategory);
  register_step(registry, make_metrics_collector_factory());
  register_step(registry, make_log_processor_factory());
  register_step(registry, make_performance_benchmark_factory());
  register_step(registry, make_transaction_monitor_factory());
  register_step(registry, make_deadlock_detector_factory());
  register_step(registry, make_race_condition_detector_factory());
  register_step(registry, make_performance_anomaly_factory());
  register_step(registry, make_connection_dashboard_factory());
  register_placeholder(registry, "AlertNode", kMonitoringCategory);
}

void register_alert_nodes(core::NodeRegistry& registry) {
  register_placeholders(registry, kAlertCategory,
                        {"DiscordAlertNode", "SlackAlertNode", "TeamsAlertNode", "EmailAlertNode",
                         "PagerDutyAlertNode"});
}

}  // namespace quorvel::nodes::monitoring
