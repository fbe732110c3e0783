/*
 * Turns untyped workflow values into ABAC policies and runs them as a workflow node. The factory
 * reads the strategy from the node's config and builds a node that keeps it. On each run the node
 * checks its inputs, has read_policies convert the policy array through read_policy and
 * read_condition, and hands the result to evaluate. A missing required input is an error of the
 * node, whereas a policy that cannot be read gives an ordinary output that denies access.
 */
#include "enterprise/abac/abac_node.hpp"

#include <string>
#include <utility>

#include "common/log.hpp"
#include "common/quote.hpp"
#include "core/node/param_rows.hpp"
#include "core/nodes/node_support.hpp"
#include "core/value/value_debug.hpp"

namespace quorvel::enterprise::abac {

using core::NodeError;
using core::ParamRow;
using core::ParamType;
using core::Value;
using core::ValueMap;

namespace {

constexpr std::string_view kCatchAllExpected =
    "at least one of 'action', 'subject_conditions', 'resource_conditions' or 'environment_conditions'; "
    "a deliberate catch-all is spelled \"action\": \"*\"";

// Built afresh for the node's own parameters and for the factory's metadata, so both describe the
// same inputs. Only environment is marked false at the end of its row, in step with execute_now,
// which accepts its absence.
std::vector<ParamRow> input_rows() {
  return {
      {"subject", ParamType::Kind::Object, "Subject attributes (e.g., department, role, clearance)", true},
      {"resource", ParamType::Kind::Object, "Resource attributes (e.g., classification, owner)", true},
      {"action", ParamType::Kind::String, "The action being performed (e.g., read, write, delete)", true},
      {"environment", ParamType::Kind::Object, "Environment attributes (e.g., time, location, IP)", false},
      {"policies", ParamType::array(ParamType::Kind::Object), "Array of ABAC policy definitions", true},
  };
}

// matched_policy is left out of the output when no policy applied or the policies could not be
// read, so consumers must not count on it.
std::vector<ParamRow> output_rows() {
  return {
      {"allowed", ParamType::Kind::Boolean, "Whether access is granted"},
      {"effect", ParamType::Kind::String, "The effect applied (Allow or Deny)"},
      {"matched_policy", ParamType::Kind::String, "ID of the policy that produced the decision"},
      {"reason", ParamType::Kind::String, "Human-readable reason for the decision"},
  };
}

Result<AbacCondition, NodeError> read_condition(const Value& element) {
  const ValueMap* c = element.as_object();
  if (c == nullptr) return Err(NodeError::invalid_input("condition", "Object", core::value_debug_text(element)));
  const Value* attribute = c->get("attribute");
  if (attribute == nullptr || attribute->as_string() == nullptr) {
    // Reported as missing both when the key is absent and when its value is not a string.
    return Err(NodeError::invalid_input("condition.attribute", "String", "missing"));
  }
  const Value* op_text = c->get("operator");
  if (op_text == nullptr || op_text->as_string() == nullptr) {
    return Err(NodeError::invalid_input("condition.operator", "valid operator string", "None"));
  }
  // An unknown operator is an error, not a condition to skip: dropping it would widen the policy
  // it belongs to. The match is exact, so "Equals" is refused where "equals" is accepted.
  const auto op = operator_from_spelling(op_text->as_string()->view());
  if (!op) {
    return Err(NodeError::invalid_input("condition.operator", "valid operator string",
                                        "Some(" + common::quoted(op_text->as_string()->view()) + ")"));
  }
  const Value* value = c->get("value");
  // A condition without a value carries Null. That suits is_null and is_not_null, which ignore it;
  // under equals it matches only an attribute that is present and null.
  return AbacCondition{attribute->as_string()->str(), *op, value != nullptr ? *value : Value()};
}

Result<void, NodeError> read_conditions(const ValueMap& policy, std::string_view key,
                                        std::vector<AbacCondition>& out) {
  const Value* list = policy.get(key);
  const core::Array* items = list != nullptr ? list->as_array() : nullptr;
  if (items == nullptr) return {};
  out.reserve(items->size());
  for (const Value& element : *items) {
    // The first bad condition ends the read. out may already hold the earlier ones, but
    // read_policy then returns the error and drops the policy they belong to.
    QV_TRY_ASSIGN(AbacCondition c, read_condition(element));
    out.push_back(std::move(c));
  }
  return {};
}

std::optional<std::string> optional_text(const ValueMap& policy, std::string_view key) {
  const Value* v = policy.get(key);
  if (v == nullptr || v->as_string() == nullptr) return std::nullopt;
  return v->as_string()->str();
}

Result<AbacPolicy, NodeError> read_policy(const Value& element) {
  const ValueMap* p = element.as_object();
  if (p == nullptr) return Err(NodeError::invalid_input("policies[]", "Object", core::value_debug_text(element)));
  AbacPolicy policy;
  const Value* id = p->get("id");
  if (id == nullptr || id->as_string() == nullptr) {
    return Err(NodeError::invalid_input("policies[].id", "String", "missing or non-string"));
  }
  policy.id = id->as_string()->str();
  const Value* effect = p->get("effect");
  const auto* effect_text = effect != nullptr ? effect->as_string() : nullptr;
  // Only these two spellings grant. A missing effect, one that is not a string, or "ALLOW" reads
  // as Deny, so a slip here can turn an intended allow into a deny but not the reverse.
  policy.effect = effect_text != nullptr && (effect_text->view() == "allow" || effect_text->view() == "Allow")
                      ? AbacEffect::Allow
                      : AbacEffect::Deny;
  policy.description = optional_text(*p, "description");
  policy.action = optional_text(*p, "action");
  QV_TRY(read_conditions(*p, "subject_conditions", policy.subject_conditions));
  QV_TRY(read_conditions(*p, "resource_conditions", policy.resource_conditions));
  QV_TRY(read_conditions(*p, "environment_conditions", policy.environment_conditions));
  // Asked only after all three lists are read, since a single condition in one of them is enough.
  // Such a policy would never apply in evaluate; refusing it here makes the mistake visible to the
  // author of the policy.
  if (!policy.action && policy.subject_conditions.empty() && policy.resource_conditions.empty() &&
      policy.environment_conditions.empty()) {
    return Err(NodeError::invalid_input("policies[" + policy.id + "]", std::string(kCatchAllExpected),
                                        "a policy with no action and no conditions"));
  }
  return policy;
}

// Present and an object, else MissingInput: a mistyped map is reported as
// missing, as the node's callers expect.
Result<const ValueMap*, NodeError> object_input(const ValueMap& inputs, std::string_view name) {
  const Value* v = inputs.get(name);
  if (v == nullptr || v->as_object() == nullptr) return Err(NodeError::missing_input(std::string(name)));
  // The pointer leads into inputs, so it is valid only as long as that map is alive and unchanged.
  return v->as_object();
}

// Has the keys of a normal decision except matched_policy, as no policy was evaluated.
ValueMap denial(std::string reason) {
  ValueMap out;
  out.insert("allowed", Value(false));
  out.insert("effect", Value("Deny"));
  out.insert("reason", Value(std::move(reason)));
  return out;
}

// Its only state of its own is the strategy, set at construction, and runs are const, so one run
// leaves nothing behind for the next.
class AbacPermissionEvaluatorNode final : public core::nodes::SyncParamListNode {
 public:
  explicit AbacPermissionEvaluatorNode(AbacStrategy strategy)
      : core::nodes::SyncParamListNode(core::instance_params(input_rows()), core::instance_params(output_rows())),
        strategy_(strategy) {}

  std::string_view type_name() const override { return kAbacNodeType; }

  Result<ValueMap, NodeError> execute_now(ValueMap inputs, const core::ExecutionContext&) const override {
    // inputs is taken by value and lives to the end of the call, so the pointers taken from it
    // here stay valid through evaluate.
    QV_TRY_ASSIGN(const ValueMap* subject, object_input(inputs, "subject"));
    QV_TRY_ASSIGN(const ValueMap* resource, object_input(inputs, "resource"));
    const Value* action = inputs.get("action");
    if (action == nullptr || action->as_string() == nullptr) return Err(NodeError::missing_input("action"));
    // Stands in when the environment is absent or not an object. Its attributes are then all
    // absent: an allow policy that tests one with equals does not apply, while under DenyOverride
    // the same condition in a deny policy holds. Being static, it outlives the pointer to it.
    static const ValueMap kNoEnvironment;
    const Value* env = inputs.get("environment");
    const ValueMap* environment = env != nullptr && env->as_object() != nullptr ? env->as_object() : &kNoEnvironment;
    const Value* list = inputs.get("policies");
    if (list == nullptr || list->as_array() == nullptr) return Err(NodeError::missing_input("policies"));

    auto policies = read_policies(*list->as_array());
    // One unreadable policy denies the whole request, even if the others would allow it. Going on
    // without it could lose a deny that was meant to apply.
    if (!policies) {
      std::string text = policies.error().to_string();
      common::log::warn(kAbacNodeTarget, "failed to parse ABAC policy, skipping", {{"error", text}});
      // The text is moved only after it has been logged, as its content is unspecified afterwards.
      return denial(std::move(text));
    }
    const std::string_view requested = action->as_string()->view();
    const AbacDecision d = evaluate(*policies, strategy_,
                                    {.subject = *subject, .resource = *resource, .action = requested,
                                     .environment = *environment});
    ValueMap out;
    out.insert("allowed", Value(d.allowed()));
    // With no applicable policy the effect is absent, which compares unequal to Allow, so the
    // default denial is also shown as "Deny".
    out.insert("effect", Value(d.effect == AbacEffect::Allow ? "Allow" : "Deny"));
    if (d.matched_policy) out.insert("matched_policy", Value(*d.matched_policy));
    out.insert("reason", Value(d.reason));
    // Tested first so that the strings for the log fields are not built when Info is off.
    if (common::log::enabled(common::log::Level::Info)) {
      common::log::info(kAbacNodeTarget, "ABAC permission evaluation completed",
                        {{"action", std::string(requested)}, {"allowed", d.allowed() ? "true" : "false"}});
    }
    return out;
  }

 private:
  AbacStrategy strategy_;
};

}  // namespace

// All or nothing: the first element that fails gives the error and the policies read so far are
// dropped. The order of the array is kept, because FirstApplicable lets the earliest match decide.
// Duplicate ids are accepted.
Result<std::vector<AbacPolicy>, NodeError> read_policies(const core::Array& policies) {
  std::vector<AbacPolicy> out;
  out.reserve(policies.size());
  for (const Value& element : policies) {
    QV_TRY_ASSIGN(AbacPolicy p, read_policy(element));
    out.push_back(std::move(p));
  }
  return out;
}

std::unique_ptr<core::NodeFactory> make_abac_node_factory() {
  return core::make_node_factory(
      core::nodes::builtin_metadata("admin", kAbacNodeType,
                                    "Attribute-based access control evaluation with 16 operators",
                                    core::metadata_params(input_rows()), core::metadata_params(output_rows()),
                                    {"admin", "abac", "authorization", "security", "attribute"}),
      [](ValueMap config) -> core::NodeResult {
        // Read once, when the node is created; a different strategy takes a new node, since runs
        // never look at the config.
        const Value* s = config.get("strategy");
        const auto* text = s != nullptr ? s->as_string() : nullptr;
        const AbacStrategy strategy =
            text != nullptr && text->view() == "deny_override" ? AbacStrategy::DenyOverride
                                                               : AbacStrategy::FirstApplicable;
        return std::shared_ptr<const core::Node>(std::make_shared<AbacPermissionEvaluatorNode>(strategy));
      });
}

}  // namespace quorvel::enterprise::abac

namespace quorvel::enterprise {

void register_abac_node(core::NodeRegistry& registry) {
  // A name registered earlier stays; the owner ignores the refusal.
  (void)registry.register_factory(abac::make_abac_node_factory());
}

}  // namespace quorvel::enterprise
