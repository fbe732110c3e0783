/*
 * Handles the parameters of families that cannot be fitted: defaults build a map from the entry's
 * list, updates are laid over it, and fitting or predicting ends in an error.
 */
#include "ml/probabilistic/pending.hpp"

#include <string>
#include <utility>

#include "ml/core/checks.hpp"

namespace quorvel::ml::probabilistic {

ParamValue PendingParam::default_value() const {
  // Being optional outranks the kind, so an unset Int defaults to None and not to 0.
  if (optional) return ParamValue::none();
  switch (kind) {
    case ParamValue::Kind::Bool: return ParamValue::boolean(flag);
    case ParamValue::Kind::Int: return ParamValue::integer(count);
    case ParamValue::Kind::Float: return ParamValue::real(real);
    case ParamValue::Kind::Text: return ParamValue::text(std::string(text));
    case ParamValue::Kind::None: break;
  }
  return ParamValue::none();
}

ParamMap pending_defaults(const PendingEntry& entry) {
  ParamMap values;
  for (const PendingParam& p : entry.params) values.emplace(std::string(p.name), p.default_value());
  return values;
}

Result<ParamMap, MlError> pending_with_params(const PendingEntry& entry, ParamMap values, const ParamMap& map) {
  // Walking the entry's own parameters means unknown names in `map` are never added.
  for (const PendingParam& p : entry.params) {
    const auto found = map.find(p.name);
    if (found == map.end()) continue;
    if (found->second.kind() == p.kind || (p.optional && found->second.is_none())) {
      values.insert_or_assign(std::string(p.name), found->second);
    }
  }
  // The check sees the merged map, defaults included; if it fails, the updated copy is dropped.
  if (entry.check != nullptr) QV_TRY(entry.check(values));
  return values;
}

MlError pending_fit_error(const PendingEntry& entry, const ParamMap& values) {
  for (const auto& [name, value] : values) {
    // as_int gives null for values that are not integers, so those skip the count check.
    if (const std::int64_t* count = value.as_int()) {
      if (auto checked = check_count(name, *count, 0); !checked.ok()) return std::move(checked).error();
    }
  }
  return MlError::unsupported("fitting " + std::string(entry.name) + " is not available yet");
}

Result<std::vector<double>, MlError> NoFittedModel::predict(MatrixView) const {
  return Err(MlError::unsupported("no fitted model of this family exists yet"));
}

}  // namespace quorvel::ml::probabilistic
