// ThreatDetectionNode: scores one request for injection, scripting, path
// traversal and command patterns, suspicious and documentation address
// ranges, and a high request rate per source address over a sliding 60 s
// window. The rate log is process-wide, shared by every instance; each
// instance compares with its own `rate_threshold` (configuration, default
// 100; a negative Integer reads as a huge unsigned count).
//
// The rate log is split into shards by a hash of the address, each under
// its own mutex, held for one address's whole check. An address whose last
// request is older than the window is dropped when its shard is swept, so
// the log stays bounded by the addresses seen in the last minute; since its
// list would be pruned empty anyway, the counts are unchanged.
#include <array>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

#include "core/nodes/node_support.hpp"
#include "nodes/security/security_frame.hpp"
#include "nodes/security/security_nodes.hpp"
#include "nodes/support/library_factory.hpp"
#include "nodes/support/text_support.hpp"

namespace quorvel::nodes::security {

namespace threat_detection_detail {

using core::NodeError;
using core::ParamType;
using core::Value;
using core::ValueMap;
using K = ParamType::Kind;

constexpr std::uint64_t kWindowMs = 60'000;

struct Table {
  std::string_view category;
  std::string_view label;
  double severity;
  std::array<std::string_view, 10> patterns;
};

constexpr Table kTables[] = {
    {"sql_injection",
     "SQL injection",
     0.3,
     {"' or 1=1", "union select", "; drop table", "' --", "1' or '1'='1", "or 1=1--", "' or ''='", "'; exec",
      "1; select", "' union all select"}},
    {"xss",
     "XSS",
     0.3,
     {"<script>", "<script", "javascript:", "onerror=", "onload=", "<img src=x", "<svg onload", "eval(",
      "document.cookie", "alert("}},
    {"path_traversal",
     "Path traversal",
     0.25,
     {"../", "..\\", "/etc/passwd", "%2e%2e", "%2e%2e%2f", "....//", "..%252f", "/proc/self", "/var/log",
      "c:\\windows"}},
    {"command_injection",
     "Command injection",
     0.3,
     {"; ls", "| cat", "`whoami`", "$(", "&&", "|| ls", "; rm ", "| nc ", "; wget ", "; curl "}},
};

constexpr std::string_view kSuspiciousPrefixes[] = {"0.",          "10.0.0.",     "127.", "169.254.", "192.0.2.",
                                                    "198.51.100.", "203.0.113.", "224.", "240.",     "255."};
constexpr std::string_view kDocumentationPrefixes[] = {"198.51.100.", "203.0.113."};

class RateLog {
 public:
  // Records a request from `ip` at `now_ms` and gives the number of its
  // requests in the window ending now, this one included.
  std::uint64_t record(const std::string& ip, std::uint64_t now_ms) {
    const std::uint64_t start = now_ms >= kWindowMs ? now_ms - kWindowMs : 0;
    Shard& shard = shards_[std::hash<std::string>{}(ip) % shards_.size()];
    std::lock_guard lock(shard.mutex);
    if (shard.entries.size() >= shard.sweep_at) sweep(shard, start);
    std::deque<std::uint64_t>& times = shard.entries[ip];
    times.push_back(now_ms);
    while (!times.empty() && times.front() < start) times.pop_front();
    return times.size();
  }

  std::size_t addresses() {
    std::size_t n = 0;
    for (Shard& s : shards_) {
      std::lock_guard lock(s.mutex);
      n += s.entries.size();
    }
    return n;
  }

 private:
  struct Shard {
    std::mutex mutex;
    std::unordered_map<std::string, std::deque<std::uint64_t>> entries;
    std::size_t sweep_at = 64;
  };

  // Drops the addresses idle for a whole window; the next sweep comes when
  // the shard has doubled again, so sweeping costs O(1) per request.
  static void sweep(Shard& shard, std::uint64_t start) {
    std::erase_if(shard.entries, [start](const auto& e) { return e.second.empty() || e.second.back() < start; });
    shard.sweep_at = std::max<std::size_t>(64, shard.entries.size() * 2);
  }

  std::array<Shard, 32> shards_;
};

RateLog& rate_log() {
  static auto* log = new RateLog();  // never destroyed: executions may outlive static teardown
  return *log;
}

ValueMap indicator(std::string_view category, std::string description, double severity) {
  ValueMap m;
  m.insert("category", Value(category));
  m.insert("description", Value(std::move(description)));
  m.insert("severity", Value(severity));
  return m;
}

Result<ValueMap, NodeError> analyse(const ValueMap& inputs, std::uint64_t rate_threshold) {
  const ValueMap* request = object_input(inputs, "request_data");
  if (request == nullptr) return Err(NodeError::missing_input("request_data"));
  std::vector<std::string_view> checks;
  if (const core::Array* a = array_input(inputs, "check_types")) {
    for (const Value& v : *a) {
      if (const auto* s = v.as_string()) checks.push_back(s->view());
    }
  } else {
    checks = {"ip_reputation", "attack_patterns", "rate_analysis", "geo_anomaly"};
  }
  auto field = [request](std::string_view key, std::string_view fallback) {
    const core::SharedText* s = string_input(*request, key);
    return s != nullptr ? s->str() : std::string(fallback);
  };
  const std::string ip = field("ip", "0.0.0.0");
  const std::string inspection = field("path", "") + " " + field("body", "") + " " + field("method", "GET");

  core::Array indicators;
  double score = 0;
  auto add = [&](std::string_view category, std::string description, double severity) {
    indicators.push_back(Value(indicator(category, std::move(description), severity)));
    score += severity;
  };
  for (const std::string_view check : checks) {
    if (check == "ip_reputation") {
      for (const std::string_view prefix : kSuspiciousPrefixes) {
        if (ip.starts_with(prefix)) {
          add("ip_reputation", "IP " + ip + " matches suspicious range " + std::string(prefix) + "*", 0.2);
          break;
        }
      }
    } else if (check == "attack_patterns") {
      const std::string lowered = unicode_lower(inspection);
      for (const Table& t : kTables) {
        for (const std::string_view p : t.patterns) {
          if (lowered.find(p) != std::string::npos) {
            add(t.category, std::string(t.label) + " pattern detected: " + std::string(p), t.severity);
            break;
          }
        }
      }
    } else if (check == "rate_analysis") {
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
      const std::uint64_t count = rate_log().record(ip, ms < 0 ? 0 : static_cast<std::uint64_t>(ms));
      if (count > rate_threshold) {
        add("rate_analysis",
            "High request rate from " + ip + ": " + std::to_string(count) + " req/min (threshold: " +
                std::to_string(rate_threshold) + ")",
            0.25);
      }
    } else if (check == "geo_anomaly") {
      for (const std::string_view prefix : kDocumentationPrefixes) {
        if (ip.starts_with(prefix)) {
          add("geo_anomaly", "IP " + ip + " belongs to a documentation/test range", 0.15);
          break;
        }
      }
    }
  }
  score = std::clamp(score, 0.0, 1.0);
  std::string_view level = "none", action = "allow";
  if (score >= 0.8) {
    level = "critical", action = "ban";
  } else if (score >= 0.5) {
    level = "high", action = "block";
  } else if (score >= 0.3) {
    level = "medium", action = "challenge";
  } else if (score >= 0.1) {
    level = "low", action = "monitor";
  }
  ValueMap out;
  out.insert("threat_level", Value(level));
  out.insert("score", Value(score));
  out.insert("indicators", Value(std::move(indicators)));
  out.insert("recommended_action", Value(action));
  return out;
}

SecTypeSpec spec() {
  return {"ThreatDetectionNode",
          "Detect security threats in request data including SQLi, XSS, path traversal, and rate anomalies",
          {"security", "threat", "detection", "waf"},
          {
              {"request_data", K::Object, "Request data with ip, path, method, headers, body", true},
              {"check_types", ParamType::array(K::String),
               "Checks to run: ip_reputation, attack_patterns, rate_analysis, geo_anomaly"},
          },
          {
              {"threat_level", K::String, "Threat level: none, low, medium, high, critical"},
              {"score", K::Float, "Threat score from 0.0 to 1.0"},
              {"indicators", ParamType::array(K::Object), "Array of threat indicator objects"},
              {"recommended_action", K::String, "Recommended action: allow, monitor, challenge, block, ban"},
          }};
}

class ThreatDetectionNode final : public core::nodes::SyncParamListNode {
 public:
  ThreatDetectionNode(std::vector<core::ParamDef> inputs, std::vector<core::ParamDef> outputs, std::uint64_t threshold)
      : core::nodes::SyncParamListNode(std::move(inputs), std::move(outputs)), rate_threshold_(threshold) {}

  std::string_view type_name() const override { return "ThreatDetectionNode"; }

  Result<ValueMap, NodeError> execute_now(ValueMap inputs, const core::ExecutionContext&) const override {
    return analyse(inputs, rate_threshold_);
  }

 private:
  std::uint64_t rate_threshold_;
};

}  // namespace threat_detection_detail

std::size_t threat_rate_log_addresses() { return threat_detection_detail::rate_log().addresses(); }

std::uint64_t threat_rate_log_record(const std::string& ip, std::uint64_t now_ms) {
  return threat_detection_detail::rate_log().record(ip, now_ms);
}

std::unique_ptr<core::NodeFactory> make_threat_detection_node_factory() {
  using namespace threat_detection_detail;
  auto s = std::make_shared<const SecTypeSpec>(spec());
  return make_library_factory(sec_metadata(*s), [s](ValueMap config) -> core::NodeResult {
    const std::int64_t* t = integer_input(config, "rate_threshold");
    const std::uint64_t threshold = t != nullptr ? static_cast<std::uint64_t>(*t) : 100;
    return std::shared_ptr<const core::Node>(std::make_shared<ThreatDetectionNode>(
        sec_instance_params(s->inputs), sec_instance_params(s->outputs), threshold));
  });
}

}  // namespace quorvel::nodes::security
