/*
 * Checks a value against a small schema and reports the outcome as data: `valid` and a list of
 * messages. The value's own type is checked first, then, if it is an object, its required fields
 * and the types of its listed properties. A mismatch does not stop the later checks, so one run
 * collects them all. Node errors are left for inputs that are missing or a schema that is not an
 * object.
 */
#include <string>
#include <string_view>
#include <utility>

#include "core/nodes/node_support.hpp"
#include "core/nodes/transform/path_mapping_nodes.hpp"
#include "core/nodes/transform/pure_node.hpp"

namespace quorvel::core::nodes {
namespace schema_validator_node_detail {

// Whether `value` matches the schema type name; unknown names match nothing,
// and no name matches Bytes.
bool matches(std::string_view type_name, const Value& value) noexcept {
  const ValueKind k = value.kind();
  if (type_name == "null") return k == ValueKind::Null;
  if (type_name == "bool" || type_name == "boolean") return k == ValueKind::Bool;
  if (type_name == "integer") return k == ValueKind::Integer;
  // An Integer passes as "number" and "float", but a Float never passes as "integer", not even
  // 3.0.
  if (type_name == "number" || type_name == "float") return k == ValueKind::Integer || k == ValueKind::Float;
  if (type_name == "string") return k == ValueKind::String;
  if (type_name == "array") return k == ValueKind::Array;
  if (type_name == "object") return k == ValueKind::Object;
  return false;
}

// The schema's `key` when it is a String, else nullptr (other kinds count as absent).
const SharedText* string_entry(const ValueMap& schema, std::string_view key) noexcept {
  const Value* v = schema.get(key);
  // With nullptr for both an absent entry and one of another kind, callers skip the check in
  // either case.
  return v ? v->as_string() : nullptr;
}

std::string quoted(std::string_view s) { return "'" + std::string(s) + "'"; }

Result<ValueMap, NodeError> execute_schema_validator(ValueMap& inputs) {
  QV_TRY_ASSIGN(const Value* data, require_input(inputs, "data"));
  QV_TRY_ASSIGN(const ValueMap* schema, require_object(inputs, "schema"));
  Array errors;

  // An unknown type name matches nothing, so a misspelt one is reported as a mismatch. A schema
  // without `type` accepts any kind here.
  if (const SharedText* t = string_entry(*schema, "type"); t && !matches(t->view(), *data)) {
    errors.emplace_back("expected type " + quoted(t->view()) + ", got " + quoted(data->type_word()));
  }
  // Field checks depend on the data being an object, not on the schema saying so. For other data,
  // `required` and `properties` are passed over.
  if (const ValueMap* object = data->as_object()) {
    const Value* required = schema->get("required");
    if (const Array* names = required ? required->as_array() : nullptr) {
      for (const Value& name : *names) {
        const SharedText* r = name.as_string();
        // Presence is enough: a field holding Null counts as there. Entries of the list that are
        // not strings are ignored.
        if (r && !object->contains(r->view())) {
          errors.emplace_back("missing required field: " + quoted(r->view()));
        }
      }
    }
    const Value* properties = schema->get("properties");
    if (const ValueMap* props = properties ? properties->as_object() : nullptr) {
      // Sub-schemas are read for `type` only; a property missing from the data is no error here.
      for (const auto& [key, sub] : *props) {
        const Value* field = object->get(key.view());
        const ValueMap* sub_schema = sub.as_object();
        // A field that must exist has to be named in `required` as well. With data {"id": 5}, a
        // property `id` of type "string" adds one error, while an absent `id` adds none.
        if (field == nullptr || sub_schema == nullptr) continue;
        const SharedText* t = string_entry(*sub_schema, "type");
        if (t && !matches(t->view(), *field)) {
          errors.emplace_back("field " + quoted(key.view()) + ": expected type " + quoted(t->view()) + ", got " +
                              quoted(field->type_word()));
        }
      }
    }
  }

  ValueMap out;
  // Set before the list is moved out on the next line, while `errors` still tells whether anything
  // was found.
  out.insert("valid", Value(errors.empty()));
  out.insert("errors", Value(std::move(errors)));
  return out;
}

}  // namespace schema_validator_node_detail

std::unique_ptr<NodeFactory> make_schema_validator_node_factory() {
  PureNodeSpec spec;
  spec.type_name = "SchemaValidatorNode";
  spec.description = "Basic type validation";
  spec.tags = {"transform", "validation", "schema"};
  spec.inputs = {
      param("data", ParamType::Kind::Any, true, "The data to validate"),
      param("schema", ParamType::Kind::Object, true, "The validation schema"),
  };
  spec.outputs = {
      param("valid", ParamType::Kind::Boolean, false, "Whether the data matches the schema"),
      param("errors", ParamType::array(ParamType::Kind::String), false, "Array of error description strings"),
  };
  return make_pure_transform_factory(std::move(spec), &schema_validator_node_detail::execute_schema_validator);
}

}  // namespace quorvel::core::nodes
