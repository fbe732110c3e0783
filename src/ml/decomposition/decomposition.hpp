// The decomposition component: the front header of its interface.
//
//   frame.hpp               the DynTransformer glue (UnfittedTransformer,
//                           FittedTransformer), the "{n} features" column
//                           check, the not-fitted sentence, projections
//   pca.hpp                 PCA (full, randomized, Auto), FittedPCA
//   incremental_pca.hpp     IncrementalPCA, partial_fit committing on success
//   truncated_svd.hpp       TruncatedSVD (randomized, sign rule)
//   kernel_pca.hpp          KernelPCA, kernel_matrix
//   sparse_pca.hpp          SparsePCA, DictionaryLearning (registered),
//                           sparse_encode
//   kernel_approximation.hpp RBFSampler, Nystroem (registered), rbf_kernel
//   lda.hpp                 LatentDirichletAllocation, check_non_negative
//   nmf.hpp, factor_analysis.hpp, fastica.hpp
//                           NMF, FactorAnalysis (EM), FastICA
//   feature_selection.hpp   SelectKBest, f_classif, f_regression, chi2
//   tsne.hpp                TSNE (exact and Barnes-Hut gradients)
//   registration.hpp        the four transformer registrations, in load order
//
// Every fit opens with check_finite (its error unchanged), then its size and
// parameter checks in a fixed order; counts are Int values, negative ones
// refused at fit (check_count), never read as huge unsigned values. Fits
// read X through its strides, never keep it (KernelPCA keeps a copy), and
// give a new fitted record; transforms check the column count
// ("expected {p} features, got {q} features") but not finiteness. Fitted
// records may be read by many threads; seeded members draw only from
// make_rng(random_state), so results do not depend on the thread count.
#pragma once

#include "ml/decomposition/factor_analysis.hpp"
#include "ml/decomposition/fastica.hpp"
#include "ml/decomposition/feature_selection.hpp"
#include "ml/decomposition/frame.hpp"
#include "ml/decomposition/incremental_pca.hpp"
#include "ml/decomposition/kernel_approximation.hpp"
#include "ml/decomposition/kernel_pca.hpp"
#include "ml/decomposition/lda.hpp"
#include "ml/decomposition/nmf.hpp"
#include "ml/decomposition/pca.hpp"
#include "ml/decomposition/registration.hpp"
#include "ml/decomposition/sparse_pca.hpp"
#include "ml/decomposition/truncated_svd.hpp"
#include "ml/decomposition/tsne.hpp"
