// The support-vector machines: the kernel machines, the one-class machine
// and the linear primal machines.
//
//   kernels.hpp   SvmKernel, KernelSettings, KernelFn / make_kernel, the
//                 least-recently-used KernelCache and training_cache (at
//                 most 512 rows of n values; never an n x n matrix)
//   smo.hpp       smo_solve: SMO with the maximal violating pair
//                 (classification) and coordinate sweeps over the paired
//                 multipliers (epsilon regression), intercepts, errors
//   fitted.hpp    FittedSVC and FittedSVR: support vectors, decision
//                 values, labels
//   svc.hpp       SVC      svr.hpp   SVR      nu.hpp   NuSVC, NuSVR
//   one_class.hpp OneClassSVM: its own SMO loop, rho, the DynEstimator
//   linear.hpp    LinearSVC, LinearSVR: primal subgradient descent
//   registration.hpp the "OneClassSVM" registry record
//
// Every fit runs on the calling thread and returns a fresh immutable record
// that shares nothing with its inputs; non-convergence is an error value.
#pragma once

#include "ml/svm/fitted.hpp"
#include "ml/svm/kernels.hpp"
#include "ml/svm/linear.hpp"
#include "ml/svm/nu.hpp"
#include "ml/svm/one_class.hpp"
#include "ml/svm/registration.hpp"
#include "ml/svm/smo.hpp"
#include "ml/svm/svc.hpp"
#include "ml/svm/svr.hpp"
