// The families of this component whose fits are not built yet, registered
// now so the registration order holds. Each is described by a PendingEntry:
// its name, kind and the parameters its constructor reads (name, kind,
// default). The adapter keeps those parameters as a ParamMap and applies the
// common with_params rule to them (the expected kind replaces, an optional
// one is also cleared by None, anything else is ignored), then the entry's
// check if it has one (CalibratedClassifierCV's method). get_params gives the
// map. fit refuses a negative Int count with check_count's error, so -1 is
// never read as a huge count, and otherwise answers Unsupported
// "fitting {name} is not available yet".
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "ml/core/estimator.hpp"

namespace quorvel::ml::probabilistic {

struct PendingParam {
  std::string_view name;
  ParamValue::Kind kind = ParamValue::Kind::None;
  bool optional = false;  // None is a value (unset) and the default
  bool flag = false;
  std::int64_t count = 0;
  double real = 0.0;
  std::string_view text;

  ParamValue default_value() const;
};

constexpr PendingParam pending_param(std::string_view name, ParamValue::Kind kind) {
  PendingParam p{};
  p.name = name;
  p.kind = kind;
  return p;
}
constexpr PendingParam pending_flag(std::string_view name, bool v) {
  PendingParam p = pending_param(name, ParamValue::Kind::Bool);
  p.flag = v;
  return p;
}
constexpr PendingParam pending_count(std::string_view name, std::int64_t v) {
  PendingParam p = pending_param(name, ParamValue::Kind::Int);
  p.count = v;
  return p;
}
constexpr PendingParam pending_real(std::string_view name, double v) {
  PendingParam p = pending_param(name, ParamValue::Kind::Float);
  p.real = v;
  return p;
}
constexpr PendingParam pending_text(std::string_view name, std::string_view v) {
  PendingParam p = pending_param(name, ParamValue::Kind::Text);
  p.text = v;
  return p;
}
constexpr PendingParam pending_unset(std::string_view name, ParamValue::Kind kind) {
  PendingParam p = pending_param(name, kind);
  p.optional = true;
  return p;
}

struct PendingEntry {
  std::string_view name;
  EstimatorKind kind;
  std::span<const PendingParam> params;
  // A check of the applied map, or nullptr.
  Result<void, MlError> (*check)(const ParamMap& values) = nullptr;
};

ParamMap pending_defaults(const PendingEntry& entry);
Result<ParamMap, MlError> pending_with_params(const PendingEntry& entry, ParamMap values, const ParamMap& map);
MlError pending_fit_error(const PendingEntry& entry, const ParamMap& values);

struct NoFittedModel {
  Result<std::vector<double>, MlError> predict(MatrixView) const;
};

template <const PendingEntry& Entry>
struct PendingFamily {
  struct Params {
    ParamMap values = pending_defaults(Entry);
  };
  using Fitted = NoFittedModel;
  static Result<Fitted, MlError> fit(const Params& p, MatrixView, VectorView) {
    return Err(pending_fit_error(Entry, p.values));
  }
  static ParamMap get_params(const Params& p) { return p.values; }
  static Result<Params, MlError> with_params(Params p, const ParamMap& map) {
    QV_TRY_ASSIGN(p.values, pending_with_params(Entry, std::move(p.values), map));
    return p;
  }
  static EstimatorKind kind(const Params&) { return Entry.kind; }
};

}  // namespace quorvel::ml::probabilistic
