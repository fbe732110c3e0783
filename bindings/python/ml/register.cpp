// The ML area's registration: one table of the 174 ML classes and module
// functions in the module's order. A commented row is an entry whose
// binding is not built yet, kept at its place.
#include "ml/register.hpp"

#include <string>
#include <string_view>

#include "frame/frame.hpp"
#include "ml/device_selection.hpp"
#include "ml/drift_monitor_class.hpp"
#include "ml/engine/data_exploration.hpp"
#include "ml/engine/automl_class.hpp"
#include "ml/engine/experiment_tracker_class.hpp"
#include "ml/engine/feature_store_class.hpp"
#include "ml/engine/ml_engine_class.hpp"
#include "ml/engine/model_registry_class.hpp"
#include "ml/engine/model_visualizer_class.hpp"
#include "ml/ensemble/combined_tree_classes.hpp"
#include "ml/ensemble/forest_classifier_classes.hpp"
#include "ml/ensemble/isolation_forest_class.hpp"
#include "ml/ensemble/tree_ensemble_classes.hpp"
#include "ml/estimator_registry.hpp"
#include "ml/inference_server_class.hpp"
#include "ml/metric_functions.hpp"
#include "ml/model_selection/cross_validation_functions.hpp"
#include "ml/model_selection/feature_selection_classes.hpp"
#include "ml/model_selection/search_classes.hpp"
#include "ml/model_selection/splitter_classes.hpp"
#include "ml/onnx/onnx_classes.hpp"
#include "ml/pipeline/composition_classes.hpp"
#include "ml/preprocessing/kernel_map_classes.hpp"
#include "ml/preprocessing/preprocessing_classes.hpp"
#include "ml/probabilistic/mixture_covariance_classes.hpp"
#include "ml/probabilistic/probabilistic_classes.hpp"
#include "ml/core/pool.hpp"
#include "ml/registry/register_all.hpp"
#include "ml/supervised/linear_classifier_classes.hpp"
#include "ml/supervised/linear_regressor_classes.hpp"
#include "ml/supervised/multiclass_classes.hpp"
#include "ml/supervised/neighbor_classes.hpp"
#include "ml/supervised/svm_classes.hpp"
#include "ml/text/text_classes.hpp"
#include "ml/unsupervised/clustering_classes.hpp"
#include "ml/unsupervised/decomposition_classes.hpp"

namespace quorvel::python {

namespace {

using namespace quorvel::python::ml;

// One entry: its name as the module shows it, and what adds it.
struct Entry {
  // What the name is for depends on the row: class_row only compares it with the class's own name,
  // while function_row searches with it. Both match exactly, capitals included, so "AutoMl" and
  // "AutoML" are different names. The string literals live as long as the program, so the bare
  // pointer stays valid.
  const char* name;
  // A plain function pointer, because each template instantiation below already has its class or
  // finder built in and a row needs no other data. This also lets the table be a compile-time
  // constant. A false result ends the registration, and the two helpers raise a Python exception
  // before they return false themselves.
  bool (*add)(PyObject* module, const char* name);
};

// Turns a class definition into a function of the shape Entry::add wants. Def must offer kName and
// be acceptable to frame::add_class, so a row naming an unsuitable type fails to compile. The one
// mistake the compiler cannot see, a name paired with the wrong class, is caught when the row
// runs.
template <class Def>
bool class_row(PyObject* module, const char* name) {
  // Wrapping one side in a string_view makes this a comparison of characters; comparing two char
  // pointers would compare addresses, which can differ for equal texts.
  if (std::string_view(Def::kName) != name) {
    // Names both sides, so the faulty row can be found from the message alone. If LassoClass's
    // kName is "Lasso", a row {"Ridge", &class_row<LassoClass>} gives "ML registration row Ridge
    // holds class Lasso". Starting from a std::string is what makes the + signs join text.
    frame::raise(PyExc_RuntimeError, std::string("ML registration row ") + name + " holds class " + Def::kName);
    return false;
  }
  // The row's name is not passed on, so the comparison above is the only thing tying the table's
  // text to the class that is added.
  return frame::add_class<Def>(module);
}

// A module function found by name in its file's method table.
template <PyMethodDef* (*Find)(std::string_view)>
bool function_row(PyObject* module, const char* name) {
  // Find is fixed at compile time and the name arrives at run time, so rows with the same finder
  // share one instantiation. "f1_score" and "log_loss" both run function_row<&metric_function> and
  // differ only in the text looked up here, while "train_test_split" is looked up through
  // cross_validation_function.
  PyMethodDef* def = Find(name);
  // A null result means this finder does not know the name, through a misspelling or because the
  // row points at another group's finder. Going on would hand a null definition to add_function.
  if (def == nullptr) {
    frame::raise(PyExc_RuntimeError, std::string("ML registration row ") + name + " names no function");
    // Returning false with an exception pending follows CPython's convention for a failed step, so
    // the caller can pass the failure up without raising anything of its own.
    return false;
  }
  // CPython's built-in function objects keep pointing at their PyMethodDef and do not copy it, so
  // the tables that the finders search have to outlive the functions made from them.
  return frame::add_function(module, def);
}

// Rows are added from top to bottom, so their order here, not the order of the headers or of the
// class declarations, is the order of registration. A new row needs its binding's header included
// above and a name equal to the class's kName or known to the finder. Each check compares a row
// with its own binding only, so a name entered twice is not noticed by them. Letter case does not
// tell the kinds apart: "device" is a function row, but "use_device" right after it is a class
// row.
constexpr Entry kEntries[] = {
    {"LinearRegression", &class_row<LinearRegressionClass>},
    {"Ridge", &class_row<RidgeClass>},
    {"Lasso", &class_row<LassoClass>},
    {"LogisticRegression", &class_row<LogisticRegressionClass>},
    {"ElasticNet", &class_row<ElasticNetClass>},
    {"RidgeCV", &class_row<RidgeCVClass>},
    {"RidgeClassifier", &class_row<RidgeClassifierClass>},
    {"SGDClassifier", &class_row<SGDClassifierClass>},
    {"SGDRegressor", &class_row<SGDRegressorClass>},
    {"Perceptron", &class_row<PerceptronClass>},
    {"BayesianRidge", &class_row<BayesianRidgeClass>},
    {"ARDRegression", &class_row<ARDRegressionClass>},
    {"HuberRegressor", &class_row<HuberRegressorClass>},
    {"RANSACRegressor", &class_row<RANSACRegressorClass>},
    {"TheilSenRegressor", &class_row<TheilSenRegressorClass>},
    {"TweedieRegressor", &class_row<TweedieRegressorClass>},
    {"PoissonRegressor", &class_row<PoissonRegressorClass>},
    {"GammaRegressor", &class_row<GammaRegressorClass>},
    {"GradientBoostingClassifier", &class_row<GradientBoostingClassifierClass>},
    {"GradientBoostingRegressor", &class_row<GradientBoostingRegressorClass>},
    {"DartRegressor", &class_row<DartRegressorClass>},
    {"HistGradientBoostingRegressor", &class_row<HistGradientBoostingRegressorClass>},
    {"HistGradientBoostingClassifier", &class_row<HistGradientBoostingClassifierClass>},
    {"SVC", &class_row<SVCClass>},
    {"LinearSVC", &class_row<LinearSVCClass>},
    {"SVR", &class_row<SVRClass>},
    {"LinearSVR", &class_row<LinearSVRClass>},
    {"NuSVC", &class_row<NuSVCClass>},
    {"NuSVR", &class_row<NuSVRClass>},
    {"OneClassSVM", &class_row<OneClassSVMClass>},
    {"DecisionTreeClassifier", &class_row<DecisionTreeClassifierClass>},
    {"DecisionTreeRegressor", &class_row<DecisionTreeRegressorClass>},
    {"RandomForestClassifier", &class_row<RandomForestClassifierClass>},
    {"RandomForestRegressor", &class_row<RandomForestRegressorClass>},
    {"AdaBoostClassifier", &class_row<AdaBoostClassifierClass>},
    {"AdaBoostRegressor", &class_row<AdaBoostRegressorClass>},
    {"BaggingClassifier", &class_row<BaggingClassifierClass>},
    {"BaggingRegressor", &class_row<BaggingRegressorClass>},
    {"ExtraTreesClassifier", &class_row<ExtraTreesClassifierClass>},
    {"ExtraTreesRegressor", &class_row<ExtraTreesRegressorClass>},
    {"IsolationForest", &class_row<IsolationForestClass>},
    {"StackingClassifier", &class_row<StackingClassifierClass>},
    {"StackingRegressor", &class_row<StackingRegressorClass>},
    {"VotingClassifier", &class_row<VotingClassifierClass>},
    {"VotingRegressor", &class_row<VotingRegressorClass>},
    {"KMeans", &class_row<KMeansClass>},
    {"MiniBatchKMeans", &class_row<MiniBatchKMeansClass>},
    {"DBSCAN", &class_row<DBSCANClass>},
    {"HDBSCAN", &class_row<HDBSCANClass>},
    {"OPTICS", &class_row<OPTICSClass>},
    {"AgglomerativeClustering", &class_row<AgglomerativeClusteringClass>},
    {"SpectralClustering", &class_row<SpectralClusteringClass>},
    {"MeanShift", &class_row<MeanShiftClass>},
    {"Birch", &class_row<BirchClass>},
    {"AffinityPropagation", &class_row<AffinityPropagationClass>},
    {"KNeighborsClassifier", &class_row<KNeighborsClassifierClass>},
    {"KNeighborsRegressor", &class_row<KNeighborsRegressorClass>},
    {"RadiusNeighborsClassifier", &class_row<RadiusNeighborsClassifierClass>},
    {"RadiusNeighborsRegressor", &class_row<RadiusNeighborsRegressorClass>},
    {"NearestCentroid", &class_row<NearestCentroidClass>},
    {"PCA", &class_row<PCAClass>},
    {"IncrementalPCA", &class_row<IncrementalPCAClass>},
    {"KernelPCA", &class_row<KernelPCAClass>},
    {"FastICA", &class_row<FastICAClass>},
    {"NMF", &class_row<NMFClass>},
    {"LatentDirichletAllocation", &class_row<LatentDirichletAllocationClass>},
    {"TruncatedSVD", &class_row<TruncatedSVDClass>},
    {"SparsePCA", &class_row<SparsePCAClass>},
    {"DictionaryLearning", &class_row<DictionaryLearningClass>},
    {"FactorAnalysis", &class_row<FactorAnalysisClass>},
    {"TSNE", &class_row<TSNEClass>},
    {"SelectKBest", &class_row<SelectKBestClass>},
    {"RFE", &class_row<RFEClass>},
    {"RBFSampler", &class_row<RBFSamplerClass>},
    {"Nystroem", &class_row<NystroemClass>},
    {"StandardScaler", &class_row<StandardScalerClass>},
    {"MinMaxScaler", &class_row<MinMaxScalerClass>},
    {"RobustScaler", &class_row<RobustScalerClass>},
    {"MaxAbsScaler", &class_row<MaxAbsScalerClass>},
    {"Normalizer", &class_row<NormalizerClass>},
    {"OneHotEncoder", &class_row<OneHotEncoderClass>},
    {"LabelEncoder", &class_row<LabelEncoderClass>},
    {"OrdinalEncoder", &class_row<OrdinalEncoderClass>},
    {"LabelBinarizer", &class_row<LabelBinarizerClass>},
    {"SimpleImputer", &class_row<SimpleImputerClass>},
    {"KNNImputer", &class_row<KNNImputerClass>},
    {"IterativeImputer", &class_row<IterativeImputerClass>},
    {"Binarizer", &class_row<BinarizerClass>},
    {"PolynomialFeatures", &class_row<PolynomialFeaturesClass>},
    {"PowerTransformer", &class_row<PowerTransformerClass>},
    {"QuantileTransformer", &class_row<QuantileTransformerClass>},
    {"CountVectorizer", &class_row<CountVectorizerClass>},
    {"HashingVectorizer", &class_row<HashingVectorizerClass>},
    {"TfidfTransformer", &class_row<TfidfTransformerClass>},
    {"TfidfVectorizer", &class_row<TfidfVectorizerClass>},
    {"GaussianNB", &class_row<GaussianNBClass>},
    {"MultinomialNB", &class_row<MultinomialNBClass>},
    {"BernoulliNB", &class_row<BernoulliNBClass>},
    {"MLPClassifier", &class_row<MLPClassifierClass>},
    {"MLPRegressor", &class_row<MLPRegressorClass>},
    {"LinearDiscriminantAnalysis", &class_row<LinearDiscriminantAnalysisClass>},
    {"QuadraticDiscriminantAnalysis", &class_row<QuadraticDiscriminantAnalysisClass>},
    {"GaussianProcessRegressor", &class_row<GaussianProcessRegressorClass>},
    {"GaussianMixture", &class_row<GaussianMixtureClass>},
    {"BernoulliRBM", &class_row<BernoulliRBMClass>},
    {"IsotonicRegression", &class_row<IsotonicRegressionClass>},
    {"LabelPropagation", &class_row<LabelPropagationClass>},
    {"LabelSpreading", &class_row<LabelSpreadingClass>},
    {"OneVsRestClassifier", &class_row<OneVsRestClassifierClass>},
    {"OneVsOneClassifier", &class_row<OneVsOneClassifierClass>},
    {"CalibratedClassifierCV", &class_row<CalibratedClassifierCVClass>},
    {"EmpiricalCovariance", &class_row<EmpiricalCovarianceClass>},
    {"LedoitWolf", &class_row<LedoitWolfClass>},
    {"MinCovDet", &class_row<MinCovDetClass>},
    {"GraphicalLasso", &class_row<GraphicalLassoClass>},
    {"PLSRegression", &class_row<PLSRegressionClass>},
    {"CCA", &class_row<CCAClass>},
    {"RandomizedSearchCV", &class_row<RandomizedSearchCVClass>},
    {"KFold", &class_row<KFoldClass>},
    {"StratifiedKFold", &class_row<StratifiedKFoldClass>},
    {"GroupKFold", &class_row<GroupKFoldClass>},
    {"TimeSeriesSplit", &class_row<TimeSeriesSplitClass>},
    {"Pipeline", &class_row<PipelineClass>},
    {"GridSearchCV", &class_row<GridSearchCVClass>},
    {"ColumnTransformer", &class_row<ColumnTransformerClass>},
    {"FeatureUnion", &class_row<FeatureUnionClass>},
    {"accuracy_score", &function_row<&metric_function>},
    {"precision_score", &function_row<&metric_function>},
    {"recall_score", &function_row<&metric_function>},
    {"f1_score", &function_row<&metric_function>},
    {"r2_score", &function_row<&metric_function>},
    {"mean_squared_error", &function_row<&metric_function>},
    {"mean_absolute_error", &function_row<&metric_function>},
    {"root_mean_squared_error", &function_row<&metric_function>},
    {"median_absolute_error", &function_row<&metric_function>},
    {"explained_variance_score", &function_row<&metric_function>},
    {"max_error", &function_row<&metric_function>},
    {"mean_absolute_percentage_error", &function_row<&metric_function>},
    {"mean_squared_log_error", &function_row<&metric_function>},
    {"confusion_matrix", &function_row<&metric_function>},
    {"matthews_corrcoef", &function_row<&metric_function>},
    {"cohen_kappa_score", &function_row<&metric_function>},
    {"log_loss", &function_row<&metric_function>},
    {"hamming_loss", &function_row<&metric_function>},
    {"jaccard_score", &function_row<&metric_function>},
    {"hinge_loss", &function_row<&metric_function>},
    {"brier_score_loss", &function_row<&metric_function>},
    {"zero_one_loss", &function_row<&metric_function>},
    {"balanced_accuracy_score", &function_row<&metric_function>},
    {"roc_auc_score", &function_row<&metric_function>},
    {"average_precision_score", &function_row<&metric_function>},
    {"train_test_split", &function_row<&cross_validation_function>},
    {"cross_val_score", &function_row<&cross_validation_function>},
    {"data_profile", &function_row<&data_exploration_function>},
    {"DataExplorer", &class_row<DataExplorerClass>},
    {"AlertConfig", &class_row<AlertConfigClass>},
    {"list_estimators", &function_row<&estimator_registry_function>},
    {"estimator_count", &function_row<&estimator_registry_function>},
    {"ModelVisualizer", &class_row<ModelVisualizerClass>},
    {"ExperimentTracker", &class_row<ExperimentTrackerClass>},
    {"ModelRegistry", &class_row<ModelRegistryClass>},
    {"InferenceServer", &class_row<InferenceServerClass>},
    {"DriftMonitor", &class_row<DriftMonitorClass>},
    {"AutoMl", &class_row<AutoMlClass>},
    {"FeatureStore", &class_row<FeatureStoreClass>},
    {"MlEngine", &class_row<MlEngineClass>},
    {"MlWorkflow", &class_row<MlWorkflowClass>},
    {"register_py_estimator", &function_row<&estimator_registry_function>},
    {"unregister_py_estimator", &function_row<&estimator_registry_function>},
    {"registered_estimator_ids", &function_row<&estimator_registry_function>},
    {"device", &function_row<&device_function>},
    {"use_device", &class_row<UseDeviceClass>},
    {"OnnxBridge", &class_row<OnnxBridgeClass>},
    {"OnnxMetadata", &class_row<OnnxMetadataClass>},
};

}  // namespace

// Prepares the engine first, then walks the table and hands each row's name to that row's own add
// function. It creates Python objects, so the caller must hold the interpreter lock. The result is
// false as soon as one row fails, and the caller then has to treat the module as incomplete, since
// nothing is rolled back.
bool register_ml(PyObject* module) {
  // Runs ahead of the table so that no Python name added below can be reached before the engine's
  // own registration is done.
  quorvel::ml::register_all();
  // A call served by OpenBLAS's own threads leaves all of them spinning
  // idle, and the pool runs BLAS on one thread: set before anything calls it.
  quorvel::ml::single_threaded_blas();
  // NumPy and the borrow tracker are had on the first array an ML call
  // takes or returns (numpy_ready(), ArrayBorrow), so importing the module
  // does not import NumPy.
  for (const Entry& entry : kEntries) {
    // The name goes back into the row's function because one function may serve many rows.
    // Stopping at the first failure keeps its exception as the one reported, and avoids calling
    // further into Python with an error pending. Rows already handled stay in the module: if
    // "Ridge" failed, "LinearRegression" would have been added and "Lasso" not tried.
    if (!entry.add(module, entry.name)) return false;
  }
  // Reached only when every row reported success.
  return true;
}

}  // namespace quorvel::python
