// Data profiling: what a float64 dataset looks like before modelling.
//
//   statistics.hpp  quantiles of sorted values, skewness and kurtosis, Pearson and Spearman
//                   k × k matrices, average ranks, Cramér's V, Gaussian kernel densities
//   profile.hpp     DataExplorer::profile: column types, per-column profiles, duplicate rows,
//                   correlations, associations, samples, scatter pairs, densities, alerts
//   alerts.hpp      generate_alerts with AlertThresholds (the eight alert kinds and texts)
//   comparison.hpp  detect_drift between a baseline and a current profile
//
// Every float sort is NaN-last and stable (sorting.hpp, a radix sort on the
// values' order keys), so no std sort ever sees a NaN comparator. Nothing
// builds a matrix over rows: correlations and associations are over columns
// (the correlations pass check_dense_size), Cramér's V counts only occupied
// cells once a side has more than 64 categories, and duplicate rows are
// found with a hash table over the rows' bit patterns in O(n). Columns,
// correlation row chunks and association pairs run on the shared ML pool
// in fixed ranges, so every figure is identical on any number of threads.
#pragma once

#include "ml/profiling/alerts.hpp"
#include "ml/profiling/comparison.hpp"
#include "ml/profiling/profile.hpp"
#include "ml/profiling/statistics.hpp"
