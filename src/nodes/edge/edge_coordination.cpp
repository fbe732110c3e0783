#include "nodes/edge/edge_coordination.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "nodes/edge/edge_frame.hpp"
#include "nodes/edge/sharded_registry.hpp"
#include "nodes/support/library_factory.hpp"
#include "nodes/support/value_conversions.hpp"

namespace quorvel::nodes::edge {

namespace {

using core::NodeError;
using core::ParamType;
using core::Value;
using core::ValueMap;
using K = ParamType::Kind;

struct ClusterRecord {
  std::string cluster_id;
  std::vector<std::string> members;
  std::optional<std::string> leader;
  std::uint64_t leader_elected_at = 0;
  std::uint64_t created_at = 0;
};

ShardedRegistry<ClusterRecord>& clusters() { return process_registry<ClusterRecord>(); }

const EdgeTypeSpec& type_spec() {
  static const EdgeTypeSpec s{
      "EdgeCoordinationNode",
      "Leader election, cluster membership, and quorum consensus",
      {"coordination", "leader-election", "edge"},
      {
          {"operation", K::String, "Operation to perform", true},
          {"cluster_id", K::String, "Cluster identifier"},
          {"member_id", K::String, "Member identifier"},
          {"members", ParamType::array(K::String), "Initial members for create_cluster", false, false},
      },
      {
          {"cluster_id", K::String, "Cluster identifier", false, false},
          {"leader", K::String, "Current leader"},
          {"members", ParamType::array(K::String), "Cluster members", false, false},
          {"has_quorum", K::Boolean, "Whether cluster has quorum"},
          {"success", K::Boolean, "Operation success"},
          {"message", K::String, "Result message", false, false},
      }};
  return s;
}

NodeError not_found(std::string_view id) {
  return NodeError::execution_failed("cluster '" + std::string(id) + "' not found");
}

// Counts beyond int64 cannot be shown as an Integer; they stay at its top.
Value count_value(std::uint64_t n) {
  return Value(static_cast<std::int64_t>(std::min<std::uint64_t>(n, std::numeric_limits<std::int64_t>::max())));
}

class EdgeCoordinationNode final : public EdgeNode {
 public:
  explicit EdgeCoordinationNode(double quorum_fraction) : EdgeNode(type_spec()), quorum_fraction_(quorum_fraction) {}

  Result<ValueMap, NodeError> execute_now(ValueMap in, const core::ExecutionContext&) const override {
    auto op = choose_operation(in, {"create_cluster", "join", "leave", "elect_leader", "get_leader", "get_members",
                                    "check_quorum"});
    if (!op.ok()) return Err(std::move(op).error());
    auto id = require_string_input(in, "cluster_id");
    if (!id.ok()) return Err(std::move(id).error());
    std::string member;
    if (*op == 1 || *op == 2) {
      auto m = require_string_input(in, "member_id");
      if (!m.ok()) return Err(std::move(m).error());
      member = std::move(*m);
    }
    switch (*op) {
      case 0: return create(in, *id);
      case 1: return join(*id, member);
      case 2: return leave(*id, member);
      case 3: return elect(*id);
      case 4: return get_leader(*id);
      case 5: return get_members(*id);
      default: return check_quorum(*id);
    }
  }

 private:
  static Result<ValueMap, NodeError> create(const ValueMap& in, const std::string& id) {
    std::vector<std::string> members;
    if (const Value* v = in.get("members"); v != nullptr && v->as_array() != nullptr) {
      for (const Value& e : *v->as_array()) {
        if (const core::SharedText* s = e.as_string()) members.push_back(s->str());
      }
    }
    Value shown = string_array(members);
    ClusterRecord rec{id, std::move(members), std::nullopt, 0, unix_seconds_now()};
    clusters().write(id, [&](auto& table) { table.insert_or_assign(id, std::move(rec)); });
    return outputs({{"cluster_id", Value(id)},
                    {"members", std::move(shown)},
                    {"success", Value(true)},
                    {"message", Value("Cluster created successfully")}});
  }

  static Result<ValueMap, NodeError> join(const std::string& id, const std::string& member) {
    return clusters().write(id, [&](auto& table) -> Result<ValueMap, NodeError> {
      auto it = table.find(id);
      if (it == table.end()) return Err(not_found(id));
      auto& members = it->second.members;
      if (std::find(members.begin(), members.end(), member) == members.end()) members.push_back(member);
      return outputs({{"cluster_id", Value(id)},
                      {"member_id", Value(member)},
                      {"member_count", count_value(members.size())},
                      {"success", Value(true)},
                      {"message", Value("Member joined cluster")}});
    });
  }

  static Result<ValueMap, NodeError> leave(const std::string& id, const std::string& member) {
    return clusters().write(id, [&](auto& table) -> Result<ValueMap, NodeError> {
      auto it = table.find(id);
      if (it == table.end()) return Err(not_found(id));
      ClusterRecord& c = it->second;
      std::erase(c.members, member);
      if (c.leader == member) c.leader.reset();
      return outputs({{"cluster_id", Value(id)},
                      {"member_id", Value(member)},
                      {"member_count", count_value(c.members.size())},
                      {"success", Value(true)},
                      {"message", Value("Member left cluster")}});
    });
  }

  static Result<ValueMap, NodeError> elect(const std::string& id) {
    return clusters().write(id, [&](auto& table) -> Result<ValueMap, NodeError> {
      auto it = table.find(id);
      if (it == table.end()) return Err(not_found(id));
      ClusterRecord& c = it->second;
      if (c.members.empty()) {
        return outputs({{"cluster_id", Value(id)},
                        {"success", Value(false)},
                        {"message", Value("Cannot elect leader: no members in cluster")}});
      }
      // std::string compares as unsigned bytes (char_traits<char>::lt), the
      // shorter first when one is a prefix of the other.
      const std::string& leader = *std::min_element(c.members.begin(), c.members.end());
      c.leader = leader;
      c.leader_elected_at = unix_seconds_now();
      return outputs({{"cluster_id", Value(id)},
                      {"leader", Value(leader)},
                      {"success", Value(true)},
                      {"message", Value("Leader elected successfully")}});
    });
  }

  static Result<ValueMap, NodeError> get_leader(const std::string& id) {
    return clusters().read_table(id, [&](const auto& table) -> Result<ValueMap, NodeError> {
      auto it = table.find(id);
      if (it == table.end()) return Err(not_found(id));
      const auto& leader = it->second.leader;
      return outputs({{"cluster_id", Value(id)},
                      {"leader", leader ? Value(*leader) : Value()},
                      {"success", Value(true)},
                      {"message", Value("Leader retrieved")}});
    });
  }

  static Result<ValueMap, NodeError> get_members(const std::string& id) {
    return clusters().read_table(id, [&](const auto& table) -> Result<ValueMap, NodeError> {
      auto it = table.find(id);
      if (it == table.end()) return Err(not_found(id));
      return outputs({{"cluster_id", Value(id)},
                      {"members", string_array(it->second.members)},
                      {"success", Value(true)},
                      {"message", Value("Members retrieved")}});
    });
  }

  Result<ValueMap, NodeError> check_quorum(const std::string& id) const {
    return clusters().read_table(id, [&](const auto& table) -> Result<ValueMap, NodeError> {
      auto it = table.find(id);
      if (it == table.end()) return Err(not_found(id));
      const std::uint64_t n = it->second.members.size();
      const std::uint64_t needed = quorum_size(n, quorum_fraction_);
      const bool has = n >= 1 && n >= needed;
      return outputs({{"cluster_id", Value(id)},
                      {"has_quorum", Value(has)},
                      {"total_members", count_value(n)},
                      {"quorum_needed", count_value(needed)},
                      {"success", Value(true)},
                      {"message", Value(has ? "Cluster has quorum" : "Cluster does NOT have quorum")}});
    });
  }

  double quorum_fraction_;
};

}  // namespace

std::uint64_t quorum_size(std::uint64_t members, double fraction) noexcept {
  const double q = std::ceil(static_cast<double>(members) * fraction);
  if (!(q > 0)) return 0;  // NaN and non-positive
  // 2^64 is the first double above every uint64.
  if (q >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(q);
}

std::unique_ptr<core::NodeFactory> make_edge_coordination_factory() {
  return make_library_factory(edge_metadata(type_spec()), [](ValueMap config) -> core::NodeResult {
    double fraction = 0.5;
    if (const Value* v = config.get("quorum_fraction"); v != nullptr && v->as_float() != nullptr) {
      fraction = *v->as_float();
    }
    return std::shared_ptr<const core::Node>(std::make_shared<EdgeCoordinationNode>(fraction));
  });
}

}  // namespace quorvel::nodes::edge
