// The ten clustering classes: KMeans, MiniBatchKMeans (centroids; predict
// labels new rows by the nearest centre over the leading columns both
// have, so another column count is no error), DBSCAN, OPTICS, HDBSCAN
// (density; noise -1.0), Birch, AffinityPropagation,
// AgglomerativeClustering (hierarchy and exemplars), MeanShift and
// SpectralClustering, each over its engine config from ml/cluster/.
//
// Constructors take every parameter by position or keyword in the text
// signature's order and convert it by its kind (ParamReader,
// unsupervised_frame.hpp); values are range-checked by the engine at fit.
// The fixed values no keyword sets stay the config's defaults (k-means
// tolerance 1e-4, mini-batch 3 initialisations, mean-shift tolerance 1e-5,
// spectral n_neighbors 10). Methods are the unsupervised frame's forms:
// fit, fit_predict (labels as float64: unsigned labels exactly, signed ones
// with noise as -1.0) and, for the two k-means classes, predict; attribute
// labels_ on all ten, cluster_centers_ and inertia_ on the k-means two.
// Engine errors, including a dense result past the engine's size limit
// (SpectralClustering's N x N affinity, AffinityPropagation's messages),
// are RuntimeError with the engine's text, and nothing is stored.
#pragma once

#include <Python.h>

#include <string>

#include "frame/frame.hpp"
#include "ml/cluster/cluster.hpp"
#include "ml/unsupervised/unsupervised_frame.hpp"

namespace quorvel::python::ml {

#define QV_CLUSTERING_CLASS(Name, Config, FittedRecord) \
  struct Name##Class {                                  \
    static constexpr const char* kName = #Name;         \
    using Params = quorvel::ml::cluster::Config;        \
    using Fitted = quorvel::ml::cluster::FittedRecord;  \
    using Value = UnsupervisedValue<Params, Fitted>;    \
    static frame::ClassSpec spec();                     \
    static std::string repr_fields(const Params& p);    \
  };                                                    \
  using Py##Name = frame::Class<Name##Class>;
QV_CLUSTERING_CLASS(KMeans, KMeans, FittedKMeans)
QV_CLUSTERING_CLASS(MiniBatchKMeans, MiniBatchKMeans, FittedMiniBatchKMeans)
QV_CLUSTERING_CLASS(DBSCAN, DBSCAN, FittedDBSCAN)
QV_CLUSTERING_CLASS(OPTICS, OPTICS, FittedOPTICS)
QV_CLUSTERING_CLASS(HDBSCAN, HDBSCAN, FittedHDBSCAN)
QV_CLUSTERING_CLASS(Birch, Birch, FittedBirch)
QV_CLUSTERING_CLASS(AffinityPropagation, AffinityPropagation, FittedAffinityPropagation)
QV_CLUSTERING_CLASS(MeanShift, MeanShift, FittedMeanShift)
QV_CLUSTERING_CLASS(SpectralClustering, SpectralClustering, FittedSpectralClustering)
#undef QV_CLUSTERING_CLASS

struct AgglomerativeClusteringClass {
  static constexpr const char* kName = "AgglomerativeClustering";
  using Params = quorvel::ml::cluster::AgglomerativeClustering;
  using Fitted = quorvel::ml::cluster::FittedAgglomerativeClustering;
  using Value = UnsupervisedValue<Params, Fitted>;
  static frame::ClassSpec spec();
  static std::string repr_fields(const Params& p);
  // The engine config has no map of its own: {"n_clusters": Int}.
  static quorvel::ml::ParamMap param_map(const Params& p);
};
using PyAgglomerativeClustering = frame::Class<AgglomerativeClusteringClass>;

}  // namespace quorvel::python::ml
