// CodeValidationNode: a syntax check chosen by `language` (syntax_checks.hpp);
// problems are outputs, never failures.
#include "core/nodes/node_support.hpp"
#include "nodes/code/code_nodes.hpp"
#include "nodes/code/code_support.hpp"
#include "nodes/code/syntax_checks.hpp"
#include "nodes/support/library_factory.hpp"
#include "nodes/support/param_rows.hpp"

namespace quorvel::nodes::code {

namespace {

using core::NodeError;
using core::ParamType;
using core::Value;
using core::ValueMap;

constexpr std::string_view kType = "CodeValidationNode";

std::vector<ParamRow> input_rows() {
  return {{"code", ParamType::Kind::String, "Source code to validate", true},
          {"language", ParamType::Kind::String, "Language: rust, python, javascript, json, yaml, toml", true}};
}

std::vector<ParamRow> output_rows() {
  return {{"valid", ParamType::Kind::Boolean, "Whether the code is valid"},
          {"errors", ParamType::array(ParamType::Kind::Object), "Error objects with line, column, message"},
          {"warnings", ParamType::array(ParamType::Kind::Object), "Warning objects"},
          {"language", ParamType::Kind::String, "Language that was validated"}};
}

class CodeValidationNode final : public core::nodes::SyncParamListNode {
 public:
  CodeValidationNode()
      : core::nodes::SyncParamListNode(instance_params(input_rows()), instance_params(output_rows())) {}

  std::string_view type_name() const override { return kType; }

  Result<ValueMap, NodeError> execute_now(ValueMap inputs, const core::ExecutionContext&) const override {
    const Value* code = inputs.get("code");
    if (code == nullptr || code->as_string() == nullptr) return Err(NodeError::missing_input("code"));
    const Value* language = inputs.get("language");
    if (language == nullptr || language->as_string() == nullptr) return Err(NodeError::missing_input("language"));
    const std::string_view text = code->as_string()->view();
    const std::string_view lang = language->as_string()->view();
    SyntaxCheck check;
    if (lang == "json") {
      check = check_json_source(text);
    } else if (lang == "yaml" || lang == "yml") {
      check = check_yaml_source(text);
    } else if (lang == "toml") {
      check = check_toml_source(text);
    } else if (lang == "rust" || lang == "rs" || lang == "javascript" || lang == "js") {
      check.errors = check_brackets(text);
    } else if (lang == "python" || lang == "py") {
      check = check_python_source(text);
    } else {
      return Err(NodeError::invalid_input("language", "rust, python, javascript, json, yaml, or toml",
                                          std::string(lang)));
    }
    ValueMap out;
    out.insert("valid", Value(check.errors.empty()));
    out.insert("errors", Value(std::move(check.errors)));
    out.insert("warnings", Value(std::move(check.warnings)));
    out.insert("language", *language);
    return out;
  }
};

}  // namespace

std::unique_ptr<core::NodeFactory> make_code_validation_factory() {
  return make_library_factory(
      library_metadata(kType, kCategory, "Validate source code syntax for JSON, YAML, TOML, Rust, Python, JavaScript",
                       metadata_params(input_rows()), metadata_params(output_rows()),
                       {"code", "validation", "syntax", "linting"}),
      [](ValueMap) -> core::NodeResult {
        return std::shared_ptr<const core::Node>(std::make_shared<CodeValidationNode>());
      });
}

void register_code_nodes(core::NodeRegistry& registry) {
  register_step(registry, make_embedded_python_factory());
  register_step(registry, make_embedded_js_factory());
  register_step(registry, make_subprocess_factory());
  register_step(registry, make_code_validation_factory());
}

}  // namespace quorvel::nodes::code
