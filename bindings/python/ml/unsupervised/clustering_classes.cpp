/*
 * Describes ten clustering estimators to the Python frame: each class's spec() ties together a
 * text signature, a constructor, a method table, an attribute table and a doc string. A
 * constructor writes its arguments into the engine config through member pointers, fit produces a
 * fitted record, and the small reader templates at the top turn that record into labels, centres
 * or inertia for Python. Two table shapes cover all ten classes: one with labels alone, and one
 * for the two k-means classes that adds predict, centres and inertia. The repr_fields functions
 * supply the parameter part of the printed form.
 */
#include "ml/unsupervised/clustering_classes.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include "ml/core/estimator.hpp"

namespace quorvel::python::ml {

namespace {

namespace qml = quorvel::ml;
namespace cl = quorvel::ml::cluster;

// The training labels as float64: unsigned ones exactly, signed ones with
// their sign (noise -1.0), by the record's own label type.
template <class Fitted>
std::vector<double> labels_of(const Fitted& fitted) {
  return cl::labels_as_floats(fitted.labels);
}
// Reads the labels the fit has just stored rather than assigning rows again. The matrix goes
// unused because those labels already belong to its rows; the parameter is there to fit the form
// that fit_derive_entry calls.
template <class Fitted>
std::vector<double> derive_labels(Fitted& fitted, qml::MatrixView /*x*/) {
  return labels_of(fitted);
}
// Labels come from the centres alone and the stored training labels are not read, so x may hold
// rows the fit never saw. The indices go through the same float conversion as labels_, which gives
// predict and fit_predict one result type.
template <class Fitted>
std::vector<double> nearest_centre(const Fitted& fitted, qml::MatrixView x) {
  return cl::labels_as_floats(cl::nearest_centre_labels(fitted.cluster_centers.view(), x));
}
// Returns by value from a const record, so the stored matrix is not moved from and stays usable
// for later predictions.
template <class Fitted>
qml::Matrix centres_of(const Fitted& fitted) {
  return fitted.cluster_centers;
}
// Compiled only for the classes that name it in their attribute table, so a fitted record without
// an inertia member is fine as long as its class uses labels_only.
template <class Fitted>
double inertia_of(const Fitted& fitted) {
  return fitted.inertia;
}

// The separator is part of the result: count_field("n_clusters", 8) gives "n_clusters=8, ". Fields
// can therefore be joined with plain +, and the fitted state can follow the last one directly.
std::string count_field(const char* name, std::int64_t value) {
  return std::string(name) + "=" + std::to_string(value) + ", ";
}
std::string real_field(const char* name, double value) { return std::string(name) + "=" + repr_float(value) + ", "; }

// Every clustering class has fit, fit_predict, optionally predict, then
// get_params, in that order.
template <class Def>
PyMethodDef* label_methods(const char* fit_doc = "", const char* fit_predict_doc = "") {
  using Fitted = typename Def::Fitted;
  // Three methods plus the terminator make 4; a new entry must raise the bound as well, and the
  // terminator must stay last because Python scans the table until it finds it. The array is on
  // the heap and not released here, since a Python type keeps pointing into its method table.
  return new PyMethodDef[4]{
      fit_entry<Def>(fit_doc),
      fit_derive_entry<Def, kFitPredictName, &derive_labels<Fitted>>(fit_predict_doc),
      get_params_entry<Def>(),
      frame::end_of_methods(),
  };
}
template <class Def>
PyGetSetDef* labels_only() {
  // One attribute and the terminator. As with the methods, the table has to outlive the type that
  // refers to it.
  return new PyGetSetDef[2]{
      attribute_entry<Def, &labels_of<typename Def::Fitted>>("labels_"),
      frame::end_of_getsets(),
  };
}

// The k-means two: fit, predict, fit_predict, get_params; labels_,
// cluster_centers_ and inertia_ (documented on KMeans alone).
struct CentroidDocs {
  const char* fit = "";
  const char* predict = "";
  const char* fit_predict = "";
  // Attribute texts default to null while method texts default to "": CPython reports a null
  // getset doc as None, whereas an empty string would show up as "".
  const char* labels = nullptr;
  const char* inertia = nullptr;
  const char* centres = nullptr;
};

// The two label routes differ: predict measures the given rows against the centres, while
// fit_predict fits first and then returns the labels that fit stored.
template <class Def>
PyMethodDef* centroid_methods(const CentroidDocs& docs) {
  using Fitted = typename Def::Fitted;
  return new PyMethodDef[5]{
      fit_entry<Def>(docs.fit),
      apply_entry<Def, kPredictName, &nearest_centre<Fitted>>(docs.predict),
      fit_derive_entry<Def, kFitPredictName, &derive_labels<Fitted>>(docs.fit_predict),
      get_params_entry<Def>(),
      frame::end_of_methods(),
  };
}
template <class Def>
PyGetSetDef* centroid_getsets(const CentroidDocs& docs) {
  using Fitted = typename Def::Fitted;
  // Three attributes plus the terminator; the bound must grow with the list.
  return new PyGetSetDef[4]{
      attribute_entry<Def, &inertia_of<Fitted>>("inertia_", docs.inertia),
      attribute_entry<Def, &centres_of<Fitted>>("cluster_centers_", docs.centres),
      attribute_entry<Def, &labels_of<Fitted>>("labels_", docs.labels),
      frame::end_of_getsets(),
  };
}

// ---------------------------------------------------------------------------
// Constructors: the fields each argument fills, in signature order.

constexpr frame::Param kKMeansParams[] = {
    {"n_clusters", false, "8"}, {"max_iter", false, "300"}, {"n_init", false, "10"}, {"random_state", false}};
// The last number repeats the length of the parameter array by hand, here and in the signatures
// below, so adding a parameter means changing both.
constexpr frame::Signature kKMeansSig{"KMeans.__new__()", kKMeansParams, 4};
// Member pointers pair with the parameter names by position. KMeans(8, 300) stores 300 in max_iter
// because that is the second pointer; exchanging it with n_init here alone would send the value to
// the wrong field.
constexpr auto kmeans_new = &construct<KMeansClass, kKMeansSig, &cl::KMeans::n_clusters, &cl::KMeans::max_iter,
                                       &cl::KMeans::n_init, &cl::KMeans::random_state>;

constexpr frame::Param kMiniBatchParams[] = {
    {"n_clusters", false, "8"}, {"batch_size", false, "100"}, {"max_iter", false, "100"}, {"random_state", false}};
constexpr frame::Signature kMiniBatchSig{"MiniBatchKMeans.__new__()", kMiniBatchParams, 4};
// The second position is batch_size, not max_iter as in KMeans: MiniBatchKMeans(8, 50) sets a
// batch of 50, while KMeans(8, 50) sets 50 iterations.
constexpr auto mini_batch_new =
    &construct<MiniBatchKMeansClass, kMiniBatchSig, &cl::MiniBatchKMeans::n_clusters, &cl::MiniBatchKMeans::batch_size,
               &cl::MiniBatchKMeans::max_iter, &cl::MiniBatchKMeans::random_state>;

constexpr frame::Param kDbscanParams[] = {{"eps", false, "0.5"}, {"min_samples", false, "5"}};
constexpr frame::Signature kDbscanSig{"DBSCAN.__new__()", kDbscanParams, 2};
constexpr auto dbscan_new = &construct<DBSCANClass, kDbscanSig, &cl::DBSCAN::eps, &cl::DBSCAN::min_samples>;

// "..." is no number, which shows that the third column is text for the signature and not the
// value the config receives.
constexpr frame::Param kOpticsParams[] = {
    {"min_samples", false, "5"}, {"max_eps", false, "..."}, {"xi", false, "0.05"}};
constexpr frame::Signature kOpticsSig{"OPTICS.__new__()", kOpticsParams, 3};
constexpr auto optics_new =
    &construct<OPTICSClass, kOpticsSig, &cl::OPTICS::min_samples, &cl::OPTICS::max_eps, &cl::OPTICS::xi>;

// min_samples has no default text here, unlike in DBSCAN and OPTICS, where the signature shows 5.
constexpr frame::Param kHdbscanParams[] = {
    {"min_cluster_size", false, "5"}, {"min_samples", false}, {"cluster_selection_epsilon", false, "0.0"}};
constexpr frame::Signature kHdbscanSig{"HDBSCAN.__new__()", kHdbscanParams, 3};
constexpr auto hdbscan_new = &construct<HDBSCANClass, kHdbscanSig, &cl::HDBSCAN::min_cluster_size,
                                        &cl::HDBSCAN::min_samples, &cl::HDBSCAN::cluster_selection_epsilon>;

// n_clusters comes last and without a default text, so Birch(3) sets the threshold; the cluster
// count needs the third position or its keyword.
constexpr frame::Param kBirchParams[] = {
    {"threshold", false, "0.5"}, {"branching_factor", false, "50"}, {"n_clusters", false}};
constexpr frame::Signature kBirchSig{"Birch.__new__()", kBirchParams, 3};
constexpr auto birch_new =
    &construct<BirchClass, kBirchSig, &cl::Birch::threshold, &cl::Birch::branching_factor, &cl::Birch::n_clusters>;

constexpr frame::Param kAffinityParams[] = {
    {"damping", false, "0.5"}, {"max_iter", false, "200"}, {"convergence_iter", false, "15"}, {"preference", false}};
constexpr frame::Signature kAffinitySig{"AffinityPropagation.__new__()", kAffinityParams, 4};
constexpr auto affinity_new = &construct<AffinityPropagationClass, kAffinitySig, &cl::AffinityPropagation::damping,
                                         &cl::AffinityPropagation::max_iter, &cl::AffinityPropagation::convergence_iter,
                                         &cl::AffinityPropagation::preference>;

constexpr frame::Param kAgglomerativeParams[] = {{"n_clusters", false, "2"}};
constexpr frame::Signature kAgglomerativeSig{"AgglomerativeClustering.__new__()", kAgglomerativeParams, 1};
constexpr auto agglomerative_new =
    &construct<AgglomerativeClusteringClass, kAgglomerativeSig, &cl::AgglomerativeClustering::n_clusters>;

// bandwidth comes first, so MeanShift(200) sets the bandwidth; changing max_iter alone takes the
// keyword.
constexpr frame::Param kMeanShiftParams[] = {{"bandwidth", false}, {"max_iter", false, "300"}};
constexpr frame::Signature kMeanShiftSig{"MeanShift.__new__()", kMeanShiftParams, 2};
constexpr auto mean_shift_new =
    &construct<MeanShiftClass, kMeanShiftSig, &cl::MeanShift::bandwidth, &cl::MeanShift::max_iter>;

constexpr frame::Param kSpectralParams[] = {
    {"n_clusters", false, "8"}, {"gamma", false, "1.0"}, {"random_state", false}};
constexpr frame::Signature kSpectralSig{"SpectralClustering.__new__()", kSpectralParams, 3};
constexpr auto spectral_new = &construct<SpectralClusteringClass, kSpectralSig, &cl::SpectralClustering::n_clusters,
                                         &cl::SpectralClustering::gamma, &cl::SpectralClustering::random_state>;

// Initialised by position in the order of CentroidDocs: fit, predict, fit_predict, labels,
// inertia, centres. All six are plain strings, so a swapped pair would still compile and only
// attach the wrong help text.
constexpr CentroidDocs kKMeansDocs{
    "Fit KMeans to data (unsupervised).\n\n"
    "Args:\n"
    "    X: Input data, shape (n_samples, n_features).",
    "Predict cluster labels for data.\n\n"
    "Args:\n"
    "    X: Input data, shape (n_samples, n_features).\n\n"
    "Returns:\n"
    "    numpy.ndarray of cluster labels (int), shape (n_samples,).",
    "Convenience: fit and predict in one call.",
    "Return cluster labels for training data.",
    "Return the inertia (sum of squared distances to closest centroid).",
    "Return cluster centers as a 2D numpy array.",
};

}  // namespace

// Both tables take their texts from the same docs object. Each call allocates new tables, so
// spec() is meant for building the type and not for repeated lookups.
frame::ClassSpec KMeansClass::spec() {
  return unsupervised_spec<KMeansClass, kmeans_new>(kKMeansSig,
                                                    "KMeans clustering.\n\n"
                                                    "Args:\n"
                                                    "    n_clusters: Number of clusters (default 8).\n"
                                                    "    max_iter: Maximum iterations (default 300).\n"
                                                    "    n_init: Number of initializations (default 10).\n"
                                                    "    random_state: Random seed (None = non-deterministic).",
                                                    centroid_methods<KMeansClass>(kKMeansDocs),
                                                    centroid_getsets<KMeansClass>(kKMeansDocs));
}
std::string KMeansClass::repr_fields(const Params& p) { return count_field("n_clusters", p.n_clusters); }

frame::ClassSpec MiniBatchKMeansClass::spec() {
  // The empty braces build a default CentroidDocs, giving the same methods and attributes as
  // KMeans but without their help texts.
  return unsupervised_spec<MiniBatchKMeansClass, mini_batch_new>(
      kMiniBatchSig,
      "Mini-Batch KMeans clustering.\n\n"
      "Args:\n"
      "    n_clusters: Number of clusters (default 8).\n"
      "    batch_size: Mini-batch size (default 100).\n"
      "    max_iter: Maximum iterations (default 100).\n"
      "    random_state: Random seed (None = non-deterministic).",
      centroid_methods<MiniBatchKMeansClass>({}), centroid_getsets<MiniBatchKMeansClass>({}));
}
std::string MiniBatchKMeansClass::repr_fields(const Params& p) { return count_field("n_clusters", p.n_clusters); }

frame::ClassSpec DBSCANClass::spec() {
  return unsupervised_spec<DBSCANClass, dbscan_new>(
      kDbscanSig,
      "Helper: create an unsupervised clustering binding inline.\n"
      "All cluster types below share the pattern: config + Mutex<Option<Fitted>>,\n"
      "fit(X), fit_predict(X), labels_ getter, get_params, __repr__.",
      label_methods<DBSCANClass>(), labels_only<DBSCANClass>());
}
// Joins two fields without any extra separator, since each already ends in one: the eps text is
// followed directly by "min_samples=5, " for a value of 5.
std::string DBSCANClass::repr_fields(const Params& p) {
  return real_field("eps", p.eps) + count_field("min_samples", p.min_samples);
}

frame::ClassSpec OPTICSClass::spec() {
  return unsupervised_spec<OPTICSClass, optics_new>(kOpticsSig, "", label_methods<OPTICSClass>(),
                                                    labels_only<OPTICSClass>());
}
std::string OPTICSClass::repr_fields(const Params& p) { return count_field("min_samples", p.min_samples); }

frame::ClassSpec HDBSCANClass::spec() {
  return unsupervised_spec<HDBSCANClass, hdbscan_new>(kHdbscanSig, "", label_methods<HDBSCANClass>(),
                                                      labels_only<HDBSCANClass>());
}
std::string HDBSCANClass::repr_fields(const Params& p) { return count_field("min_cluster_size", p.min_cluster_size); }

frame::ClassSpec BirchClass::spec() {
  return unsupervised_spec<BirchClass, birch_new>(kBirchSig, "", label_methods<BirchClass>(),
                                                  labels_only<BirchClass>());
}
std::string BirchClass::repr_fields(const Params& p) { return real_field("threshold", p.threshold); }

frame::ClassSpec AffinityPropagationClass::spec() {
  return unsupervised_spec<AffinityPropagationClass, affinity_new>(
      kAffinitySig, "", label_methods<AffinityPropagationClass>(), labels_only<AffinityPropagationClass>());
}
std::string AffinityPropagationClass::repr_fields(const Params& p) { return real_field("damping", p.damping); }

frame::ClassSpec AgglomerativeClusteringClass::spec() {
  return unsupervised_spec<AgglomerativeClusteringClass, agglomerative_new>(
      kAgglomerativeSig, "", label_methods<AgglomerativeClusteringClass>(),
      labels_only<AgglomerativeClusteringClass>());
}
std::string AgglomerativeClusteringClass::repr_fields(const Params& p) {
  return count_field("n_clusters", p.n_clusters);
}
// The key is spelled like the constructor keyword, so the resulting parameters can be passed back
// to build an equal object; with the value 2 the map holds the single entry n_clusters = 2.
qml::ParamMap AgglomerativeClusteringClass::param_map(const Params& p) {
  return qml::ParamWriter().count("n_clusters", p.n_clusters).take();
}

frame::ClassSpec MeanShiftClass::spec() {
  return unsupervised_spec<MeanShiftClass, mean_shift_new>(kMeanShiftSig, "", label_methods<MeanShiftClass>(),
                                                           labels_only<MeanShiftClass>());
}
// Adds no parameter text, so the printed form carries only the state, as in "MeanShift(fitted)".
std::string MeanShiftClass::repr_fields(const Params& /*p*/) { return ""; }

frame::ClassSpec SpectralClusteringClass::spec() {
  return unsupervised_spec<SpectralClusteringClass, spectral_new>(
      kSpectralSig, "", label_methods<SpectralClusteringClass>(), labels_only<SpectralClusteringClass>());
}
// gamma and random_state are left out, so two objects that differ only in those print the same.
std::string SpectralClusteringClass::repr_fields(const Params& p) { return count_field("n_clusters", p.n_clusters); }

}  // namespace quorvel::python::ml
