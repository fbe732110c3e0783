#include "nodes/identity/auth_flow_node.hpp"

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/nodes/node_support.hpp"
#include "nodes/identity/identity_nodes.hpp"
#include "nodes/support/library_factory.hpp"
#include "nodes/support/param_rows.hpp"
#include "nodes/support/text_support.hpp"

namespace quorvel::nodes::identity {

namespace auth_flow_detail {

using core::Array;
using core::NodeError;
using core::ParamType;
using core::Value;
using core::ValueMap;

constexpr std::string_view kType = "AuthFlowNode";

std::vector<ParamRow> input_rows() {
  return {
      {"steps", ParamType::array(ParamType::Kind::Object), "Array of authentication step configurations", true},
      {"stop_on_fail", ParamType::Kind::Boolean, "Stop flow on first failure (default true)"},
  };
}

std::vector<ParamRow> output_rows() {
  return {
      {"authenticated", ParamType::Kind::Boolean, "Whether all steps passed"},
      {"completed_steps", ParamType::array(ParamType::Kind::String), "Names of completed steps"},
      {"failed_step", ParamType::Kind::String, "Name of the step that failed"},
      {"results", ParamType::Kind::Object, "Results from each step keyed by step name"},
  };
}

struct AuthStep {
  std::string name;
  std::string type;
  ValueMap params;
};

Result<std::vector<AuthStep>, NodeError> parse_steps(const ValueMap& inputs) {
  const Value* steps = inputs.get("steps");
  if (steps == nullptr) return Err(NodeError::missing_input("steps"));
  const Array* list = steps->as_array();
  if (list == nullptr) return Err(NodeError::invalid_input("steps", "array of step objects", value_debug_text(*steps)));
  if (list->empty()) {
    return Err(NodeError::invalid_input("steps", "non-empty array of step objects",
                                        "empty array (an authentication flow must declare at least one step)"));
  }
  std::vector<AuthStep> out;
  out.reserve(list->size());
  std::size_t i = 0;
  for (const Value& element : *list) {
    const ValueMap* obj = element.as_object();
    const std::string at = "steps[" + std::to_string(i) + "]";
    if (obj == nullptr) {
      return Err(NodeError::invalid_input(at, "object with 'name' and 'type' fields", value_debug_text(element)));
    }
    AuthStep step;
    if (const Value* n = obj->get("name"); n != nullptr && n->as_string() != nullptr) {
      step.name = n->as_string()->str();
    } else {
      step.name = "step_" + std::to_string(i);
    }
    const Value* t = obj->get("type");
    if (t == nullptr || t->as_string() == nullptr) {
      return Err(NodeError::invalid_input(at + ".type", "string step type", "missing"));
    }
    step.type = t->as_string()->str();
    if (const Value* p = obj->get("params"); p != nullptr && p->as_object() != nullptr) step.params = *p->as_object();
    out.push_back(std::move(step));
    ++i;
  }
  return out;
}

// A non-empty string param, or nullptr.
const core::SharedText* non_empty_text(const ValueMap& params, std::string_view name) {
  const Value* v = params.get(name);
  if (v == nullptr || v->as_string() == nullptr || v->as_string()->view().empty()) return nullptr;
  return v->as_string();
}

std::int64_t integer_or(const ValueMap& params, std::string_view name, std::int64_t fallback) {
  const Value* v = params.get(name);
  return v != nullptr && v->as_integer() != nullptr ? *v->as_integer() : fallback;
}

// The step's result object, or its failure message.
using StepOutcome = std::variant<ValueMap, std::string>;

StepOutcome evaluate(const AuthStep& step) {
  const ValueMap& p = step.params;
  if (step.type == "mfa_check") {
    const core::SharedText* code = non_empty_text(p, "code");
    if (code == nullptr) return std::string("MFA code is required");
    if (code->view().size() < 6) return std::string("MFA code must be at least 6 digits");
    return ValueMap{{"mfa_verified", Value(true)}};
  }
  if (step.type == "credential_check") {
    const core::SharedText* username = non_empty_text(p, "username");
    if (username == nullptr) return std::string("username is required");
    if (non_empty_text(p, "password") == nullptr) return std::string("password is required");
    return ValueMap{{"authenticated", Value(true)}, {"username", Value(username->str())}};
  }
  if (step.type == "rate_limit_check") {
    const std::int64_t max = integer_or(p, "max_attempts", 5);
    const std::int64_t current = integer_or(p, "current_attempts", 0);
    if (current >= max) return "rate limit exceeded: " + std::to_string(current) + " >= " + std::to_string(max);
    return ValueMap{{"rate_limited", Value(false)}, {"remaining_attempts", Value(remaining_attempts(max, current))}};
  }
  if (step.type == "ip_check") {
    const core::SharedText* ip = non_empty_text(p, "ip_address");
    if (ip == nullptr) return std::string("IP address is required");
    if (const Value* blocked = p.get("blocked_ips"); blocked != nullptr && blocked->as_array() != nullptr) {
      for (const Value& b : *blocked->as_array()) {
        if (b.as_string() != nullptr && b.as_string()->view() == ip->view()) {
          return "IP address " + ip->str() + " is blocked";
        }
      }
    }
    return ValueMap{{"ip_allowed", Value(true)}};
  }
  return "unknown auth step type: " + step.type;
}

class AuthFlowNode final : public core::nodes::SyncParamListNode {
 public:
  AuthFlowNode() : core::nodes::SyncParamListNode(instance_params(input_rows()), instance_params(output_rows())) {}

  std::string_view type_name() const override { return kType; }

  Result<ValueMap, NodeError> execute_now(ValueMap inputs, const core::ExecutionContext&) const override {
    auto steps = parse_steps(inputs);
    if (!steps) return Err(std::move(steps).error());
    bool stop_on_fail = true;
    if (const Value* v = inputs.get("stop_on_fail"); v != nullptr && v->as_bool() != nullptr) stop_on_fail = *v->as_bool();

    bool authenticated = true;
    Array completed;
    ValueMap results;
    std::optional<std::string> failed_step;
    for (const AuthStep& step : *steps) {
      StepOutcome outcome = evaluate(step);
      if (auto* ok = std::get_if<ValueMap>(&outcome)) {
        completed.push_back(Value(step.name));
        results.insert(step.name, Value(std::move(*ok)));
        continue;
      }
      results.insert(step.name, Value(ValueMap{{"error", Value(std::move(std::get<std::string>(outcome)))}}));
      authenticated = false;
      failed_step = step.name;
      if (stop_on_fail) break;
    }
    ValueMap out;
    out.insert("authenticated", Value(authenticated));
    out.insert("completed_steps", Value(std::move(completed)));
    out.insert("results", Value(std::move(results)));
    if (failed_step) out.insert("failed_step", Value(std::move(*failed_step)));
    return out;
  }
};

}  // namespace auth_flow_detail

using namespace auth_flow_detail;

std::int64_t remaining_attempts(std::int64_t max, std::int64_t current) noexcept {
  // Unsigned arithmetic wraps by definition; the conversion back is modular
  // since C++20.
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(max) - static_cast<std::uint64_t>(current));
}

std::unique_ptr<core::NodeFactory> make_auth_flow_node_factory() {
  return make_library_factory(
      library_metadata(kType, kCategory, "Multi-step authentication flow orchestration",
                       metadata_params(input_rows()), metadata_params(output_rows()),
                       {"auth", "flow", "orchestration", "security"}),
      [](ValueMap) -> core::NodeResult { return std::shared_ptr<const core::Node>(std::make_shared<AuthFlowNode>()); });
}

}  // namespace quorvel::nodes::identity
