#include "nodes/filter/filter_node.hpp"

#include <optional>

#include "core/nodes/node_support.hpp"
#include "nodes/filter/filter_expression.hpp"
#include "nodes/support/library_factory.hpp"
#include "nodes/support/param_rows.hpp"

namespace quorvel::nodes::filter {

namespace {

using core::NodeError;
using core::ParamType;
using core::Value;
using core::ValueMap;

constexpr std::string_view kType = "FilterNode";

std::vector<ParamRow> input_rows() {
  return {{"data", ParamType::array(ParamType::Kind::Object), "Array of objects to filter", true, true},
          {"expression", ParamType::Kind::Object, "Dynamic filter expression (overrides static config)", false, true}};
}

std::vector<ParamRow> output_rows() {
  return {{"filtered", ParamType::array(ParamType::Kind::Object), "Items that matched the filter expression", false,
           true},
          {"count", ParamType::Kind::Integer, "Number of matched items", false, true},
          {"dropped_count", ParamType::Kind::Integer, "Number of items that did not match", false, true}};
}

class FilterNode final : public core::nodes::SyncParamListNode {
 public:
  explicit FilterNode(std::optional<FilterExpr> expression)
      : core::nodes::SyncParamListNode(instance_params(input_rows()), instance_params(output_rows())),
        expression_(std::move(expression)) {}

  std::string_view type_name() const override { return kType; }

  Result<ValueMap, NodeError> execute_now(ValueMap inputs, const core::ExecutionContext&) const override {
    const Value* data = inputs.get("data");
    if (data == nullptr) return Err(NodeError::missing_input("data"));
    const core::Array* items = data->as_array();
    if (items == nullptr) return Err(NodeError::invalid_input("data", "array", std::string(data->type_word())));
    std::optional<FilterExpr> given;
    const FilterExpr* expr = nullptr;
    if (const Value* e = inputs.get("expression")) {
      auto parsed = parse_expression(*e);
      if (!parsed) return Err(std::move(parsed).error());
      given.emplace(std::move(parsed).value());
      expr = &*given;
    } else if (expression_) {
      expr = &*expression_;
    } else {
      return Err(NodeError::missing_input("expression"));
    }
    std::vector<Value> kept;
    EvalScratch scratch;
    for (const Value& item : *items) {
      auto keep = evaluate(*expr, item, scratch);
      if (!keep) return Err(std::move(keep).error());
      if (*keep) kept.push_back(item);
    }
    const auto count = static_cast<std::int64_t>(kept.size());
    ValueMap out;
    out.insert("filtered", Value(core::Array(std::move(kept))));
    out.insert("count", Value(count));
    out.insert("dropped_count", Value(static_cast<std::int64_t>(items->size()) - count));
    return out;
  }

 private:
  std::optional<FilterExpr> expression_;
};

}  // namespace

std::unique_ptr<core::NodeFactory> make_filter_factory() {
  return make_library_factory(
      library_metadata(kType, "transform", "Expression-based data filtering with logical combinators",
                       metadata_params(input_rows()), metadata_params(output_rows()),
                       {"transform", "filter", "data", "query"}),
      [](ValueMap config) -> core::NodeResult {
        std::optional<FilterExpr> expression;
        if (const Value* e = config.get("expression")) {
          auto parsed = parse_expression(*e);
          if (!parsed) return Err(std::move(parsed).error());
          expression.emplace(std::move(parsed).value());
        }
        return std::shared_ptr<const core::Node>(std::make_shared<FilterNode>(std::move(expression)));
      });
}

void register_filter_node(core::NodeRegistry& registry) { register_step(registry, make_filter_factory()); }

}  // namespace quorvel::nodes::filter
