/*
 * Compares a record's keys and value kinds with a model's fields and gathers the problems as
 * messages, which verdict turns into one error or into success. Both validators look keys up by
 * name and share add_type_problem, which goes through the public check_value_type to the accepts
 * table. A problem does not end the walk, so the order of the push_backs is the order of the final
 * text.
 */
#include "zantoria/strict/strict_mode.hpp"

#include <vector>

namespace quorvel::zantoria::strict {

namespace {

using Kind = FieldType::Kind;
using core::ValueKind;

// Recurses through the wrapper: a wrapped Text prints as Provenance(Text), and a Provenance
// without a wrapped type as Provenance().
std::string type_name(const FieldType& type) {
  switch (type.kind()) {
    case Kind::Integer: return "Integer";
    case Kind::Float: return "Float";
    case Kind::Text: return "Text";
    case Kind::Boolean: return "Boolean";
    case Kind::Timestamp: return "Timestamp";
    case Kind::Json: return "Json";
    case Kind::Uuid: return "Uuid";
    case Kind::Vector: return "Vector";
    case Kind::Provenance: return "Provenance(" + (type.wrapped() ? type_name(*type.wrapped()) : std::string()) + ")";
  }
  return {};
}

std::string_view kind_name(ValueKind kind) {
  switch (kind) {
    case ValueKind::Null: return "Null";
    case ValueKind::Bool: return "Bool";
    case ValueKind::Integer: return "Integer";
    case ValueKind::Float: return "Float";
    case ValueKind::String: return "String";
    case ValueKind::Bytes: return "Bytes";
    case ValueKind::Array: return "Array";
    case ValueKind::Object: return "Object";
  }
  return {};
}

// Float also takes Integer, but not the other way round: 3 passes for a Float field, 3.5 fails for
// an Integer one. Null gives false for each type here, so the caller must let it through first.
bool accepts(Kind type, ValueKind kind) {
  switch (type) {
    case Kind::Integer: return kind == ValueKind::Integer;
    case Kind::Float: return kind == ValueKind::Integer || kind == ValueKind::Float;
    case Kind::Text:
    case Kind::Timestamp:
    case Kind::Uuid: return kind == ValueKind::String;
    case Kind::Boolean: return kind == ValueKind::Bool;
    case Kind::Json: return kind == ValueKind::String || kind == ValueKind::Object;
    case Kind::Vector: return kind == ValueKind::String || kind == ValueKind::Array;
    case Kind::Provenance: return false;  // a wrapper inside a wrapper names no storable kind
  }
  return false;
}

std::string quoted(std::string_view s) { return "'" + std::string(s) + "'"; }

std::string unknown_field(std::string_view key, const ModelDefinition& model) {
  return "unknown field " + quoted(key) + " on model " + quoted(model.name) + " (table " + quoted(model.table) + ")";
}

Result<void, ZantoriaError> verdict(const std::vector<std::string>& problems) {
  if (problems.empty()) return {};
  std::string text = "strict mode validation failed: ";
  for (std::size_t i = 0; i < problems.size(); ++i) {
    if (i != 0) text += "; ";
    text += problems[i];
  }
  return Err(ZantoriaError::query_build(std::move(text)));
}

void add_type_problem(std::vector<std::string>& problems, const FieldDef& field, const core::Value& value) {
  if (auto ok = check_value_type(field.field_type, value.kind(), field.name); !ok) {
    problems.push_back(std::move(ok).error());
  }
}

}  // namespace

Result<void, std::string> check_value_type(const FieldType& type, core::ValueKind kind, std::string_view field) {
  if (kind == ValueKind::Null) return {};
  // Unwraps one level: Provenance(Integer) is judged as Integer, while the message below still
  // prints the declared type. A Provenance with nothing inside, or with another Provenance inside,
  // reaches accepts as Provenance and is refused.
  const FieldType& looked = type.kind() == Kind::Provenance && type.wrapped() ? *type.wrapped() : type;
  if (accepts(looked.kind(), kind)) return {};
  return Err("type mismatch for field " + quoted(field) + ": expected " + type_name(type) + ", got " +
             std::string(kind_name(kind)));
}

Result<void, ZantoriaError> validate_insert(const ModelDefinition& model, const core::ValueMap& record) {
  std::vector<std::string> problems;
  // Unknown keys get a pass of their own so that their messages stand ahead of the missing fields.
  for (const auto& [key, value] : record) {
    if (model.field_by_name(key) == nullptr) problems.push_back(unknown_field(key, model));
  }
  for (const FieldDef& field : model.fields) {
    if (!field.required || field.primary_key || field.auto_managed) continue;
    // Looks at the key alone: a required field given as Null is not missing.
    if (!record.contains(field.name)) {
      problems.push_back("required field " + quoted(field.name) + " is missing on model " + quoted(model.name));
    }
  }
  for (const auto& [key, value] : record) {
    const FieldDef* field = model.field_by_name(key);
    // The first pass has reported this key already; skipping it avoids a second message and a null
    // dereference below.
    if (field == nullptr) continue;
    add_type_problem(problems, *field, value);
    // Independent of the kind check, so one key can add two messages, the type mismatch first.
    if (field->auto_managed) {
      problems.push_back("field " + quoted(key) + " is auto-managed and cannot be set manually on model " +
                         quoted(model.name));
    }
  }
  return verdict(problems);
}

Result<void, ZantoriaError> validate_update(const ModelDefinition& model, const core::ValueMap& patch) {
  std::vector<std::string> problems;
  for (const auto& [key, value] : patch) {
    const FieldDef* field = model.field_by_name(key);
    if (field == nullptr) {
      problems.push_back(unknown_field(key, model));
      // The checks below dereference field, so an unknown key must stop here.
      continue;
    }
    // The three checks do not exclude each other: an auto-managed primary key of the wrong kind
    // gives three messages, in this order.
    if (field->primary_key) {
      problems.push_back("cannot modify primary key field " + quoted(key) + " on model " + quoted(model.name));
    }
    if (field->auto_managed) {
      problems.push_back("cannot modify auto-managed field " + quoted(key) + " on model " + quoted(model.name));
    }
    add_type_problem(problems, *field, value);
  }
  return verdict(problems);
}

}  // namespace quorvel::zantoria::strict
