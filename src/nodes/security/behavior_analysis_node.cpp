// BehaviorAnalysisNode: five fixed rules over one session (action count,
// distinct source addresses, hours outside a baseline's normal range,
// administrative actions by a non-admin role, data-access volume), each
// adding one anomaly with a severity; the sum, clamped to 1, is the risk
// score, anomalous above the configured `anomaly_threshold` (a Float,
// default 0.6). Keeps nothing between executions.
#include <algorithm>
#include <cmath>
#include <set>
#include <string>

#include "common/float_text.hpp"
#include "core/nodes/node_support.hpp"
#include "nodes/security/security_frame.hpp"
#include "nodes/security/security_nodes.hpp"
#include "nodes/support/library_factory.hpp"

namespace quorvel::nodes::security {

namespace behavior_analysis_detail {

using core::NodeError;
using core::ParamType;
using core::Value;
using core::ValueMap;
using K = ParamType::Kind;

// Compared by exact equality, so "drop_table_v2" is no admin action. "export_data" also contains
// the marker "export" below, so it counts both as an admin action and as a data access.
constexpr std::string_view kAdminActions[] = {"drop_table",  "delete_user",    "modify_role",    "export_data",
                                              "create_admin", "reset_password", "view_audit_log", "modify_permissions"};
// Searched for as substrings, so "bulk_read_users" counts as a data access.
constexpr std::string_view kDataAccessMarkers[] = {"export", "download", "bulk_read", "list_all"};

// The views borrow the text held in `m`, so they must not outlive it. A missing list gives an
// empty result, and elements that are not strings are skipped.
std::vector<std::string_view> strings_of(const ValueMap& m, std::string_view key) {
  std::vector<std::string_view> out;
  if (const core::Array* a = array_input(m, key)) {
    for (const Value& v : *a) {
      if (const auto* s = v.as_string()) out.push_back(s->view());
    }
  }
  return out;
}

// A null map stands for "no baseline" and gives the fallback. An Integer is looked up only with
// `integer_too`, which the hour bounds set and the two averages do not.
double number_or(const ValueMap* m, std::string_view key, double fallback, bool integer_too) {
  if (m == nullptr) return fallback;
  if (const double* f = float_input(*m, key)) return *f;
  if (integer_too) {
    if (const std::int64_t* i = integer_input(*m, key)) return static_cast<double>(*i);
  }
  return fallback;
}

// Hour of the day in UTC, 0 to 23, for a time in Unix seconds. 1700000000 leaves 80000 seconds
// after whole days, which is hour 22.
std::uint64_t hour_of(double t) {
  std::uint64_t secs = 0;
  // Converting NaN, a negative or a too large double to an unsigned integer is undefined in C++,
  // so these values are clamped before the cast.
  if (std::isnan(t) || t <= 0) {
    secs = 0;
  } else if (t >= 18446744073709551616.0) {
    secs = UINT64_MAX;
  } else {
    secs = static_cast<std::uint64_t>(t);
  }
  return (secs % 86400) / 3600;
}

// The rules run in a fixed order, which is also the order of the anomaly texts. A missing session
// is an error, while a missing baseline leaves the count rules running on fallback averages.
Result<ValueMap, NodeError> analyse(const ValueMap& inputs, double threshold) {
  const ValueMap* session = object_input(inputs, "session_data");
  if (session == nullptr) return Err(NodeError::missing_input("session_data"));
  const ValueMap* baseline = object_input(inputs, "baseline");
  const std::string user_id =
      string_input(*session, "user_id") != nullptr ? string_input(*session, "user_id")->str() : "unknown";
  // A session without a role is treated as "user", so its admin actions raise the role anomaly.
  const std::string role = string_input(*session, "role") != nullptr ? string_input(*session, "role")->str() : "user";
  const auto actions = strings_of(*session, "actions");
  const auto ips = strings_of(*session, "ip_addresses");
  std::vector<double> timestamps;
  if (const core::Array* a = array_input(*session, "timestamps")) {
    for (const Value& v : *a) {
      // Integer and Float times are both taken, and elements of other kinds are dropped.
      if (const auto* i = v.as_integer()) timestamps.push_back(static_cast<double>(*i));
      if (const auto* f = v.as_float()) timestamps.push_back(*f);
    }
  }
  const double avg_actions = number_or(baseline, "avg_actions", 20.0, false);
  const double hour_start = number_or(baseline, "normal_hour_start", 8.0, true);
  const double hour_end = number_or(baseline, "normal_hour_end", 20.0, true);
  const double avg_data_access = number_or(baseline, "avg_data_access", 5.0, false);

  core::Array anomalies;
  double score = 0;
  // Keeps the list and the score in step. If all five rules fire, the severities add up to 1.1,
  // which is why the sum is clamped further down.
  auto add = [&](std::string text, double severity) {
    anomalies.push_back(Value(std::move(text)));
    score += severity;
  };
  const std::size_t total = actions.size();
  // Strictly more than twice the average: with the fallback of 20, 40 actions pass and 41 are
  // reported.
  if (static_cast<double>(total) > 2 * avg_actions) {
    add("High action frequency: " + std::to_string(total) + " actions (baseline avg: " +
            common::shortest_float(avg_actions) + ")",
        0.2);
  }
  // The set drops repeats by text, so one address listed five times still counts as one.
  const std::size_t unique_ips = std::set<std::string_view>(ips.begin(), ips.end()).size();
  if (unique_ips >= 2) {
    add("Multiple IPs in session: " + std::to_string(unique_ips) + " unique IPs detected for user " + user_id, 0.25);
  }
  // This rule needs a real baseline: without one, the fallback hours 8 and 20 exist but no
  // timestamp is judged by them.
  if (baseline != nullptr) {
    for (const double t : timestamps) {
      const std::uint64_t hour = hour_of(t);
      const auto h = static_cast<double>(hour);
      // The start hour is inside the range and the end hour outside. With 8 and 20, hour 8 is
      // normal and hour 20 is reported.
      if (h < hour_start || h >= hour_end) {
        add("Activity outside normal hours (hour " + std::to_string(hour) + ", normal: " +
                common::shortest_float(hour_start) + "-" + common::shortest_float(hour_end) + ")",
            0.15);
        // The first timestamp outside the range ends the loop, so the rule adds its 0.15 at most
        // once and the text names that hour.
        break;
      }
    }
  }
  std::int64_t admin = 0, data_access = 0;
  for (const std::string_view a : actions) {
    if (std::find(std::begin(kAdminActions), std::end(kAdminActions), a) != std::end(kAdminActions)) ++admin;
    for (const std::string_view m : kDataAccessMarkers) {
      if (a.find(m) != std::string_view::npos) {
        ++data_access;
        // Stops at the first marker found, so an action such as "export_list_all" is counted once.
        break;
      }
    }
  }
  // One anomaly covers all admin actions together, so the severity stays 0.3 whether there was one
  // or ten.
  if (admin > 0 && role != "admin" && role != "superadmin") {
    add("Non-admin user (" + role + ") performed " + std::to_string(admin) + " admin action(s)", 0.3);
  }
  if (static_cast<double>(data_access) > 2 * avg_data_access) {
    add("High data access volume: " + std::to_string(data_access) + " data operations (baseline avg: " +
            common::shortest_float(avg_data_access) + ")",
        0.2);
  }
  score = std::clamp(score, 0.0, 1.0);
  ValueMap profile;
  profile.insert("user_id", Value(user_id));
  profile.insert("total_actions", Value(static_cast<std::int64_t>(total)));
  profile.insert("unique_ips", Value(static_cast<std::int64_t>(unique_ips)));
  profile.insert("admin_actions", Value(admin));
  profile.insert("data_access_actions", Value(data_access));
  // The count has to be read before the list is moved into `out` below.
  profile.insert("anomaly_count", Value(static_cast<std::int64_t>(anomalies.size())));
  ValueMap out;
  out.insert("risk_score", Value(score));
  out.insert("anomalies", Value(std::move(anomalies)));
  out.insert("behavior_profile", Value(std::move(profile)));
  // Strictly above: a score equal to the threshold is not anomalous. Several addresses plus a role
  // anomaly give 0.55, below the default of 0.6; activity outside normal hours lifts that to 0.7.
  out.insert("is_anomalous", Value(score > threshold));
  return out;
}

SecTypeSpec spec() {
  return {"BehaviorAnalysisNode",
          "Analyze user session behavior for anomalies including frequency, IP, timing, and action patterns",
          {"security", "behavior", "anomaly", "analysis"},
          {
              {"session_data", K::Object, "Session with user_id, actions, timestamps, ip_addresses", true},
              {"baseline", K::Object, "Normal behavior patterns for comparison"},
          },
          {
              {"risk_score", K::Float, "Risk score from 0.0 to 1.0"},
              {"anomalies", ParamType::array(K::String), "Array of anomaly descriptions"},
              {"behavior_profile", K::Object, "Summary statistics of session behavior"},
              {"is_anomalous", K::Boolean, "Whether risk score exceeds anomaly threshold"},
          }};
}

// The threshold is fixed at construction and `execute_now` passes it on without changing any
// member, so one execution leaves nothing for the next.
class BehaviorAnalysisNode final : public core::nodes::SyncParamListNode {
 public:
  BehaviorAnalysisNode(std::vector<core::ParamDef> inputs, std::vector<core::ParamDef> outputs, double threshold)
      : core::nodes::SyncParamListNode(std::move(inputs), std::move(outputs)), threshold_(threshold) {}

  std::string_view type_name() const override { return "BehaviorAnalysisNode"; }

  Result<ValueMap, NodeError> execute_now(ValueMap inputs, const core::ExecutionContext&) const override {
    return analyse(inputs, threshold_);
  }

 private:
  double threshold_;
};

}  // namespace behavior_analysis_detail

std::unique_ptr<core::NodeFactory> make_behavior_analysis_node_factory() {
  using namespace behavior_analysis_detail;
  auto s = std::make_shared<const SecTypeSpec>(spec());
  // The lambda holds its own share of the spec, so the spec stays alive as long as the factory can
  // build nodes.
  return make_library_factory(sec_metadata(*s), [s](ValueMap config) -> core::NodeResult {
    // `t` is null when the lookup finds no Float, and the node then gets 0.6.
    const double* t = float_input(config, "anomaly_threshold");
    return std::shared_ptr<const core::Node>(std::make_shared<BehaviorAnalysisNode>(
        sec_instance_params(s->inputs), sec_instance_params(s->outputs), t != nullptr ? *t : 0.6));
  });
}

}  // namespace quorvel::nodes::security
