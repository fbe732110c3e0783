// The operation tables through which every model of the ML library is
// reached: the unfitted estimator (DynEstimator), the fitted model it gives
// (DynFittedModel) and the transformer (DynTransformer); the parameter
// values and maps they are re-parameterised with; and FitOptions.
//
// Fitting never changes the receiver: fit and dyn_fit_transform give new
// objects, so one configuration is fitted many times (pipelines, searches,
// cross-validation). Objects are owned by their std::unique_ptr handles and
// are not shared between threads here; whoever shares one holds it behind a
// mutex. Every fallible operation gives its result or an MlError, which
// passes unchanged up to the Python boundary.
//
// Re-parameterisation (with_params and the registration constructors) is one
// rule, applied through ParamReader: start from a copy of the receiver's
// parameters (the defaults, for a constructor); for each parameter the
// estimator knows, take the map's value when the name is present with the
// expected kind (Int for counts, Float for reals, Bool for flags, Text for
// texts; for an optional one, None clears it); a present name of another
// kind leaves the parameter as it was; unknown names are ignored. Counts are
// kept as the Int given, never wrapped or truncated; the fit checks them
// (check_count).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/result.hpp"
#include "ml/core/dataset.hpp"
#include "ml/core/matrix.hpp"
#include "ml/core/ml_error.hpp"

namespace quorvel::ml {

// An estimator parameter: Bool, Int (signed 64-bit), Float, Text, or None
// (an optional parameter that is unset, such as an unlimited max_depth).
class ParamValue {
 public:
  enum class Kind : std::uint8_t { Bool, Int, Float, Text, None };
  struct NoneValue {
    friend bool operator==(NoneValue, NoneValue) = default;
  };

  ParamValue() : v_(NoneValue{}) {}
  static ParamValue boolean(bool b) { return ParamValue(b); }
  static ParamValue integer(std::int64_t i) { return ParamValue(i); }
  static ParamValue real(double d) { return ParamValue(d); }
  static ParamValue text(std::string s) { return ParamValue(std::move(s)); }
  static ParamValue none() { return ParamValue(); }

  Kind kind() const noexcept { return static_cast<Kind>(v_.index()); }
  const bool* as_bool() const noexcept { return std::get_if<bool>(&v_); }
  const std::int64_t* as_int() const noexcept { return std::get_if<std::int64_t>(&v_); }
  const double* as_float() const noexcept { return std::get_if<double>(&v_); }
  const std::string* as_text() const noexcept { return std::get_if<std::string>(&v_); }
  bool is_none() const noexcept { return kind() == Kind::None; }

  // Float equality is IEEE's (NaN differs from itself).
  friend bool operator==(const ParamValue&, const ParamValue&) = default;

 private:
  template <class T>
  explicit ParamValue(T v) : v_(std::move(v)) {}
  std::variant<bool, std::int64_t, double, std::string, NoneValue> v_;
};

// Names to values, in ascending byte order of the names (std::string's <
// compares bytes as unsigned char).
using ParamMap = std::map<std::string, ParamValue, std::less<>>;

// Applies a ParamMap to a parameter record: one call per known parameter.
//
//   Params p = receiver.params;
//   ParamReader(map).count("max_iter", p.max_iter).real("tol", p.tol).flag("fit_intercept", p.fit_intercept);
class ParamReader {
 public:
  explicit ParamReader(const ParamMap& map) noexcept : map_(map) {}
  ParamReader& flag(std::string_view name, bool& field);
  ParamReader& count(std::string_view name, std::int64_t& field);
  ParamReader& real(std::string_view name, double& field);
  ParamReader& text(std::string_view name, std::string& field);
  // Int sets it, None clears it.
  ParamReader& optional_count(std::string_view name, std::optional<std::int64_t>& field);
  // Float sets it, None clears it.
  ParamReader& optional_real(std::string_view name, std::optional<double>& field);

 private:
  const ParamValue* find(std::string_view name) const;
  const ParamMap& map_;
};

// get_params' side of ParamReader: the same calls write the fields out
// (Bool, Int, Float; an unset optional as None), so one list of exposed
// fields serves both directions.
class ParamWriter {
 public:
  ParamWriter& flag(std::string_view name, const bool& field) { return put(name, ParamValue::boolean(field)); }
  ParamWriter& count(std::string_view name, const std::int64_t& field) {
    return put(name, ParamValue::integer(field));
  }
  ParamWriter& real(std::string_view name, const double& field) { return put(name, ParamValue::real(field)); }
  ParamWriter& optional_count(std::string_view name, const std::optional<std::int64_t>& field) {
    return put(name, field ? ParamValue::integer(*field) : ParamValue::none());
  }
  ParamWriter& optional_real(std::string_view name, const std::optional<double>& field) {
    return put(name, field ? ParamValue::real(*field) : ParamValue::none());
  }
  ParamMap take() { return std::move(map_); }

 private:
  ParamWriter& put(std::string_view name, ParamValue value) {
    map_.insert_or_assign(std::string(name), std::move(value));
    return *this;
  }
  ParamMap map_;
};

// The estimator kinds by code; no estimator reports 2.
enum class EstimatorKind : std::uint64_t { Classifier = 0, Regressor = 1, Clusterer = 3, OutlierDetector = 4 };

enum class ClassWeight : std::uint8_t { None, Balanced };

// Handed by reference to every fit; callers without options pass FitOptions{}.
// Estimators that weight samples read `sample_weight` (one per row of X);
// those that weight classes obtain balanced weights with
// fit_opts::balanced_sample_weights when `class_weight` is Balanced. Others
// ignore it.
struct FitOptions {
  std::optional<std::vector<double>> sample_weight;
  ClassWeight class_weight = ClassWeight::None;
};

class DynFittedModel {
 public:
  virtual ~DynFittedModel() = default;
  // One value per row of X: class labels as floats, predicted values,
  // cluster labels, or 1 / -1 for outlier detectors.
  virtual Result<std::vector<double>, MlError> predict(MatrixView x) const = 0;
};

class DynEstimator {
 public:
  virtual ~DynEstimator() = default;
  // X: rows are samples, any strides; y: targets (class labels as floats).
  // Gives a new fitted model; the estimator is unchanged.
  virtual Result<std::unique_ptr<DynFittedModel>, MlError> fit(MatrixView x, VectorView y,
                                                               const FitOptions& options) const = 0;
  virtual ParamMap get_params() const = 0;
  // A new estimator of the same type with the named parameters replaced
  // (the rule above).
  virtual Result<std::unique_ptr<DynEstimator>, MlError> with_params(const ParamMap& params) const = 0;
  virtual std::unique_ptr<DynEstimator> clone_box() const = 0;
  virtual EstimatorKind kind() const = 0;
};

class DynTransformer;

struct FitTransformResult {
  std::unique_ptr<DynTransformer> fitted;
  DataSet transformed;
};

class DynTransformer {
 public:
  virtual ~DynTransformer() = default;
  // The fitted transformer (itself a DynTransformer) and the transformed
  // data; the receiver is unchanged.
  virtual Result<FitTransformResult, MlError> dyn_fit_transform(const DataSet& x,
                                                                std::optional<VectorView> y) const = 0;
  // An unfitted transformer answers with a NotFitted error telling the
  // caller to call dyn_fit_transform first.
  virtual Result<DataSet, MlError> dyn_transform(const DataSet& x) const = 0;
  virtual std::unique_ptr<DynTransformer> clone_box() const = 0;
};

}  // namespace quorvel::ml
