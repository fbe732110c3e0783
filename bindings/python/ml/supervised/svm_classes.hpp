// The seven support-vector classes: SVC, NuSVC, NuSVR, SVR, LinearSVC,
// LinearSVR and OneClassSVM.
//
// Each constructor converts its keywords (by position in the signature's
// order, or by name) with ArgReader (arg_reader.hpp): `c` fills
// the record's `C`; gamma None (or absent) leaves it unset, 1/n_features at
// fit; degree through arg_u32 (OverflowError "out of range integral type
// conversion attempted" outside 0..2^32 - 1); the kernel a str matched
// exactly once every keyword is converted, ValueError "unknown kernel:
// '<text>' — use rbf, linear, poly, sigmoid". The kernel machines keep
// tol 0.001 and max_iter 10000, the linear ones tol 0.0001 with max_iter
// from the caller. No value range is checked before fit. The methods are
// the supervised frame's: accuracy for SVC, NuSVC, LinearSVC and
// OneClassSVM, R² for the regressors. OneClassSVM.fit takes y like the
// others but its engine table reads neither y's values nor its length.
#pragma once

#include "ml/supervised/supervised_frame.hpp"

namespace quorvel::python::ml {

QV_SUPERVISED_CLASS(SVC)
QV_SUPERVISED_CLASS(NuSVC)
QV_SUPERVISED_CLASS(NuSVR)
QV_SUPERVISED_CLASS(SVR)
QV_SUPERVISED_CLASS(LinearSVC)
QV_SUPERVISED_CLASS(LinearSVR)
QV_SUPERVISED_CLASS(OneClassSVM)

}  // namespace quorvel::python::ml
