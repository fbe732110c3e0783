/*
 * Turns a condition into a text key, looks it up in a configured table and emits the table's value
 * as `matched` next to the forwarded `data`. create() validates the configuration once and moves
 * the table into the node; each execution then does one lookup in route(), which falls back to the
 * default branch or fails when there is none. Execution is const and only reads the node's two
 * members, so one run leaves nothing behind for the next.
 */
#include "core/nodes/control_flow/switch_node.hpp"

#include <optional>
#include <string>
#include <utility>

#include "core/nodes/control_flow/control_flow_support.hpp"

namespace quorvel::core::nodes {
namespace switch_node_detail {

using namespace control_flow_detail;

constexpr std::string_view kType = "SwitchNode";

// The instance lists and the registration metadata are both built from these rows, so a parameter
// is added or changed in one place.
std::vector<ParamRow> input_rows() {
  return {
      {"condition", ParamType::Kind::Any, "The value to match against case keys", true},
      {"data", ParamType::Kind::Any, "Data forwarded to the selected branch", false},
  };
}

std::vector<ParamRow> output_rows() {
  return {
      {"matched", ParamType::Kind::Any, "The matched branch name", false},
      {"data", ParamType::Kind::Any, "Forwarded input data", false},
  };
}

class SwitchNode final : public SyncParamListNode {
 public:
  SwitchNode(std::optional<SharedText> default_branch, ValueMap cases)
      : SyncParamListNode(instance_params(input_rows()), instance_params(output_rows())),
        default_branch_(std::move(default_branch)),
        cases_(std::move(cases)) {}

  std::string_view type_name() const override { return kType; }

  Result<ValueMap, NodeError> execute_now(ValueMap inputs, const ExecutionContext&) const override {
    return route(std::move(inputs));
  }

 private:
  Result<ValueMap, NodeError> route(ValueMap inputs) const {
    const Value* condition = inputs.get("condition");
    // Only an absent condition fails here; a Null is present and is looked up by its text form.
    if (condition == nullptr) return Err(NodeError::missing_input("condition"));
    // A string matches by its own text, anything else by its text form, so
    // 2.0 looks up "2.0" and never "2".
    std::string text;
    // Views either the condition's own string or `text`, which is declared outside the branch so
    // that it outlives the lookup.
    std::string_view key;
    if (const SharedText* s = condition->as_string()) {
      key = s->view();
    } else {
      text = condition->to_text();
      key = text;
    }
    Value matched;
    if (const Value* hit = cases_.get(key)) {
      // Copied, not moved, because the table belongs to the node and the same case can match again
      // in a later execution.
      matched = *hit;
    } else if (default_branch_) {
      matched = Value(*default_branch_);
    } else {
      return Err(NodeError::execution_failed("no matching case for condition '" + condition->to_text() +
                                             "' and no default branch configured"));
    }
    ValueMap out;
    out.insert("matched", std::move(matched));
    // `condition` points into `inputs`, so `data` is taken last, after the lookup and the error
    // text have used it.
    out.insert("data", take_or_null(inputs, "data"));
    return out;
  }

  std::optional<SharedText> default_branch_;
  ValueMap cases_;
};

NodeResult create(ValueMap config) {
  ValueMap cases;
  // Without `cases` the table stays empty, and every condition goes to the default branch or
  // fails.
  if (Value* v = config.get("cases")) {
    ValueMap* table = v->as_object();
    if (table == nullptr) return Err(NodeError::invalid_input("cases", "object", "non-object"));
    cases = std::move(*table);
  }
  std::optional<SharedText> default_branch;
  if (const Value* v = config.get("default_branch"); v != nullptr && v->as_string() != nullptr) {
    default_branch = *v->as_string();
  }
  return std::shared_ptr<const Node>(std::make_shared<SwitchNode>(std::move(default_branch), std::move(cases)));
}

}  // namespace switch_node_detail

std::unique_ptr<NodeFactory> make_switch_node_factory() {
  using namespace switch_node_detail;
  return make_node_factory(builtin_metadata(kCategory, kType, "Routes execution based on condition value matching",
                                            metadata_params(input_rows()), metadata_params(output_rows()),
                                            {"control_flow", "switch", "routing"}),
                           create);
}

}  // namespace quorvel::core::nodes
