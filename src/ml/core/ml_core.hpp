// The ML core: the ground floor every ML component builds on.
//
//   ml_error.hpp        MlError, the one error type, with its fixed texts
//   matrix.hpp          MatrixView / VectorView (checked strided views), Matrix
//   output_buffer.hpp   room for large results in huge pages (Matrix's zeros too)
//   dataset.hpp         DataSet (dense or CSR/CSC sparse, optional names)
//   checks.hpp          check_finite, check_consistent_length, the count, target
//                       and NaN rules, check_dense_size, nan_last_less, saturating casts
//   estimator.hpp       ParamValue, ParamMap, ParamReader (the re-parameterisation
//                       rule), FitOptions, DynEstimator, DynFittedModel, DynTransformer
//   registration.hpp    the two lock-free registration lists and their readers
//   rng.hpp             MlRng (ChaCha8), make_rng, fork_rng, shuffled_indices
//   fit_opts.hpp        balanced_sample_weights
//   model_artifact.hpp  ModelArtifact / TrainingMetadata and their file (save, load)
//   pool.hpp            the shared oneTBB arena, for_each_range, for_each_index
//   cpu_clones.hpp      QUORVEL_ML_AVX2_CLONES, the kernels built for AVX2 and the baseline
//   stable_sort.hpp     the one stable sort (insertion up to 20 items, merge above)
//   durable_file.hpp    whole-file replacement a crash cannot tear
//
// Conventions of every ML component: fitting never changes the receiver;
// every fit checks check_consistent_length, then check_finite on X, then
// check_target on y, before arithmetic; bad parameters are InvalidParameter
// naming the parameter; shape errors are MlError::dimension_mismatch with
// pieces such as "{} features" or "{} samples". Eigen and BLAS appear only in
// .cpp files, never in a header.
//
// bench/ml/bench_ml_core.py (beside scikit-learn 1.2.1 and joblib, on a
// shared machine under load): check_finite over 10^7 finite values about
// 11.7 ms against assert_all_finite's 14.6 ms (0.80x, AVX2 clone); an
// artifact with 10 MB of model bytes saved and loaded back about 50 ms on
// disk against joblib's 13 ms (3.96x: the two fsyncs of a durable save,
// which joblib does not make), and 18.8 ms against 16.3 ms on tmpfs (1.15x).
#pragma once

#include "ml/core/checks.hpp"
#include "ml/core/dataset.hpp"
#include "ml/core/estimator.hpp"
#include "ml/core/fit_opts.hpp"
#include "ml/core/matrix.hpp"
#include "ml/core/ml_error.hpp"
#include "ml/core/model_artifact.hpp"
#include "ml/core/registration.hpp"
#include "ml/core/rng.hpp"
