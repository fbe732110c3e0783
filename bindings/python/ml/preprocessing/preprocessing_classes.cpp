/*
 * Turns engine transformers into Python types. Each spec() joins a signature, a constructor, a
 * method table and, for StandardScaler, an attribute table. Construction converts the arguments
 * and stores a settings record; fit passes that record and the data to a core function, whose
 * result is the fitted record that transform later reads. Small adapters give those cores a common
 * shape, and for encoders and labels they also replace NaN before the engine sees it. Method
 * tables come mainly from templates that take the class, its core function and the set of extra
 * methods as parameters.
 */
#include "ml/preprocessing/preprocessing_classes.hpp"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ml/arg_reader.hpp"
#include "ml/core/estimator.hpp"

namespace quorvel::python::ml {

namespace {

namespace qml = quorvel::ml;
namespace pp = quorvel::ml::preprocessing;

// ---------------------------------------------------------------------------
// Engine calls: a transformer built from the stored record fits; the fitted
// record transforms.

template <class Engine, class Record>
auto engine_fit(const Record& record, qml::MatrixView x) {
  // A fresh Engine is built from the record on each call, so one fit hands no engine state to the
  // next and the stored settings stay untouched. The Engine is a temporary, so the fitted result
  // has to stand on its own once this returns.
  return Engine(record).fit(x);
}
template <class Fitted>
auto transformed(const Fitted& fitted, qml::MatrixView x) {
  // The record is const here: a transform call reads what fit learned and does not replace it.
  return fitted.transform(x);
}
template <class Fitted>
auto derive_transformed(Fitted& fitted, qml::MatrixView x) {
  // Same call as transformed, but on a non-const record. This is the form handed to
  // fit_derive_entry, where the record has just come from the fit.
  return fitted.transform(x);
}

// The row maps learn nothing: fit keeps the setting, whatever x holds.
pp::Normalizer normalizer_fit(const NormalizerSetting& s, qml::MatrixView /*x*/) { return pp::Normalizer(s.norm); }
// Like Normalizer, Binarizer serves as its own fitted record. It is returned without a Result
// around it, so this step has no error to report, and transform later runs on the stored object.
pp::Binarizer binarizer_fit(const BinarizerSetting& s, qml::MatrixView /*x*/) { return pp::Binarizer(s.threshold); }

// The category rule of the encoders and label classes makes NaN category 0,
// as 0.0 is (and an encoded NaN index 0). The engine refuses NaN there for
// callers without that rule, so these calls hand it 0.0 in NaN's place; a
// copy is made only when a NaN is present.
template <class F>
auto nan_as_zero(qml::MatrixView x, F f) {
  // The scan stops early: once a NaN turns up, the || skips further isnan calls in that row and
  // the outer condition ends the loop. A matrix without rows or columns finds nothing and goes to
  // f as it is.
  bool any = false;
  for (std::size_t i = 0; i < x.rows() && !any; ++i) {
    for (std::size_t j = 0; j < x.cols(); ++j) any = any || std::isnan(x(i, j));
  }
  // With no NaN, f reads the caller's data directly. The return type is deduced, so this return
  // and the last one must give the same type.
  if (!any) return f(x);
  // x is a view of the caller's data, so the replacements go into a copy of equal shape: rows {1,
  // NaN} and {2, 3} become {1, 0} and {2, 3}.
  qml::Matrix zeroed(x.rows(), x.cols());
  for (std::size_t i = 0; i < x.rows(); ++i) {
    for (std::size_t j = 0; j < x.cols(); ++j) zeroed(i, j) = std::isnan(x(i, j)) ? 0.0 : x(i, j);
  }
  // zeroed lives just until f has returned, so f's result must own its data and not refer back to
  // the view.
  return f(zeroed.view());
}
// The 1-D twin, with the same demand on f. {3, NaN, 7} is passed on as {3, 0, 7}, so a NaN label
// and a real 0.0 end in the same class.
template <class F>
auto nan_as_zero(qml::VectorView y, F f) {
  bool any = false;
  for (std::size_t i = 0; i < y.size() && !any; ++i) any = std::isnan(y[i]);
  if (!any) return f(y);
  std::vector<double> zeroed(y.size());
  for (std::size_t i = 0; i < y.size(); ++i) zeroed[i] = std::isnan(y[i]) ? 0.0 : y[i];
  return f(qml::VectorView(zeroed));
}

// Shared fit of LabelEncoder and LabelBinarizer, which both keep LabelClasses as their fitted
// record. The settings record is in the signature to match the shape of the other fit cores and
// goes unread.
template <class Record>
Result<pp::LabelClasses, qml::MlError> label_fit(const Record& /*record*/, qml::VectorView y) {
  return nan_as_zero(y, [](qml::VectorView v) { return pp::fit_label_classes(v); });
}
// Has to apply the same replacement as label_fit; otherwise a NaN accepted in training would be
// refused here.
Result<std::vector<double>, qml::MlError> label_codes(const pp::LabelClasses& classes, qml::VectorView y) {
  return nan_as_zero(y, [&](qml::VectorView v) { return classes.transform(v); });
}
// Here y holds class indices, not labels, so the replacement turns a NaN index into index 0: {NaN,
// 1} is looked up as {0, 1}.
Result<std::vector<double>, qml::MlError> label_values(const pp::LabelClasses& classes, qml::VectorView y) {
  return nan_as_zero(y, [&](qml::VectorView v) { return classes.inverse_transform(v); });
}
// Gives a matrix where label_codes gives a vector; both read the same kind of learned classes.
Result<qml::Matrix, qml::MlError> label_indicators(const pp::LabelClasses& classes, qml::VectorView y) {
  return nan_as_zero(y, [&](qml::VectorView v) { return classes.binarize(v); });
}

// A NaN in training counts as a 0.0 of its column, so a column {NaN, 0, 5} is fitted as {0, 0, 5}.
Result<pp::FittedOrdinalEncoder, qml::MlError> ordinal_fit(const pp::OrdinalEncoderParams& p, qml::MatrixView x) {
  return nan_as_zero(x, [&](qml::MatrixView v) { return pp::OrdinalEncoder(p).fit(v); });
}
// Transform for both 2-D encoders, used in place of transformed. New data passes through the NaN
// replacement whichever way the class's fit treats NaN.
template <class Fitted>
Result<qml::Matrix, qml::MlError> categories_of(const Fitted& fitted, qml::MatrixView x) {
  return nan_as_zero(x, [&](qml::MatrixView v) { return fitted.transform(v); });
}

// ---------------------------------------------------------------------------
// Method tables.

struct TransformerDocs {
  // A brace list fills these members in order: fit, transform, fit_transform. StandardScaler's
  // spec() relies on that order when it passes its three texts.
  const char* fit = "";
  const char* transform = "";
  const char* fit_transform = "";
};
// The steps build on each other: none leaves fit and transform, fit_transform adds that method,
// and the last one adds get_params as well.
enum class Extras { none, fit_transform, fit_transform_and_params };

// fit, transform, then fit_transform and get_params as `extras` lists them.
template <class Def, auto Core, Extras extras, auto Apply = &transformed<typename Def::Fitted>>
PyMethodDef* transformer_methods(const TransformerDocs& docs = {}) {
  using Fitted = typename Def::Fitted;
  auto* methods = new PyMethodDef[5]{};  // the entries not filled end the table
  // n is the next free slot. At most four entries are written, so at least one zeroed slot stays
  // behind as the terminator; a fifth method would need a larger array.
  std::size_t n = 0;
  methods[n++] = fit_entry<Def, Core>(docs.fit);
  // Apply serves transform alone. The encoders pass categories_of here; without an argument it is
  // transformed.
  methods[n++] = apply_entry<Def, kTransformName, Apply>(docs.transform);
  if constexpr (extras != Extras::none) {
    // fit_transform runs Core and then derive_transformed, not Apply. The encoders, whose Apply
    // replaces NaN, are listed with Extras::none; offering fit_transform for them would need a
    // derive function with the same replacement.
    methods[n++] = fit_derive_entry<Def, kFitTransformName, &derive_transformed<Fitted>, Core>(docs.fit_transform);
  }
  if constexpr (extras == Extras::fit_transform_and_params) methods[n++] = get_params_entry<Def>();
  return methods;
}
// Shortcut for classes whose fit is simply Engine(record).fit(x) and whose transform is the plain
// one. A class with another fit or another Apply calls transformer_methods directly.
template <class Def, class Engine, Extras extras>
PyMethodDef* engine_methods(const TransformerDocs& docs = {}) {
  return transformer_methods<Def, &engine_fit<Engine, typename Def::Params>, extras>(docs);
}

// A typed null for the attribute argument of classes that have no attributes.
constexpr PyGetSetDef* no_getsets = nullptr;

// ---------------------------------------------------------------------------
// Choice words (arg_reader.hpp's choose), matched once every argument is
// converted.

constexpr Choices<pp::NormKind, 3> kNorms{
    "norm", "'l1', 'l2', or 'max'", {{{"l1", pp::NormKind::L1}, {"l2", pp::NormKind::L2}, {"max", pp::NormKind::Max}}}};
// The 2 is the number of word pairs, and the quoted text is a separate, hand-written list of the
// same words. A new method has to be added to the pairs, the count and the text together.
constexpr Choices<pp::PowerMethod, 2> kPowerMethods{
    "method",
    "'yeo-johnson' or 'box-cox'",
    {{{"yeo-johnson", pp::PowerMethod::YeoJohnson}, {"box-cox", pp::PowerMethod::BoxCox}}}};
constexpr Choices<pp::QuantileOutput, 2> kQuantileOutputs{
    "output_distribution",
    "'uniform' or 'normal'",
    {{{"uniform", pp::QuantileOutput::Uniform}, {"normal", pp::QuantileOutput::Normal}}}};
constexpr Choices<pp::ImputeStrategy, 4> kStrategies{"strategy",
                                                     "'mean', 'median', 'most_frequent', or 'constant'",
                                                     {{{"mean", pp::ImputeStrategy::Mean},
                                                       {"median", pp::ImputeStrategy::Median},
                                                       {"most_frequent", pp::ImputeStrategy::MostFrequent},
                                                       {"constant", pp::ImputeStrategy::Constant}}}};

// ---------------------------------------------------------------------------
// Constructors.

constexpr frame::Signature kNoArgs(const char* name) { return {name, {}, 0}; }

// Defaults are given as text in Python's spelling, such as True. Where a constructor is written
// out below, the value used for an omitted argument comes from a local or from the record, so text
// and value have to be kept in step.
constexpr frame::Param kStandardParams[] = {{"with_mean", false, "True"}, {"with_std", false, "True"}};
constexpr frame::Signature kStandardSig{"StandardScaler.__new__()", kStandardParams, 2};
// construct pairs the member pointers with the parameters by position: with_mean is 0 and with_std
// is 1. Swapping two pointers of like type would still compile and set the wrong field.
constexpr auto standard_new = &construct<StandardScalerClass, kStandardSig, &pp::StandardScalerParams::with_mean,
                                         &pp::StandardScalerParams::with_std>;

constexpr frame::Param kMinMaxParams[] = {{"feature_range_min", false, "0.0"}, {"feature_range_max", false, "1.0"}};
constexpr frame::Signature kMinMaxSig{"MinMaxScaler.__new__()", kMinMaxParams, 2};
constexpr auto min_max_new = &construct<MinMaxScalerClass, kMinMaxSig, &pp::MinMaxScalerParams::feature_range_min,
                                        &pp::MinMaxScalerParams::feature_range_max>;

constexpr frame::Signature kMaxAbsSig = kNoArgs("MaxAbsScaler.__new__()");
// With no parameters there are no member pointers, so the settings record keeps its own defaults.
constexpr auto max_abs_new = &construct<MaxAbsScalerClass, kMaxAbsSig>;

// The two bounds are percentiles on a scale of 0 to 100: 25.0 and 75.0 frame the interquartile
// range, while 0.25 would mean a quarter of one percent.
constexpr frame::Param kRobustParams[] = {{"with_centering", false, "True"},
                                          {"with_scaling", false, "True"},
                                          {"quantile_range_low", false, "25.0"},
                                          {"quantile_range_high", false, "75.0"}};
constexpr frame::Signature kRobustSig{"RobustScaler.__new__()", kRobustParams, 4};
constexpr auto robust_new =
    &construct<RobustScalerClass, kRobustSig, &pp::RobustScalerParams::with_centering,
               &pp::RobustScalerParams::with_scaling, &pp::RobustScalerParams::quantile_range_low,
               &pp::RobustScalerParams::quantile_range_high>;

constexpr frame::Param kNormalizerParams[] = {{"norm", false, "\"l2\""}};
constexpr frame::Signature kNormalizerSig{"Normalizer.__new__()", kNormalizerParams, 1};
// Written out because the word has to become a NormKind before it fits the settings record. The
// settings are complete before new_unsupervised is called, so a failed return leaves no half-made
// object.
PyObject* normalizer_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  ArgReader<1> r;
  // Holds the word for an omitted argument and has to match the default text in kNormalizerParams.
  // A string_view owns no text, so it is used up before this function returns.
  std::string_view norm = "l2";
  // The order around || matters: nothing is converted unless parse has accepted the call. By
  // Python's convention a null return says that an exception is set.
  if (!r.parse(kNormalizerSig, args, nargs, kwnames) || !r.text(0, norm).ok()) return nullptr;
  NormalizerSetting setting;
  if (!choose(kNorms, norm, setting.norm)) return nullptr;
  return new_unsupervised<NormalizerClass>(type, setting);
}

constexpr frame::Param kBinarizerParams[] = {{"threshold", false, "0.0"}};
constexpr frame::Signature kBinarizerSig{"Binarizer.__new__()", kBinarizerParams, 1};
constexpr auto binarizer_new = &construct<BinarizerClass, kBinarizerSig, &BinarizerSetting::threshold>;

constexpr frame::Param kPowerParams[] = {{"method", false, "\"yeo-johnson\""}, {"standardize", false, "True"}};
constexpr frame::Signature kPowerSig{"PowerTransformer.__new__()", kPowerParams, 2};
// Same pattern as normalizer_new, for two arguments. params starts with the engine record's
// defaults, and just the fields named below are overwritten.
PyObject* power_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  ArgReader<2> r;
  std::string_view method = "yeo-johnson";
  pp::PowerTransformerParams params;
  // Index 0 is method and 1 is standardize, as in kPowerParams. The conversions chain, and ok()
  // asks once for the outcome of both.
  if (!r.parse(kPowerSig, args, nargs, kwnames) || !r.text(0, method).flag(1, params.standardize).ok()) return nullptr;
  if (!choose(kPowerMethods, method, params.method)) return nullptr;
  return new_unsupervised<PowerTransformerClass>(type, params);
}

constexpr frame::Param kQuantileParams[] = {{"n_quantiles", false, "1000"},
                                            {"output_distribution", false, "\"uniform\""}};
constexpr frame::Signature kQuantileSig{"QuantileTransformer.__new__()", kQuantileParams, 2};
PyObject* quantile_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  ArgReader<2> r;
  std::string_view output = "uniform";
  pp::QuantileTransformerParams params;
  // n_quantiles is written straight into the record, whereas the word waits in output until ok()
  // has passed. A call with both a bad count and an unknown word therefore reports the count.
  if (!r.parse(kQuantileSig, args, nargs, kwnames) || !r.count(0, params.n_quantiles).text(1, output).ok()) {
    return nullptr;
  }
  if (!choose(kQuantileOutputs, output, params.output_distribution)) return nullptr;
  return new_unsupervised<QuantileTransformerClass>(type, params);
}

// These four types share the empty parameter list; each still has its own Signature because the
// name in it differs.
constexpr frame::Signature kOrdinalSig = kNoArgs("OrdinalEncoder.__new__()");
constexpr auto ordinal_new = &construct<OrdinalEncoderClass, kOrdinalSig>;
constexpr frame::Signature kOneHotSig = kNoArgs("OneHotEncoder.__new__()");
constexpr auto one_hot_new = &construct<OneHotEncoderClass, kOneHotSig>;
constexpr frame::Signature kLabelEncoderSig = kNoArgs("LabelEncoder.__new__()");
constexpr auto label_encoder_new = &construct<LabelEncoderClass, kLabelEncoderSig>;
constexpr frame::Signature kLabelBinarizerSig = kNoArgs("LabelBinarizer.__new__()");
constexpr auto label_binarizer_new = &construct<LabelBinarizerClass, kLabelBinarizerSig>;

constexpr frame::Param kSimpleParams[] = {{"strategy", false, "\"mean\""}, {"fill_value", false, "0.0"}};
constexpr frame::Signature kSimpleSig{"SimpleImputer.__new__()", kSimpleParams, 2};
// fill_value is converted whichever strategy is chosen, so a value that is not a number fails even
// with "mean", which makes no use of it.
PyObject* simple_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  ArgReader<2> r;
  std::string_view strategy = "mean";
  pp::SimpleImputerParams params;
  if (!r.parse(kSimpleSig, args, nargs, kwnames) || !r.text(0, strategy).real(1, params.fill_value).ok()) {
    return nullptr;
  }
  if (!choose(kStrategies, strategy, params.strategy)) return nullptr;
  return new_unsupervised<SimpleImputerClass>(type, params);
}

constexpr frame::Param kKnnParams[] = {{"n_neighbors", false, "5"}};
constexpr frame::Signature kKnnSig{"KNNImputer.__new__()", kKnnParams, 1};
// n_neighbors is the one setting offered; whatever else the record holds keeps the engine's
// default.
constexpr auto knn_new = &construct<KNNImputerClass, kKnnSig, &pp::KNNImputerParams::n_neighbors>;

constexpr frame::Param kIterativeParams[] = {{"max_iter", false, "10"}, {"tol", false, "1e-3"}};
constexpr frame::Signature kIterativeSig{"IterativeImputer.__new__()", kIterativeParams, 2};
constexpr auto iterative_new = &construct<IterativeImputerClass, kIterativeSig, &pp::IterativeImputerParams::max_iter,
                                          &pp::IterativeImputerParams::tol>;

constexpr frame::Param kPolynomialParams[] = {
    {"degree", false, "2"}, {"interaction_only", false, "False"}, {"include_bias", false, "True"}};
constexpr frame::Signature kPolynomialSig{"PolynomialFeatures.__new__()", kPolynomialParams, 3};
// Pointer order follows kPolynomialParams, so the two flags must stay at positions 1 and 2.
constexpr auto polynomial_new =
    &construct<PolynomialFeaturesClass, kPolynomialSig, &pp::PolynomialFeaturesParams::degree,
               &pp::PolynomialFeaturesParams::interaction_only, &pp::PolynomialFeaturesParams::include_bias>;

// ---------------------------------------------------------------------------
// StandardScaler's two attributes.

std::vector<double> means_of(const pp::FittedStandardScaler& f) { return f.mean(); }
// Like means_of, returns a vector by value, so the attribute is built from its own copy and not
// from the model's storage.
std::vector<double> scales_of(const pp::FittedStandardScaler& f) { return f.scale(); }

// Ends in a separator so that more text can follow: ("degree", 2) gives "degree=2, ".
std::string count_field(const char* name, std::int64_t value) {
  return std::string(name) + "=" + std::to_string(value) + ", ";
}

}  // namespace

frame::ClassSpec StandardScalerClass::spec() {
  // Static, because the type goes on using this table after spec() has returned. It is filled
  // once, on the first call.
  static PyGetSetDef getsets[] = {
      attribute_entry<StandardScalerClass, &means_of>("mean_", "Per-feature means."),
      attribute_entry<StandardScalerClass, &scales_of>("scale_", "Per-feature scale (std)."),
      frame::end_of_getsets(),
  };
  return unsupervised_spec<StandardScalerClass, standard_new>(
      kStandardSig,
      "StandardScaler: zero mean, unit variance.\n\n"
      "Args:\n"
      "    with_mean: Whether to center data to zero mean (default True).\n"
      "    with_std: Whether to scale to unit variance (default True).",
      engine_methods<StandardScalerClass, pp::StandardScaler, Extras::fit_transform_and_params>(
          {"Fit the scaler on training data.", "Transform data using the fitted scaler.",
           "Fit and transform in one step."}),
      getsets);
}
std::string StandardScalerClass::repr_fields(const Params& /*p*/) { return ""; }
// The settings alone decide the map, so no earlier fit is needed: a transformer is built from p,
// asked for its parameters and dropped.
qml::ParamMap StandardScalerClass::param_map(const Params& p) { return pp::StandardScaler(p).get_params(); }

frame::ClassSpec MinMaxScalerClass::spec() {
  return unsupervised_spec<MinMaxScalerClass, min_max_new>(
      kMinMaxSig,
      "MinMaxScaler: scales features to a given range.\n\n"
      "Args:\n"
      "    feature_range_min: Minimum of target range (default 0.0).\n"
      "    feature_range_max: Maximum of target range (default 1.0).",
      engine_methods<MinMaxScalerClass, pp::MinMaxScaler, Extras::fit_transform_and_params>(), no_getsets);
}
std::string MinMaxScalerClass::repr_fields(const Params& /*p*/) { return ""; }
qml::ParamMap MinMaxScalerClass::param_map(const Params& p) { return pp::MinMaxScaler(p).get_params(); }

frame::ClassSpec MaxAbsScalerClass::spec() {
  // The settings record is pp::MaxAbsScaler itself, so engine_fit copies it and fits the copy. The
  // extras stop at fit_transform, and no param_map is defined for this class.
  return unsupervised_spec<MaxAbsScalerClass, max_abs_new>(
      kMaxAbsSig, "MaxAbsScaler: scales each feature by its maximum absolute value.",
      engine_methods<MaxAbsScalerClass, pp::MaxAbsScaler, Extras::fit_transform>(), no_getsets);
}
std::string MaxAbsScalerClass::repr_fields(const Params& /*p*/) { return ""; }

frame::ClassSpec RobustScalerClass::spec() {
  return unsupervised_spec<RobustScalerClass, robust_new>(
      kRobustSig,
      "RobustScaler: scales using median and interquartile range (IQR).\n\n"
      "Args:\n"
      "    with_centering: Center data by median (default True).\n"
      "    with_scaling: Scale data by IQR (default True).\n"
      "    quantile_range_low: Low percentile (default 25.0).\n"
      "    quantile_range_high: High percentile (default 75.0).",
      engine_methods<RobustScalerClass, pp::RobustScaler, Extras::fit_transform_and_params>(), no_getsets);
}
std::string RobustScalerClass::repr_fields(const Params& /*p*/) { return ""; }
qml::ParamMap RobustScalerClass::param_map(const Params& p) { return pp::RobustScaler(p).get_params(); }

frame::ClassSpec NormalizerClass::spec() {
  // fit uses its own core, normalizer_fit, so transformer_methods is called directly. Apply stays
  // at its default and runs on the stored pp::Normalizer. normalizer_new is a function and takes
  // an &, whereas names such as binarizer_new are already pointers.
  return unsupervised_spec<NormalizerClass, &normalizer_new>(
      kNormalizerSig,
      "Normalizer: normalizes samples individually to unit norm.\n\n"
      "Args:\n"
      "    norm: Norm to use (\"l1\", \"l2\", \"max\"). Default \"l2\".",
      transformer_methods<NormalizerClass, &normalizer_fit, Extras::fit_transform>(), no_getsets);
}
std::string NormalizerClass::repr_fields(const Params& /*p*/) { return ""; }

frame::ClassSpec BinarizerClass::spec() {
  return unsupervised_spec<BinarizerClass, binarizer_new>(
      kBinarizerSig,
      "Binarizer: thresholds features to 0/1.\n\n"
      "Args:\n"
      "    threshold: Values above this become 1, below become 0 (default 0.0).",
      transformer_methods<BinarizerClass, &binarizer_fit, Extras::none>(), no_getsets);
}
// repr_float is used in place of std::to_string, which would print 0.5 as 0.500000.
std::string BinarizerClass::repr_fields(const Params& p) { return "threshold=" + repr_float(p.threshold) + ", "; }

frame::ClassSpec PowerTransformerClass::spec() {
  return unsupervised_spec<PowerTransformerClass, &power_new>(
      kPowerSig,
      "PowerTransformer: makes data more Gaussian-like.\n\n"
      "Args:\n"
      "    method: \"yeo-johnson\" or \"box-cox\" (default \"yeo-johnson\").\n"
      "    standardize: Whether to standardize after transform (default True).",
      engine_methods<PowerTransformerClass, pp::PowerTransformer, Extras::none>(), no_getsets);
}
std::string PowerTransformerClass::repr_fields(const Params& /*p*/) { return ""; }

frame::ClassSpec QuantileTransformerClass::spec() {
  return unsupervised_spec<QuantileTransformerClass, &quantile_new>(
      kQuantileSig,
      "QuantileTransformer: transforms features to follow a uniform or normal distribution.\n\n"
      "Args:\n"
      "    n_quantiles: Number of quantiles (default 1000).\n"
      "    output_distribution: \"uniform\" or \"normal\" (default \"uniform\").",
      engine_methods<QuantileTransformerClass, pp::QuantileTransformer, Extras::none>(), no_getsets);
}
// n_quantiles alone is shown; output_distribution does not appear in these fields.
std::string QuantileTransformerClass::repr_fields(const Params& p) { return count_field("n_quantiles", p.n_quantiles); }

frame::ClassSpec OrdinalEncoderClass::spec() {
  // Both steps go through nan_as_zero: ordinal_fit while learning and categories_of while
  // encoding. They have to agree, or a NaN learned as 0.0 would be refused later.
  return unsupervised_spec<OrdinalEncoderClass, ordinal_new>(
      kOrdinalSig, "OrdinalEncoder: encodes categorical features as ordinal integers.",
      transformer_methods<OrdinalEncoderClass, &ordinal_fit, Extras::none, &categories_of<Fitted>>(), no_getsets);
}
std::string OrdinalEncoderClass::repr_fields(const Params& /*p*/) { return ""; }

frame::ClassSpec OneHotEncoderClass::spec() {
  // fit uses engine_fit and so receives x with any NaN intact, while transform goes through
  // categories_of. A NaN in new data is therefore encoded just as 0.0 is.
  return unsupervised_spec<OneHotEncoderClass, one_hot_new>(
      kOneHotSig, "OneHotEncoder: encodes categorical features as one-hot arrays.",
      transformer_methods<OneHotEncoderClass, &engine_fit<pp::OneHotEncoder, Params>, Extras::none,
                          &categories_of<Fitted>>(),
      no_getsets);
}
std::string OneHotEncoderClass::repr_fields(const Params& /*p*/) { return ""; }

frame::ClassSpec LabelEncoderClass::spec() {
  using Def = LabelEncoderClass;
  // Written out because these entries take 1-D input (Array1) and inverse_transform is not among
  // the Extras. All three share LabelClasses: fit produces it, the other two read it. The array is
  // static so that it outlives the call.
  static PyMethodDef methods[] = {
      fit_entry<Def, &label_fit<Params>, Array1>("Fit on 1D label array."),
      apply_entry<Def, kTransformName, &label_codes, Array1>("Transform labels to integers."),
      apply_entry<Def, kInverseTransformName, &label_values, Array1>("Inverse transform integers back to labels."),
      frame::end_of_methods(),
  };
  return unsupervised_spec<Def, label_encoder_new>(kLabelEncoderSig, "LabelEncoder: encodes target labels as integers.",
                                                   methods, no_getsets);
}
std::string LabelEncoderClass::repr_fields(const Params& /*p*/) { return ""; }

frame::ClassSpec LabelBinarizerClass::spec() {
  using Def = LabelBinarizerClass;
  // Same fit as LabelEncoder, but transform yields an indicator matrix, and no inverse_transform
  // is offered.
  static PyMethodDef methods[] = {
      fit_entry<Def, &label_fit<Params>, Array1>(),
      apply_entry<Def, kTransformName, &label_indicators, Array1>(),
      frame::end_of_methods(),
  };
  return unsupervised_spec<Def, label_binarizer_new>(
      kLabelBinarizerSig, "LabelBinarizer: binarizes labels in a one-vs-all fashion.", methods, no_getsets);
}
std::string LabelBinarizerClass::repr_fields(const Params& /*p*/) { return ""; }

frame::ClassSpec SimpleImputerClass::spec() {
  return unsupervised_spec<SimpleImputerClass, &simple_new>(
      kSimpleSig,
      "SimpleImputer: replaces missing values using a strategy.\n\n"
      "Args:\n"
      "    strategy: \"mean\", \"median\", \"most_frequent\", or \"constant\".\n"
      "    fill_value: Constant fill value (only used with strategy=\"constant\", default 0.0).",
      engine_methods<SimpleImputerClass, pp::SimpleImputer, Extras::none>(), no_getsets);
}
std::string SimpleImputerClass::repr_fields(const Params& /*p*/) { return ""; }

frame::ClassSpec KNNImputerClass::spec() {
  // Extras::none leaves out fit_transform, so a Python caller fits first and then transforms as a
  // second call.
  return unsupervised_spec<KNNImputerClass, knn_new>(kKnnSig,
                                                     "KNNImputer: imputes missing values using K nearest neighbors.\n\n"
                                                     "Args:\n"
                                                     "    n_neighbors: Number of neighbors (default 5).",
                                                     engine_methods<KNNImputerClass, pp::KNNImputer, Extras::none>(),
                                                     no_getsets);
}
std::string KNNImputerClass::repr_fields(const Params& p) { return count_field("n_neighbors", p.n_neighbors); }

frame::ClassSpec IterativeImputerClass::spec() {
  return unsupervised_spec<IterativeImputerClass, iterative_new>(
      kIterativeSig,
      "IterativeImputer: multivariate imputation using the MICE algorithm.\n\n"
      "Args:\n"
      "    max_iter: Maximum imputation rounds (default 10).\n"
      "    tol: Convergence tolerance (default 1e-3).",
      engine_methods<IterativeImputerClass, pp::IterativeImputer, Extras::none>(), no_getsets);
}
std::string IterativeImputerClass::repr_fields(const Params& /*p*/) { return ""; }

frame::ClassSpec PolynomialFeaturesClass::spec() {
  return unsupervised_spec<PolynomialFeaturesClass, polynomial_new>(
      kPolynomialSig,
      "PolynomialFeatures: generates polynomial and interaction features.\n\n"
      "Args:\n"
      "    degree: Polynomial degree (default 2).\n"
      "    interaction_only: Only interaction features (default False).\n"
      "    include_bias: Include bias column of 1s (default True).",
      engine_methods<PolynomialFeaturesClass, pp::PolynomialFeatures, Extras::none>(), no_getsets);
}
// Of the three settings, degree alone is shown; the two flags are left out of these fields.
std::string PolynomialFeaturesClass::repr_fields(const Params& p) { return count_field("degree", p.degree); }

}  // namespace quorvel::python::ml
