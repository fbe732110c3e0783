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
// Moments and correlation sums are compensated, so a column of a few
// repeated values keeps its exact kurtosis where a plain sum drifts.
//
// bench/ml/bench_ml_profiling.py, 10^6 x 20 beside numpy and scipy.stats
// 1.10 on a loaded shared machine (540 figures equal within 1e-12 first,
// the largest difference 4.9e-15): the whole profile 2.43 s (spread 2.30 ..
// 4.15) against the peer's quartiles, moments and Spearman 10.5 s (0.23x);
// the peer's statistics alone 2.19 s (0.21x). Most of the profile's time is
// the densities (100 kernel sums per numeric column) and the sorts.
#pragma once

#include "ml/profiling/alerts.hpp"
#include "ml/profiling/comparison.hpp"
#include "ml/profiling/profile.hpp"
#include "ml/profiling/statistics.hpp"
