// SelectKBest and RFE of quorvel.ml, on the unsupervised frame
// (unsupervised_frame.hpp) over ml/decomposition/feature_selection.
//
//   SelectKBest(score_func="f_classif", k=10)
//     fit(x, y)      the engine's SelectKBest::fit on 2-D x and 1-D y; a
//                    failure (k out of range, fewer than two classes, a
//                    negative chi2 entry, row counts that differ) is
//                    RuntimeError with the engine's text and keeps the
//                    previous selection; returns None.
//     transform(x)   the kept columns of x in ascending index order; an x
//                    narrower than a kept index is the engine's dimension
//                    mismatch, never a read past the row.
//     scores_, pvalues_  copies, one entry per fitted column; unfitted:
//                    RuntimeError "SelectKBest is not fitted yet".
//     score_func is matched exactly once k is converted; another word is
//     ValueError naming the three accepted ones.
//   RFE(n_features_to_select, step=1)
//     holds its two settings (a step of 0 is kept as 1) and offers no
//     method: the elimination needs an importance function Python cannot
//     hand over. It always shows as unfitted.
//
// Thread safety: as the frame; everything needs the interpreter lock.
#pragma once

#include <Python.h>

#include <cstdint>
#include <string>

#include "frame/frame.hpp"
#include "ml/decomposition/feature_selection.hpp"
#include "ml/unsupervised/unsupervised_frame.hpp"

namespace quorvel::python::ml {

QV_UNSUPERVISED_CLASS(SelectKBest, quorvel::ml::decomposition::SelectKBest,
                      quorvel::ml::decomposition::FittedSelectKBest)

struct RfeSettings {
  std::int64_t n_features_to_select = 0;
  std::int64_t step = 1;
};
// Nothing Python can reach fills it.
struct RfeResult {};
QV_UNSUPERVISED_CLASS(RFE, RfeSettings, RfeResult)

}  // namespace quorvel::python::ml
