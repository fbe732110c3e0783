/*
 * Turns a caller's id into a value that suits the model's key field, or into a QueryBuild error.
 * The key's field is looked up first and its kind picks the rule; the Integer rule alone goes
 * through parse_i64, whose nullopt becomes the error. An id that no rule rewrites or refuses comes
 * back as given.
 */
#include "zantoria/express/primary_key.hpp"

#include <charconv>

namespace quorvel::zantoria::express {

namespace {

// An optional sign, then one or more ASCII digits and nothing else, within
// the 64-bit signed range.
std::optional<std::int64_t> parse_i64(std::string_view text) {
  std::string_view digits = text;
  // Strips one sign at most: "+-5" leaves "-5", which the digit loop rejects.
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  // Refuses "" and a lone sign, so text.front() below has a character to read.
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // from_chars takes a leading minus but no plus.
  const std::string_view parsed = text.front() == '+' ? digits : text;
  std::int64_t out = 0;
  const auto [end, ec] = std::from_chars(parsed.data(), parsed.data() + parsed.size(), out);
  // Range is checked here, not by the digit loop: 9223372036854775808 is all digits but one past
  // the maximum, so ec is set.
  if (ec != std::errc() || end != parsed.data() + parsed.size()) return std::nullopt;
  return out;
}

}  // namespace

Result<core::Value, ZantoriaError> coerce_primary_key(const ModelDefinition& model, const core::Value& id) {
  const std::string_view pk = model.primary_key_name();
  const FieldDef* field = model.field_by_name(pk);
  // Must come before the switch, which dereferences field.
  if (field == nullptr || id.is_null()) return id;
  switch (field->field_type.inner_type().kind()) {
    case FieldType::Kind::Uuid:
      if (id.as_integer() != nullptr) {
        return Err(ZantoriaError::query_build("primary key '" + std::string(pk) +
                                              "' is Uuid and cannot accept an integer id (model: '" + model.name +
                                              "')"));
      }
      return id;
    case FieldType::Kind::Text:
      if (const auto* i = id.as_integer()) return core::Value(std::to_string(*i));
      return id;
    case FieldType::Kind::Integer:
      if (const auto* s = id.as_string()) {
        // The number replaces the text, so "007" and "+7" both become 7.
        if (auto parsed = parse_i64(s->view())) return core::Value(*parsed);
        return Err(ZantoriaError::query_build("primary key '" + std::string(pk) +
                                              "' expects Integer but received string '" + s->str() +
                                              "' which cannot be parsed as i64 (model: '" + model.name + "')"));
      }
      return id;
    default:
      return id;
  }
}

}  // namespace quorvel::zantoria::express
