/*
 * Reads text columns out of database rows, strictly or with null allowed, and turns a value of the
 * wrong type into a query-build error. Both readers describe the refused value by its kind alone,
 * so row contents never end up in an error message.
 */
#include "zantoria/provenance/row_readers.hpp"

namespace quorvel::zantoria::provenance {

std::string_view refused_value_text(const core::Value& value) noexcept {
  switch (value.kind()) {
    case core::ValueKind::Null: return "Null";
    case core::ValueKind::Bool: return "<bool>";
    case core::ValueKind::Integer: return "<integer>";
    case core::ValueKind::Float: return "<float>";
    case core::ValueKind::String: return "<string>";
    case core::ValueKind::Bytes: return "<bytes>";
    case core::ValueKind::Array: return "<array>";
    case core::ValueKind::Object: return "<object>";
  }
  // Reached only by a kind outside the cases above; the switch has no default, which lets the
  // compiler warn when a new kind is left out.
  return "<unknown>";
}

// Keeps a missing column apart from a null one: the first reads "None", the second "Some(Null)",
// and an integer "Some(<integer>)".
std::string refused_column_text(const core::Value* value) {
  if (value == nullptr) return "None";
  return "Some(" + std::string(refused_value_text(*value)) + ")";
}

Result<std::string, ZantoriaError> non_null_string_column(const core::ValueMap& row, std::string_view column,
                                                          std::string_view model) {
  const core::Value* v = row.get(column);
  // Missing, null and non-text values all fall through to the error; an empty string is accepted.
  if (const auto* s = v ? v->as_string() : nullptr) return std::string(s->view());
  return Err(ZantoriaError::query_build(std::string(model) + ": column `" + std::string(column) +
                                        "` expected a non-null string, got " + refused_column_text(v)));
}

Result<std::optional<std::string>, ZantoriaError> nullable_string_column(const core::ValueMap& row,
                                                                         std::string_view column,
                                                                         std::string_view model) {
  const core::Value* v = row.get(column);
  // Missing and null both succeed as an empty optional, which also makes the dereferences of `v`
  // below valid.
  if (v == nullptr || v->is_null()) return std::optional<std::string>();
  if (const auto* s = v->as_string()) return std::optional<std::string>(std::string(s->view()));
  return Err(ZantoriaError::query_build(std::string(model) + ": column `" + std::string(column) +
                                        "` expected a string or null, got " + std::string(refused_value_text(*v))));
}

}  // namespace quorvel::zantoria::provenance
