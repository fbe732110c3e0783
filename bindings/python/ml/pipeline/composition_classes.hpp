// Pipeline, ColumnTransformer and FeatureUnion of quorvel.ml: the engine's
// composites (ml/pipeline/pipeline.hpp) over steps taken from Python objects
// by extract_transformer and extract_estimator (extract_estimator.hpp).
//
// All three are single-use. The constructor turns the objects into engine
// handles (a copy of a built-in object's settings, or the adapter of a
// registered Python class over the object itself) and keeps the step names;
// the first fitting call whose arguments convert takes the unfitted steps
// out, whether it then succeeds or fails, and every later one is refused.
//
//   Pipeline(steps)          steps: a list of (name, object) tuples; every
//                            element but the last a transformer, the last an
//                            estimator if extract_estimator takes it, else a
//                            transformer (the pipeline then has no final
//                            estimator; the estimator's error is dropped).
//     fit(x, y=None)         None; RuntimeError with the engine's text
//                            ("invalid input: final estimator requires
//                            target y") or "Pipeline has already been fitted
//                            -- create a new Pipeline to refit".
//     transform(x)           x through the fitted transformers (a copy when
//                            there are none).
//     predict(x)             "Pipeline has no final estimator — cannot
//                            predict" without one.
//     steps                  the names, a new list each read.
//   ColumnTransformer(transformers, remainder="drop")
//                            (name, object, columns) tuples, columns a
//                            sequence of column indices; remainder exactly
//                            "drop" or "passthrough", else ValueError
//                            "Unknown remainder '<r>': expected 'drop' or
//                            'passthrough'".
//   FeatureUnion(transformers)  (name, object) tuples.
//     fit_transform(x)       the entries' outputs side by side (the
//                            remainder columns after them when passed
//                            through); entries fit on the shared pool, the
//                            interpreter lock released meanwhile, since a
//                            registered Python entry takes it on a worker.
//                            No entries (and nothing passed through) gives
//                            one row per input row and no column.
//                            A second call: "<Class> already fitted --
//                            create a new one".
//     transform(x)           the entries one after another.
// Before a successful fit the methods raise "Pipeline is not fitted yet --
// call fit() first" / "<Class> is not fitted yet".
// __repr__: "<Class>(steps=[\"a\", \"b\"], fitted|unfitted)", each name
// quoted and escaped as debug texts are.
//
// Locks: the unfitted steps and the fitted record each have a state mutex,
// never held together. transform and predict hold the fitted record's mutex
// while the data passes through the steps, so a registered step reaching
// back into its own composite gets "Already borrowed", never a wait.
//
// Thread safety: as the frame; every function needs the interpreter lock.
#pragma once

#include <Python.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "frame/binding_helpers.hpp"
#include "frame/frame.hpp"
#include "ml/pipeline/pipeline.hpp"

namespace quorvel::python::ml {

template <class Config, class Fitted>
struct CompositeInner {
  StateMutex config_mutex;
  std::optional<Config> config;  // taken by the first fit
  StateMutex mutex;
  std::optional<Fitted> fitted;
};

template <class Config, class Fitted>
struct CompositeValue {
  std::vector<std::string> names;
  std::unique_ptr<CompositeInner<Config, Fitted>> inner;
};

struct PipelineClass {
  static constexpr const char* kName = "Pipeline";
  using Value = CompositeValue<quorvel::ml::pipeline::Pipeline, quorvel::ml::pipeline::FittedPipeline>;
  static frame::ClassSpec spec();
};
using PyPipeline = frame::Class<PipelineClass>;

struct ColumnTransformerClass {
  static constexpr const char* kName = "ColumnTransformer";
  using Value =
      CompositeValue<quorvel::ml::pipeline::ColumnTransformer, quorvel::ml::pipeline::FittedColumnTransformer>;
  static frame::ClassSpec spec();
};
using PyColumnTransformer = frame::Class<ColumnTransformerClass>;

struct FeatureUnionClass {
  static constexpr const char* kName = "FeatureUnion";
  using Value = CompositeValue<quorvel::ml::pipeline::FeatureUnion, quorvel::ml::pipeline::FittedFeatureUnion>;
  static frame::ClassSpec spec();
};
using PyFeatureUnion = frame::Class<FeatureUnionClass>;

}  // namespace quorvel::python::ml
