// The two kernel-approximation classes of quorvel.ml, on the unsupervised
// frame over the engine configs of ml/decomposition/kernel_approximation:
// RBFSampler (random Fourier features, gamma and n_components set by the
// caller) and Nystroem (RBF kernel on min(rows, n_components) landmark
// rows, gamma 1 / n_features chosen at fit). Both have fit, transform,
// fit_transform and get_params ({"gamma", "n_components"} and
// {"n_components"}; random_state is never a key). Ranges are the engine's,
// tested at fit: n_components >= 1, RBFSampler's gamma > 0. A seed gives
// the same features on every fit, None fresh ones.
//
// Thread safety: as the frame; everything needs the interpreter lock.
#pragma once

#include <Python.h>

#include <string>

#include "frame/frame.hpp"
#include "ml/decomposition/kernel_approximation.hpp"
#include "ml/unsupervised/unsupervised_frame.hpp"

namespace quorvel::python::ml {

#define QV_KERNEL_MAP_CLASS(Name)                            \
  struct Name##Class {                                       \
    static constexpr const char* kName = #Name;              \
    using Params = quorvel::ml::decomposition::Name;         \
    using Fitted = quorvel::ml::decomposition::Fitted##Name; \
    using Value = UnsupervisedValue<Params, Fitted>;         \
    static frame::ClassSpec spec();                          \
    static std::string repr_fields(const Params& p);         \
  };                                                         \
  using Py##Name = frame::Class<Name##Class>;
QV_KERNEL_MAP_CLASS(RBFSampler)
QV_KERNEL_MAP_CLASS(Nystroem)
#undef QV_KERNEL_MAP_CLASS

}  // namespace quorvel::python::ml
