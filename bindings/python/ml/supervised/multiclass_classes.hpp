// OneVsRestClassifier and OneVsOneClassifier: any estimator extract_estimator
// takes, lifted to a multi-class classifier by the engine's reductions
// (ml/probabilistic/multiclass/multiclass.hpp).
//
// The constructor's `estimator` becomes the template, once, through
// extract_estimator (its TypeError unchanged): a copy of a built-in
// object's parameters, or the adapter of a registered Python class, whose
// clones fit deep copies so every class (or pair) keeps a model of its own.
// The template is never fitted itself; the reductions fit one clone per
// class or pair, one after another. The instance keeps its fitted record
// through the fitted-record frame (fitted_record_frame.hpp): fit trains
// without the state mutex, so a Python template's fit may read the wrapper
// (its __repr__ says "unfitted" until the swap). Methods: fit, predict,
// score and __repr__ only, no get_params and no attributes; score before a
// fit raises "<Class> is not fitted yet" without the fit() hint. The
// engine's texts pass unchanged ("dimension mismatch: expected 4 samples,
// got 3 labels", "invalid input: need at least 2 classes for multi-class
// classification").
#pragma once

#include <memory>
#include <string>

#include "ml/core/estimator.hpp"
#include "ml/probabilistic/multiclass/multiclass.hpp"
#include "ml/supervised/fitted_record_frame.hpp"

namespace quorvel::python::ml {

// The Model of a wrapper over its reduction's fit and fitted record.
template <class F,
          Result<F, quorvel::ml::MlError> (*Fit)(const quorvel::ml::DynEstimator&, quorvel::ml::MatrixView,
                                                 quorvel::ml::VectorView),
          const char* Name, const char* ScoreUnfitted>
struct MulticlassModel {
  using Config = std::unique_ptr<quorvel::ml::DynEstimator>;
  using Fitted = F;
  static constexpr const char* kName = Name;
  static constexpr const char* kScoreUnfitted = ScoreUnfitted;

  static auto fit(const Config& c, quorvel::ml::MatrixView x, quorvel::ml::VectorView y) { return Fit(*c, x, y); }
  static auto predict(const Fitted& f, quorvel::ml::MatrixView x) { return f.predict(x); }
  static auto score(const Fitted& f, quorvel::ml::MatrixView x, quorvel::ml::VectorView y) { return f.score(x, y); }
  static std::string repr(const Config&, bool fitted) {
    return std::string(kName) + (fitted ? "(fitted)" : "(unfitted)");
  }
};

inline constexpr char kOneVsRestName[] = "OneVsRestClassifier";
inline constexpr char kOneVsRestScoreUnfitted[] = "OneVsRestClassifier is not fitted yet";
inline constexpr char kOneVsOneName[] = "OneVsOneClassifier";
inline constexpr char kOneVsOneScoreUnfitted[] = "OneVsOneClassifier is not fitted yet";

struct OneVsRestClassifierClass {
  using Model = MulticlassModel<quorvel::ml::probabilistic::FittedOneVsRest,
                                &quorvel::ml::probabilistic::fit_one_vs_rest, kOneVsRestName, kOneVsRestScoreUnfitted>;
  using Value = RecordValue<Model>;
  static constexpr const char* kName = kOneVsRestName;
  static frame::ClassSpec spec();
};

struct OneVsOneClassifierClass {
  using Model = MulticlassModel<quorvel::ml::probabilistic::FittedOneVsOne, &quorvel::ml::probabilistic::fit_one_vs_one,
                                kOneVsOneName, kOneVsOneScoreUnfitted>;
  using Value = RecordValue<Model>;
  static constexpr const char* kName = kOneVsOneName;
  static frame::ClassSpec spec();
};

}  // namespace quorvel::python::ml
