// The monitoring family's frame: registration beside earlier types, the two
// parameter descriptions, negative integer settings, and a node built by the
// registry running in place.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../common/async_test_util.hpp"
#include "common/async/cancellation_token.hpp"
#include "common/async/watch.hpp"
#include "core/node/node_registry.hpp"
#include "core/runtime/execution_context.hpp"
#include "nodes/monitoring/monitoring_frame.hpp"
#include "nodes/monitoring/monitoring_nodes.hpp"
#include "nodes/register_all.hpp"
#include "nodes/support/library_factory.hpp"

namespace {

using quorvel::core::NodeError;
using quorvel::core::NodeRegistry;
using quorvel::core::ParamDef;
using quorvel::core::Value;
using quorvel::core::ValueMap;
using namespace quorvel::nodes;
using namespace quorvel::nodes::monitoring;

// Ten names that, with the five in kAlerts, make up the fifteen types the registration test
// counts. AlertNode belongs to this list and not to kAlerts, although its name fits both, so its
// record comes from register_monitoring_nodes.
const std::vector<std::string> kMonitoring = {
    "HealthCheckNode",        "MetricsCollectorNode",      "LogProcessorNode",
    "PerformanceBenchmarkNode", "TransactionMonitorNode",  "DeadlockDetectorNode",
    "RaceConditionDetectorNode", "PerformanceAnomalyNode", "ConnectionDashboardNode",
    "AlertNode"};
const std::vector<std::string> kAlerts = {"DiscordAlertNode", "SlackAlertNode", "TeamsAlertNode", "EmailAlertNode",
                                          "PagerDutyAlertNode"};

// Keeps declaration order, so comparing the result with an expected vector pins the order of the
// parameters as well as their names. Swapping two parameters in a node fails the test even when
// the set of names is unchanged.
std::vector<std::string> names_of(const std::vector<ParamDef>& params) {
  std::vector<std::string> out;
  for (const ParamDef& p : params) out.push_back(p.name.str());
  return out;
}

// Plants a stand-alone AlertNode first, then runs both family registrations over it. The clash
// must neither replace the planted entry nor stop the names after it from registering.
TEST(MonitoringRegistration, AnEarlierTypeKeepsItsFactoryAndTheRestRegister) {
  NodeRegistry registry;
  // The factory function always returns an error with a recognisable text, which lets the last
  // check tell whether this function or the family's own one answers for the name.
  ASSERT_TRUE(registry.register_factory(make_library_factory(
      library_metadata("AlertNode", "mine", "an earlier one", {}, {}, {}),
      [](ValueMap) -> quorvel::core::NodeResult { return quorvel::Err(NodeError::internal("mine")); })));
  register_alert_nodes(registry);
  register_monitoring_nodes(registry);
  // One planted AlertNode, the nine other monitoring types and the five alert types: 1 + 9 + 5 =
  // 15. A clash that ended the registration early would leave fewer.
  EXPECT_EQ(registry.size(), 15u);
  for (const auto& name : kMonitoring) {
    const auto* m = registry.get_metadata(name);
    ASSERT_NE(m, nullptr) << name;
    // AlertNode is left out because its record still carries the category "mine", which is checked
    // after the loops.
    if (name != "AlertNode") {
      EXPECT_EQ(m->category, "monitoring") << name;
    }
  }
  for (const auto& name : kAlerts) {
    EXPECT_EQ(registry.get_metadata(name)->category, "alerts") << name;
  }
  EXPECT_EQ(registry.get_metadata("AlertNode")->category, "mine");
  // Goes through create rather than the metadata, since a registry could keep the old record and
  // still swap the factory behind it. The prefix "internal node error: " is added by to_string for
  // this kind of error.
  EXPECT_EQ(registry.create("AlertNode", {}).error().to_string(), "internal node error: mine");
}

// Per built type: the registered inputs and outputs, then the instance's.
TEST(MonitoringRegistration, RecordsCarryNoDescriptionsWhileInstancesDescribeEveryParameter) {
  // Two descriptions exist per type and they need not match. Five rows differ: LogProcessorNode,
  // PerformanceAnomalyNode, TransactionMonitorNode, DeadlockDetectorNode and AlertNode list
  // parameters on the instance that the record lacks, for example fields_to_extract or
  // window_size. In the other ten the lists are equal. A parameter added to a node therefore has
  // to be entered in the right column here, and in both only when the record announces it too.
  const struct {
    const char* type;
    std::vector<std::string> record_in, record_out, instance_in, instance_out;
    std::vector<std::string> tags;
  } cases[] = {
      {"LogProcessorNode",
       {"log_lines", "format", "filters"},
       {"parsed_entries", "error_count", "warning_count", "matched_count"},
       {"log_lines", "format", "filters", "fields_to_extract"},
       {"parsed_entries", "error_count", "warning_count", "matched_count", "extracted_fields"},
       {"monitoring", "logging", "parsing"}},
      {"MetricsCollectorNode",
       {"metrics"},
       {"recorded", "prometheus_text", "metrics_snapshot"},
       {"metrics"},
       {"recorded", "prometheus_text", "metrics_snapshot"},
       {"monitoring", "metrics", "prometheus"}},
      {"PerformanceAnomalyNode",
       {"metrics_history", "detection_method", "sensitivity"},
       {"anomalies", "baseline_mean", "baseline_stddev", "anomaly_count"},
       {"metrics_history", "metric_name", "detection_method", "sensitivity", "window_size"},
       {"anomalies", "baseline_mean", "baseline_stddev", "anomaly_count"},
       {"monitoring", "anomaly", "statistics"}},
      {"PerformanceBenchmarkNode",
       {"values", "iterations", "warmup_iterations"},
       {"mean_ns", "std_dev_ns", "min_ns", "max_ns", "p50_ns", "p95_ns", "p99_ns", "throughput_ops_per_sec",
        "sample_count"},
       {"values", "iterations", "warmup_iterations"},
       {"mean_ns", "std_dev_ns", "min_ns", "max_ns", "p50_ns", "p95_ns", "p99_ns", "throughput_ops_per_sec",
        "sample_count"},
       {"monitoring", "benchmark", "performance"}},
      {"TransactionMonitorNode",
       {"transaction_id", "operation", "metadata", "duration_ms"},
       {"status", "success_rate", "settled_transactions", "active_transactions"},
       {"transaction_id", "operation", "metadata", "duration_ms", "transactions"},
       {"status", "duration_ms", "step_count", "success_rate", "settled_transactions", "active_transactions"},
       {"monitoring", "transaction", "tracking"}},
      {"DeadlockDetectorNode",
       {"edges"},
       {"deadlock_detected", "cycles", "involved_processes", "resolution_suggestion"},
       {"edges", "detection_algorithm"},
       {"deadlock_detected", "cycles", "involved_processes", "resolution_suggestion"},
       {"monitoring", "deadlock", "concurrency"}},
      {"RaceConditionDetectorNode",
       {"execution_trace", "analysis_type"},
       {"races_detected", "race_conditions", "confidence_score"},
       {"execution_trace", "analysis_type"},
       {"races_detected", "race_conditions", "confidence_score"},
       {"monitoring", "race-condition", "concurrency"}},
      {"HealthCheckNode",
       {"targets", "parallel"},
       {"results", "overall_status", "healthy_count", "unhealthy_count"},
       {"targets", "parallel"},
       {"results", "overall_status", "healthy_count", "unhealthy_count"},
       {"monitoring", "health", "http", "tcp"}},
      {"AlertNode",
       {"alert_type", "message", "severity", "webhook_url"},
       {"sent", "response_status", "alert_id", "timestamp", "payload"},
       {"alert_type", "message", "severity", "metadata", "webhook_url"},
       {"sent", "response_status", "alert_id", "timestamp", "payload"},
       {"monitoring", "alerting", "webhook", "slack", "discord"}},
      {"SlackAlertNode",
       {"webhook_url", "message", "severity", "channel", "metadata"},
       {"sent", "response_status", "alert_id", "timestamp"},
       {"webhook_url", "message", "severity", "channel", "metadata"},
       {"sent", "response_status", "alert_id", "timestamp"},
       {"alerts", "slack", "webhook", "notifications"}},
      {"TeamsAlertNode",
       {"webhook_url", "message", "severity", "channel", "metadata"},
       {"sent", "response_status", "alert_id", "timestamp"},
       {"webhook_url", "message", "severity", "channel", "metadata"},
       {"sent", "response_status", "alert_id", "timestamp"},
       {"alerts", "teams", "webhook", "notifications", "microsoft"}},
      {"DiscordAlertNode",
       {"webhook_url", "message", "severity", "title", "metadata"},
       {"sent", "response_status", "alert_id", "timestamp"},
       {"webhook_url", "message", "severity", "title", "metadata"},
       {"sent", "response_status", "alert_id", "timestamp"},
       {"alerts", "discord", "webhook", "notifications"}},
      {"EmailAlertNode",
       {"smtp_host", "smtp_port", "smtp_username", "smtp_password", "from_address", "to_address", "subject", "body",
        "use_tls"},
       {"sent", "message_id", "alert_id", "timestamp"},
       {"smtp_host", "smtp_port", "smtp_username", "smtp_password", "from_address", "to_address", "subject", "body",
        "use_tls"},
       {"sent", "message_id", "alert_id", "timestamp"},
       {"alerts", "email", "smtp", "notifications"}},
      {"PagerDutyAlertNode",
       {"routing_key", "summary", "severity", "source", "component", "dedup_key"},
       {"sent", "response_status", "dedup_key", "alert_id", "timestamp"},
       {"routing_key", "summary", "severity", "source", "component", "dedup_key"},
       {"sent", "response_status", "dedup_key", "alert_id", "timestamp"},
       {"alerts", "pagerduty", "incident", "notifications"}},
      {"ConnectionDashboardNode",
       {"connections", "aggregate_by"},
       {"dashboard", "total_connections", "active_count", "error_count", "aggregation"},
       {"connections", "aggregate_by"},
       {"dashboard", "total_connections", "active_count", "error_count", "aggregation"},
       {"monitoring", "connections", "dashboard"}},
  };
  NodeRegistry registry;
  // The two families register in the opposite order to the test above, so neither may rely on the
  // other having gone first.
  register_monitoring_nodes(registry);
  register_alert_nodes(registry);
  for (const auto& c : cases) {
    // Adds the type name to each failure in this pass; without it the fifteen rows would report
    // the same lines with nothing to tell them apart.
    SCOPED_TRACE(c.type);
    const auto* m = registry.get_metadata(c.type);
    // Fatal on purpose, because the checks that follow dereference the record.
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->version, "0.1.0");
    EXPECT_EQ(m->author, "Quorvel Authors");
    EXPECT_EQ(m->tags, c.tags);
    EXPECT_FALSE(m->description.empty());
    EXPECT_EQ(names_of(m->inputs), c.record_in);
    EXPECT_EQ(names_of(m->outputs), c.record_out);
    // Walks pointers to the two lists, so one loop body covers inputs and outputs without copying
    // either vector.
    for (const auto* list : {&m->inputs, &m->outputs}) {
      for (const ParamDef& p : *list) {
        EXPECT_FALSE(p.description.has_value()) << p.name.str();
        EXPECT_FALSE(p.default_value.has_value()) << p.name.str();
      }
    }
    // The configuration holds a negative integer under a key no node is expected to know. Creation
    // must still succeed for all fifteen types: the refusal of negative integers applies to
    // settings a node reads by name, not to whatever else the map contains.
    auto node = registry.create(c.type, ValueMap{{"anything", Value(-1)}});
    ASSERT_TRUE(node.ok()) << node.error().to_string();
    EXPECT_EQ((*node)->type_name(), c.type);
    EXPECT_EQ(names_of((*node)->input_params()), c.instance_in);
    EXPECT_EQ(names_of((*node)->output_params()), c.instance_out);
    // The addresses can be taken because the accessors return references; the lists are read while
    // the node is still held by the local result.
    for (const auto* list : {&(*node)->input_params(), &(*node)->output_params()}) {
      for (const ParamDef& p : *list) {
        // Here a description is mandatory, the reverse of the registry record, while a default
        // value is absent in both. The check is fatal because the next line dereferences the
        // optional.
        ASSERT_TRUE(p.description.has_value()) << p.name.str();
        EXPECT_FALSE(p.description->empty()) << p.name.str();
        EXPECT_FALSE(p.default_value.has_value()) << p.name.str();
      }
    }
    // Outputs are never marked required. The flag on inputs is not checked in this test.
    for (const ParamDef& p : (*node)->output_params()) EXPECT_FALSE(p.required) << p.name.str();
    // Only the types that wait on the network suspend.
    const std::string type = c.type;
    // Searching for "Alert" matches AlertNode and the five types of kAlerts, so with
    // HealthCheckNode seven of the fifteen suspend. A new type with "Alert" in its name would be
    // expected to suspend as well.
    EXPECT_EQ((*node)->suspends(), type == "HealthCheckNode" || type.find("Alert") != std::string::npos);
  }
}

// Three outcomes are told apart by the kind of the value: an integer of zero or more is used, a
// negative integer is an error, and an absent key or a value of another kind falls back to the
// default.
TEST(MonitoringSettings, NegativeIntegersAreRefusedAndOtherKindsKeepTheDefault) {
  const struct {
    ValueMap config;
    // Rows that expect an error put 0 here, and the loop does not read it for them.
    std::uint64_t value;  // when accepted
    const char* error;    // nullptr: accepted
  } cases[] = {
      {ValueMap{}, 5000, nullptr},
      {ValueMap{{"default_timeout_ms", Value(0)}}, 0, nullptr},
      {ValueMap{{"default_timeout_ms", Value(250)}}, 250, nullptr},
      {ValueMap{{"default_timeout_ms", Value(-1.5)}}, 5000, nullptr},
      {ValueMap{{"default_timeout_ms", Value("-3")}}, 5000, nullptr},
      {ValueMap{{"default_timeout_ms", Value(-1)}}, 0,
       "invalid input 'default_timeout_ms': expected non-negative integer, got -1"},
      {ValueMap{{"default_timeout_ms", Value(INT64_MIN)}}, 0,
       "invalid input 'default_timeout_ms': expected non-negative integer, got -9223372036854775808"},
  };
  for (const auto& c : cases) {
    // The default of 5000 differs from each accepted setting, so a result shows where it came
    // from: 0 must come back as 0 and not be taken for "unset". The float -1.5 and the string "-3"
    // yield 5000 although they look negative, as only the integer kind is range-checked. INT64_MIN
    // is included because its magnitude does not fit in a signed 64-bit integer, so the message
    // has to print it without negating it first.
    auto r = non_negative_setting(c.config, "default_timeout_ms", 5000);
    if (c.error == nullptr) {
      ASSERT_TRUE(r.ok()) << r.error().to_string();
      EXPECT_EQ(*r, c.value);
    } else {
      ASSERT_FALSE(r.ok()) << c.error;
      EXPECT_EQ(r.error().kind(), NodeError::Kind::InvalidInput);
      EXPECT_EQ(r.error().to_string(), c.error);
    }
  }
}

// Takes one node from registry to result: create it, give it a context, call execute_now twice on
// the same instance, once with usable input and once without.
TEST(MonitoringNodes, RunInPlaceThroughTheNodeInterface) {
  NodeRegistry registry;
  register_monitoring_nodes(registry);
  auto node = registry.create("MetricsCollectorNode", {});
  ASSERT_TRUE(node.ok());
  quorvel::common::async::CancellationToken token;
  // The context receives the reading end of the watch, with Running as the current state. The
  // sending end stays in scope for the whole test.
  auto [state_tx, state_rx] = quorvel::common::async::make_watch(quorvel::core::RunState::Running);
  // Only the identifiers, the token and the run state are real here; the pointers are null and the
  // optional is empty, so this node has to complete without them.
  const quorvel::core::ExecutionContext ctx("run-1", "n", token, nullptr, nullptr, std::nullopt, nullptr, state_rx,
                                            false);
  auto out = (*node)->execute_now(
      ValueMap{{"metrics", Value(quorvel::core::Array{Value(ValueMap{{"name", Value("up")}})})}}, ctx);
  ASSERT_TRUE(out.ok());
  // The entry passed in has a name and nothing else. The expected text shows what is filled in:
  // the type becomes gauge and the value 1. There is no newline after the last sample, and the
  // comparison is exact.
  EXPECT_EQ(*out->get("prometheus_text"), Value("# TYPE up gauge\nup 1"));
  // The key is present but holds a string where an array is needed. The node reports that as a
  // missing input, not as a type error, so callers see the same message for both.
  auto missing = (*node)->execute_now(ValueMap{{"metrics", Value("x")}}, ctx);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().to_string(), "missing required input: metrics");
}

}  // namespace
