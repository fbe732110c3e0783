// The five neighbour classes: KNeighborsClassifier, KNeighborsRegressor,
// RadiusNeighborsClassifier, RadiusNeighborsRegressor and NearestCentroid.
//
// Unlike the table-backed classes they keep the engine record itself (leaf
// size 30, uniform weights, a kd-tree up to 15 features) and the fitted
// record their fit returns, through the fitted-record frame
// (fitted_record_frame.hpp), and call the engine's own fit, predict and
// score (ml/neighbors/estimators.hpp): the scores and the not-fitted texts
// are the class's own, and extract_estimator does not take them.
// Constructors take one keyword: n_neighbors a count (index conversion;
// OverflowError when negative), radius a float, shrink_threshold a float
// or None; no range is checked before fit (n_neighbors 0 fails fit with
// "must be >= 1, got 0"). get_params gives that one entry. __repr__:
// "KNeighborsClassifier(n_neighbors=5, unfitted)", "RadiusNeighbors…
// (radius=<plain float>, fitted)", "NearestCentroid(unfitted)".
#pragma once

#include <string>

#include "ml/neighbors/estimators.hpp"
#include "ml/supervised/fitted_record_frame.hpp"

namespace quorvel::python::ml {

// The Model of a neighbour class over its engine record.
template <class Params>
struct NeighborModel {
  using Config = Params;
  using Fitted = typename quorvel::ml::neighbors::NeighborsEntry<Params>::Fitted;
  static constexpr const char* kName = quorvel::ml::neighbors::NeighborsEntry<Params>::name.data();
  static inline const std::string kScoreUnfitted = std::string(kName) + " is not fitted yet -- call fit() first";

  static auto fit(const Config& c, quorvel::ml::MatrixView x, quorvel::ml::VectorView y) {
    return quorvel::ml::neighbors::fit(c, x, y);
  }
  static auto predict(const Fitted& f, quorvel::ml::MatrixView x) { return quorvel::ml::neighbors::predict(f, x); }
  static auto score(const Fitted& f, quorvel::ml::MatrixView x, quorvel::ml::VectorView y) {
    return quorvel::ml::neighbors::score(f, x, y);
  }
  static quorvel::ml::ParamMap params(const Config& c) { return quorvel::ml::neighbors::get_params(c); }
  static std::string repr(const Config& c, bool fitted) {
    std::string text = std::string(kName) + "(";
    if constexpr (requires { c.n_neighbors; }) text += "n_neighbors=" + std::to_string(c.n_neighbors) + ", ";
    if constexpr (requires { c.radius; }) text += "radius=" + repr_float(c.radius) + ", ";
    return text + (fitted ? "fitted)" : "unfitted)");
  }
};

#define QV_NEIGHBOR_CLASS(Name)                                        \
  struct Name##Class {                                                 \
    using Model = NeighborModel<quorvel::ml::neighbors::Name##Params>; \
    using Value = RecordValue<Model>;                                  \
    static constexpr const char* kName = #Name;                        \
    static frame::ClassSpec spec();                                    \
  };
QV_NEIGHBOR_CLASS(KNeighborsClassifier)
QV_NEIGHBOR_CLASS(KNeighborsRegressor)
QV_NEIGHBOR_CLASS(RadiusNeighborsClassifier)
QV_NEIGHBOR_CLASS(RadiusNeighborsRegressor)
QV_NEIGHBOR_CLASS(NearestCentroid)
#undef QV_NEIGHBOR_CLASS

}  // namespace quorvel::python::ml
