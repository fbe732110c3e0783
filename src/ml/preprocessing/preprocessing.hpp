// The ML preprocessing component: column transformers over dense float64
// matrices, each a parameter type whose fit gives a fitted type (fitting
// never changes the receiver), both also DynTransformers for pipelines.
//
//   scalers.hpp      StandardScaler, MinMaxScaler, RobustScaler, MaxAbsScaler
//                    (fit, transform, inverse, get_params / with_params)
//   percentile.hpp   percentile, the robust scaler's and quantiles' rule
//   encoders.hpp     OneHotEncoder (min_frequency, max_categories, drop,
//                    handle_unknown), OrdinalEncoder, LabelClasses with
//                    LabelEncoder and LabelBinarizer
//   polynomial.hpp   PolynomialFeatures, polynomial_terms (explicit stack)
//   power.hpp        PowerTransformer (Box-Cox, Yeo-Johnson, the λ grid) and
//                    its kernels and negative log-likelihoods
//   quantile.hpp     QuantileTransformer (uniform, normal), inverse_normal_cdf
//   missing.hpp      is_missing, the imputers' one missing-entry rule
//   simple_imputer.hpp  SimpleImputer (mean, median, most frequent with its
//                    fixed tie rule, constant; with_indicator)
//   knn_imputer.hpp  KNNImputer (uniform, inverse distance; distances over the
//                    coordinates both rows have; rows on the shared pool)
//   iterative_imputer.hpp  IterativeImputer (mean or median start, one ridge
//                    model per column in order, the stopping rule),
//                    max_abs_change
//   row_transforms.hpp  Normalizer (L1, L2, Max) and Binarizer: stateless,
//                    any column count, never fail
//
// Shared rules: a fit checks its input (check_finite where arithmetic
// follows; the encoders refuse NaN, which would otherwise become category
// 0; the imputers and row transforms read NaN and infinities by their own
// rules); a transform's only shape test is the column count, DimensionMismatch
// ("{n} features", "{cols} features"); results are new row-major matrices;
// data-sized outputs (one-hot, polynomial, binarised labels) pass
// check_dense_size before they are allocated. Every call runs on the
// calling thread (but KNNImputer's transform, split by rows over the shared
// pool); fitted values are immutable and shareable.
//
// None of these transformers is on the registration lists.
#pragma once

#include "ml/preprocessing/encoders.hpp"
#include "ml/preprocessing/iterative_imputer.hpp"
#include "ml/preprocessing/knn_imputer.hpp"
#include "ml/preprocessing/missing.hpp"
#include "ml/preprocessing/percentile.hpp"
#include "ml/preprocessing/polynomial.hpp"
#include "ml/preprocessing/power.hpp"
#include "ml/preprocessing/quantile.hpp"
#include "ml/preprocessing/row_transforms.hpp"
#include "ml/preprocessing/scalers.hpp"
#include "ml/preprocessing/simple_imputer.hpp"
