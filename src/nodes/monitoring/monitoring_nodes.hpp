// The registration of the monitoring and alert node types.
//
// register_monitoring_nodes, category "monitoring", in this order:
// HealthCheckNode, MetricsCollectorNode, LogProcessorNode,
// PerformanceBenchmarkNode, TransactionMonitorNode, DeadlockDetectorNode,
// RaceConditionDetectorNode, PerformanceAnomalyNode, ConnectionDashboardNode,
// AlertNode.
// register_alert_nodes, category "alerts", in this order: DiscordAlertNode,
// SlackAlertNode, TeamsAlertNode, EmailAlertNode, PagerDutyAlertNode.
//
// A type already registered keeps its first factory and the others still
// register; nothing is reported. Run on the thread that builds the
// registry.
//
// EmailAlertNode keeps behaviours callers may not expect: a rejected
// message (a 5xx to the data too) is retried up to `max_retries` quietly and
// its reply lands in `message_id`; `smtp_port` keeps only its low 16 bits
// (65561 is 25) and a string port or `use_tls` counts as absent; a username
// without a password sends no AUTH at all.
#pragma once

#include "core/node/node_registry.hpp"

namespace quorvel::nodes::monitoring {

void register_monitoring_nodes(core::NodeRegistry& registry);
void register_alert_nodes(core::NodeRegistry& registry);

}  // namespace quorvel::nodes::monitoring
