// The sixteen preprocessing classes of quorvel.ml, each on the unsupervised
// frame (unsupervised_frame.hpp) over its engine transformer from
// ml/preprocessing/: the parameter record is the engine's own record (or,
// for Normalizer and Binarizer, their one setting), the fitted record what
// the engine's fit gives.
//
//   scalers     StandardScaler (mean_, scale_), MinMaxScaler, MaxAbsScaler,
//               RobustScaler: fit, transform, fit_transform, get_params
//               (MaxAbsScaler has none). An empty training array is
//               refused by StandardScaler and MinMaxScaler ("X has 0
//               samples": there is no mean or extreme to report); the other
//               two hold scales of 1.0 there.
//   row maps    Normalizer (fit, transform, fit_transform), Binarizer (fit,
//               transform): fit stores the setting and reads no values;
//               transform takes any column count.
//   power maps  PowerTransformer, QuantileTransformer: fit, transform.
//   encoders    OrdinalEncoder, OneHotEncoder on 2-D x (NaN is category 0;
//               OneHotEncoder's fit refuses NaN and infinities),
//               LabelEncoder (fit, transform, inverse_transform) and
//               LabelBinarizer (fit, transform) on 1-D y.
//   imputers    SimpleImputer, KNNImputer (uniform weights),
//               IterativeImputer (mean start): fit, transform; NaN marks a
//               missing entry, infinities are values.
//   PolynomialFeatures: fit (reads only the column count), transform.
//
// Choice words (norm, method, output_distribution, strategy) are matched
// exactly once every argument is converted; another word is ValueError
// naming the accepted ones. SimpleImputer's most_frequent takes the smallest
// of equally frequent values. Data-sized outputs (one-hot, polynomial,
// binarised labels) past the engine's dense limit are RuntimeError with its
// size text, before anything is allocated.
//
// Thread safety: as the frame; everything needs the interpreter lock.
#pragma once

#include <Python.h>

#include <string>

#include "frame/frame.hpp"
#include "ml/preprocessing/preprocessing.hpp"
#include "ml/unsupervised/unsupervised_frame.hpp"

namespace quorvel::python::ml {

// The one setting the two row maps store at fit.
struct NormalizerSetting {
  quorvel::ml::preprocessing::NormKind norm = quorvel::ml::preprocessing::NormKind::L2;
};
struct BinarizerSetting {
  double threshold = 0.0;
};

// A class with get_params also declares its record's map (the engine's
// get_params of a transformer built from the record).
#define QV_PREPROCESSING_CLASS QV_UNSUPERVISED_CLASS
#define QV_PARAM_MAP static quorvel::ml::ParamMap param_map(const Params& p);
#define QV_PP(Type) quorvel::ml::preprocessing::Type
QV_PREPROCESSING_CLASS(StandardScaler, QV_PP(StandardScalerParams), QV_PP(FittedStandardScaler), QV_PARAM_MAP)
QV_PREPROCESSING_CLASS(MinMaxScaler, QV_PP(MinMaxScalerParams), QV_PP(FittedMinMaxScaler), QV_PARAM_MAP)
QV_PREPROCESSING_CLASS(MaxAbsScaler, QV_PP(MaxAbsScaler), QV_PP(FittedMaxAbsScaler))
QV_PREPROCESSING_CLASS(RobustScaler, QV_PP(RobustScalerParams), QV_PP(FittedRobustScaler), QV_PARAM_MAP)
QV_PREPROCESSING_CLASS(Normalizer, NormalizerSetting, QV_PP(Normalizer))
QV_PREPROCESSING_CLASS(Binarizer, BinarizerSetting, QV_PP(Binarizer))
QV_PREPROCESSING_CLASS(PowerTransformer, QV_PP(PowerTransformerParams), QV_PP(FittedPowerTransformer))
QV_PREPROCESSING_CLASS(QuantileTransformer, QV_PP(QuantileTransformerParams), QV_PP(FittedQuantileTransformer))
QV_PREPROCESSING_CLASS(OrdinalEncoder, QV_PP(OrdinalEncoderParams), QV_PP(FittedOrdinalEncoder))
QV_PREPROCESSING_CLASS(OneHotEncoder, QV_PP(OneHotEncoderParams), QV_PP(FittedOneHotEncoder))
QV_PREPROCESSING_CLASS(LabelEncoder, QV_PP(LabelEncoder), QV_PP(LabelClasses))
QV_PREPROCESSING_CLASS(LabelBinarizer, QV_PP(LabelBinarizer), QV_PP(LabelClasses))
QV_PREPROCESSING_CLASS(SimpleImputer, QV_PP(SimpleImputerParams), QV_PP(FittedSimpleImputer))
QV_PREPROCESSING_CLASS(KNNImputer, QV_PP(KNNImputerParams), QV_PP(FittedKNNImputer))
QV_PREPROCESSING_CLASS(IterativeImputer, QV_PP(IterativeImputerParams), QV_PP(FittedIterativeImputer))
QV_PREPROCESSING_CLASS(PolynomialFeatures, QV_PP(PolynomialFeaturesParams), QV_PP(FittedPolynomialFeatures))
#undef QV_PARAM_MAP
#undef QV_PP
#undef QV_PREPROCESSING_CLASS

}  // namespace quorvel::python::ml
