/*
 * Copies values from a ParamMap into the fields of a parameter record. Each setter looks its name
 * up through find, writes its field only if the stored kind fits, and returns the reader so that
 * calls chain.
 */
#include "ml/core/estimator.hpp"

namespace quorvel::ml {

// The pointer leads into the map itself, so it is good only while that entry lives.
const ParamValue* ParamReader::find(std::string_view name) const {
  const auto it = map_.find(name);
  return it == map_.end() ? nullptr : &it->second;
}

ParamReader& ParamReader::flag(std::string_view name, bool& field) {
  // as_bool gives a pointer, so this tests the kind, not the value: a stored false is still
  // written.
  if (const ParamValue* v = find(name); v && v->as_bool()) field = *v->as_bool();
  return *this;
}

ParamReader& ParamReader::count(std::string_view name, std::int64_t& field) {
  if (const ParamValue* v = find(name); v && v->as_int()) field = *v->as_int();
  return *this;
}

ParamReader& ParamReader::real(std::string_view name, double& field) {
  // Nothing is converted: Int 1 gives a null as_float here, and the field keeps its value.
  if (const ParamValue* v = find(name); v && v->as_float()) field = *v->as_float();
  return *this;
}

ParamReader& ParamReader::text(std::string_view name, std::string& field) {
  if (const ParamValue* v = find(name); v && v->as_text()) field = *v->as_text();
  return *this;
}

ParamReader& ParamReader::optional_count(std::string_view name, std::optional<std::int64_t>& field) {
  // An absent name keeps the field, while a present None empties it.
  if (const ParamValue* v = find(name)) {
    if (v->as_int()) field = *v->as_int();
    if (v->is_none()) field.reset();
  }
  return *this;
}

ParamReader& ParamReader::optional_real(std::string_view name, std::optional<double>& field) {
  if (const ParamValue* v = find(name)) {
    if (v->as_float()) field = *v->as_float();
    if (v->is_none()) field.reset();
  }
  return *this;
}

}  // namespace quorvel::ml
