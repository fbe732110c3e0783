// XMLParserNode: "parse" (XML text to a tree), "generate" (an Object to XML
// text) and "xpath" (parse, then pick the value under a "/"-separated path
// of element names). Text that does not parse is an outcome, not an error:
// `success` false and the message in `error`.
#include "core/nodes/node_support.hpp"
#include "nodes/file/file_nodes.hpp"
#include "nodes/file/file_support.hpp"
#include "nodes/file/xml_tree.hpp"
#include "nodes/support/library_factory.hpp"
#include "nodes/support/param_rows.hpp"

namespace quorvel::nodes::file {

namespace {

using core::NodeError;
using core::ParamType;
using core::Value;
using core::ValueMap;

constexpr std::string_view kType = "XMLParserNode";

// The registration record carries no descriptions; instances do.
std::vector<ParamRow> input_rows() {
  return {{"content", ParamType::Kind::String, "XML string (required for parse/xpath)"},
          {"data", ParamType::Kind::Object, "Data object (required for generate)"},
          {"operation", ParamType::Kind::String, "Operation: parse, generate, or xpath", true},
          {"xpath", ParamType::Kind::String, "Path expression for xpath operation"}};
}

std::vector<ParamRow> output_rows() {
  return {{"result", ParamType::Kind::Any, "Parsed object, generated XML, or extracted data"},
          {"success", ParamType::Kind::Boolean, "Whether the operation succeeded"},
          {"error", ParamType::Kind::String, "Error message if operation failed"}};
}

// Sets no "error" key, so consumers should branch on "success" rather than look for an empty
// message.
ValueMap outcome(Value result) {
  ValueMap out;
  out.insert("result", std::move(result));
  out.insert("success", Value(true));
  return out;
}

ValueMap parse_failure(std::string message) {
  ValueMap out;
  // The null result keeps the key present, so a consumer can read "result" after a failure too.
  out.insert("result", Value());
  out.insert("success", Value(false));
  out.insert("error", Value(std::move(message)));
  return out;
}

// Gives nullptr both for a missing input and for one that is not a string, so callers report a
// value of the wrong type as missing.
const core::SharedText* string_input(const ValueMap& inputs, std::string_view name) {
  const Value* v = inputs.get(name);
  return v == nullptr ? nullptr : v->as_string();
}

// Holds no state of its own: execute_now() is const and works only from its inputs.
class XMLParserNode final : public core::nodes::SyncParamListNode {
 public:
  XMLParserNode() : core::nodes::SyncParamListNode(instance_params(input_rows()), instance_params(output_rows())) {}

  std::string_view type_name() const override { return kType; }
  bool cpu_heavy() const noexcept override { return true; }

  Result<ValueMap, NodeError> execute_now(ValueMap inputs, const core::ExecutionContext&) const override {
    const core::SharedText* op = string_input(inputs, "operation");
    if (op == nullptr) return Err(NodeError::missing_input("operation"));
    // This view refers to text held by `inputs`, which is a by-value parameter and so lives until
    // the method returns.
    const std::string_view operation = op->view();
    if (operation == "generate") {
      const Value* d = inputs.get("data");
      if (d == nullptr || d->as_object() == nullptr) return Err(NodeError::missing_input("data"));
      std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
      // One element is written for each key at the top level, so an empty object yields the XML
      // declaration alone.
      for (const auto& [k, v] : *d->as_object()) write_xml_element(out, k.view(), v, 0);
      return outcome(Value(std::move(out)));
    }
    if (operation == "parse") {
      const core::SharedText* content = string_input(inputs, "content");
      if (content == nullptr) return Err(NodeError::missing_input("content"));
      auto tree = parse_xml(content->view());
      // Returned as a normal value, so the caller sees a completed node with "success" false. Err
      // is kept for missing or invalid inputs.
      if (!tree) return parse_failure(std::move(tree).error());
      return outcome(std::move(tree).value());
    }
    if (operation == "xpath") {
      const core::SharedText* content = string_input(inputs, "content");
      if (content == nullptr) return Err(NodeError::missing_input("content"));
      const core::SharedText* path = string_input(inputs, "xpath");
      // Both inputs are checked before parsing, so a missing path is reported even when the
      // content is malformed.
      if (path == nullptr) return Err(NodeError::missing_input("xpath"));
      auto tree = parse_xml(content->view());
      if (!tree) return parse_failure(std::move(tree).error());
      // "success" here means that the content parsed; it is true whatever the path query returns.
      return outcome(query_xml_path(*tree, path->view()));
    }
    // The names are compared exactly, so "Parse" or an empty string ends up here, with the given
    // text passed along in the error.
    return Err(NodeError::invalid_input("operation", "parse, generate, or xpath", std::string(operation)));
  }
};

}  // namespace

std::unique_ptr<core::NodeFactory> make_xml_parser_factory() {
  // The rows that describe a node's parameters also feed this record, so a change to input_rows()
  // or output_rows() reaches both.
  return make_library_factory(
      library_metadata(kType, kCategory, "Parse, generate, and query XML documents", metadata_params(input_rows()),
                       metadata_params(output_rows()), {"xml", "parser", "file", "transform"}),
      [](ValueMap) -> core::NodeResult {
        // The configuration map is ignored, and each call makes a new node.
        return std::shared_ptr<const core::Node>(std::make_shared<XMLParserNode>());
      });
}

}  // namespace quorvel::nodes::file
