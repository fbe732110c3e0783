// The cross-validation splitters of quorvel.ml over ml/model_selection's
// fold builders: KFold, StratifiedKFold, GroupKFold, TimeSeriesSplit. Each
// object holds its parameters only (no lock, no fitted state) and never
// changes; split builds every fold on the calling thread, with the
// interpreter lock released for large inputs, and returns a list of
// (train, test) tuples of int lists.
//
//   KFold(n_splits=5, shuffle=False, random_state=None).split(n_samples)
//   StratifiedKFold(...same...).split(y)       y a 1-D float64 ndarray
//   GroupKFold(n_splits=5).split(n_samples, groups)
//                                              groups a sequence of int (a
//                                              str is refused)
//   TimeSeriesSplit(n_splits=5, max_train_size=None, test_size=None, gap=0)
//     .split(n_samples)
//
// Constructors check only the kinds of their arguments. The fold limits
// (too few folds, more folds than samples, classes or groups, a zero test
// size, a group vector of another length) are RuntimeError with the fold
// builder's text, so `except Exception` catches them. A TimeSeriesSplit of
// any n_splits, test_size or gap visits only the windows that fit.
//
// The returned lists share their int objects: each sample index is made
// once per call, whatever the number of folds it appears in.
//
// Thread safety: immutable objects; everything needs the interpreter lock.
#pragma once

#include <Python.h>

#include <cstdint>

#include "frame/frame.hpp"
#include "ml/model_selection/splitters.hpp"

namespace quorvel::python::ml {

#define QV_SPLITTER_CLASS(Name, Config)         \
  struct Name##Class {                          \
    static constexpr const char* kName = #Name; \
    using Value = Config;                       \
    static frame::ClassSpec spec();             \
  };                                            \
  using Py##Name = frame::Class<Name##Class>;
QV_SPLITTER_CLASS(KFold, quorvel::ml::model_selection::KFoldConfig)
QV_SPLITTER_CLASS(StratifiedKFold, quorvel::ml::model_selection::StratifiedKFoldConfig)
QV_SPLITTER_CLASS(GroupKFold, std::uint64_t)
QV_SPLITTER_CLASS(TimeSeriesSplit, quorvel::ml::model_selection::TimeSeriesSplitConfig)
#undef QV_SPLITTER_CLASS

}  // namespace quorvel::python::ml
