// The four classes that combine a short list of CART trees, each tree
// given as a (max_depth or None, min_samples_split) tuple:
//
//   VotingClassifier    fitted-record frame over ensemble::VotingClassifierParams
//   VotingRegressor     supervised frame over ensemble::VotingRegressor
//   StackingClassifier  fitted-record frame over ensemble::StackingParams
//   StackingRegressor   supervised frame over ensemble::StackingRegressor
//
//   __new__   Voting*(estimators=None, weights=None),
//             Stacking*(estimators=None, final_estimator=None, cv=5,
//             passthrough=False); estimators through extract_tree_configs
//             (a str, a non-sequence, an item that is not a 2-tuple or a
//             wrong-typed value: TypeError naming the argument; a negative
//             or too large integer: OverflowError); None keeps the class's
//             default list; weights a float list or None; cv a count (None
//             refused); passthrough a bool. Nothing is range-checked: an
//             empty list, mismatched weights and cv < 2 reach fit, which
//             fails with the engine's invalid-input or invalid-parameter
//             text as RuntimeError and leaves the state as it was.
//   get_params  {"n_estimators"} (voting), {"cv", "n_estimators",
//             "passthrough"} (stacking), from the record.
//   __repr__  "VotingClassifier(n_estimators=<k>, fitted|unfitted)",
//             "StackingClassifier(cv=<cv>, fitted|unfitted)", the
//             regressors the supervised frame's "<Class>(unfitted)".
//
// Methods, locking and errors are the two frames'; the classifiers' not-
// fitted text names the class for predict and score alike.
//
// Thread safety: every function needs the interpreter lock.
#pragma once

#include <Python.h>

#include <string>

#include "frame/frame.hpp"
#include "ml/ensemble/estimators.hpp"
#include "ml/supervised/fitted_record_frame.hpp"
#include "ml/supervised/supervised_frame.hpp"

namespace quorvel::python::ml {

// The Model of a combining classifier over its engine record.
template <class Params, class FittedModel, auto Fit, const char* Name>
struct CombinedClassifierModel {
  using Config = Params;
  using Fitted = FittedModel;
  static constexpr const char* kName = Name;
  static inline const std::string kScoreUnfitted = std::string(Name) + " is not fitted yet -- call fit() first";

  static auto fit(const Config& c, quorvel::ml::MatrixView x, quorvel::ml::VectorView y) { return Fit(c, x, y); }
  static auto predict(const Fitted& f, quorvel::ml::MatrixView x) { return f.predict(x); }
  static auto score(const Fitted& f, quorvel::ml::MatrixView x, quorvel::ml::VectorView y) { return f.score(x, y); }
  static quorvel::ml::ParamMap params(const Config& c) { return quorvel::ml::ensemble::get_params(c); }
  static std::string repr(const Config& c, bool fitted) {
    std::string text = std::string(Name) + "(";
    if constexpr (requires { c.cv; }) {
      text += "cv=" + std::to_string(c.cv) + ", ";
    } else {
      text += "n_estimators=" + std::to_string(c.estimators.size()) + ", ";
    }
    return text + (fitted ? "fitted)" : "unfitted)");
  }
};

inline constexpr char kVotingClassifierName[] = "VotingClassifier";
inline constexpr char kStackingClassifierName[] = "StackingClassifier";

using VotingClassifierModel =
    CombinedClassifierModel<quorvel::ml::ensemble::VotingClassifierParams, quorvel::ml::ensemble::FittedVotingClassifier,
                            &quorvel::ml::ensemble::fit_voting_classifier, kVotingClassifierName>;
using StackingClassifierModel =
    CombinedClassifierModel<quorvel::ml::ensemble::StackingParams, quorvel::ml::ensemble::FittedStackingClassifier,
                            &quorvel::ml::ensemble::fit_stacking_classifier, kStackingClassifierName>;

struct VotingClassifierClass {
  using Model = VotingClassifierModel;
  using Value = RecordValue<Model>;
  static constexpr const char* kName = "VotingClassifier";
  static frame::ClassSpec spec();
};
struct StackingClassifierClass {
  using Model = StackingClassifierModel;
  using Value = RecordValue<Model>;
  static constexpr const char* kName = "StackingClassifier";
  static frame::ClassSpec spec();
};

QV_SUPERVISED_CLASS(VotingRegressor)
QV_SUPERVISED_CLASS(StackingRegressor)

}  // namespace quorvel::python::ml
