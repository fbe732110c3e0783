// The clustering component: the front header of its interface.
//
//   frame.hpp              labels (noise -1), nearest_centre_labels, the
//                          DynEstimator / DynFittedModel glue, k-means++
//   kmeans.hpp             KMeans (not registered), kmeans_single_run
//   mini_batch_kmeans.hpp  MiniBatchKMeans
//   spectral.hpp           SpectralClustering, jacobi_eigen
//   pairwise_distance.hpp  the dense distance matrix of the density members
//   dbscan.hpp, optics.hpp, hdbscan.hpp
//                          density clustering (noise -1); OPTICS registered
//   affinity_propagation.hpp  exemplars by damped messages (noise -1)
//   agglomerative.hpp      Ward merges with cached row minima (not registered)
//   birch.hpp              clustering features, leaf list, global step
//   meanshift.hpp          flat-kernel modes, estimated bandwidth
//   registration.hpp       the six registry entries, in load order
//
// Every fit opens with check_finite (its error unchanged), then its size
// and parameter checks; counts are Int values, negative ones refused at fit.
// Fits are pure: they read X through its strides, never copy or keep it, and
// give a new fitted record; fitted records may be read by many threads.
#pragma once

#include "ml/cluster/affinity_propagation.hpp"
#include "ml/cluster/agglomerative.hpp"
#include "ml/cluster/birch.hpp"
#include "ml/cluster/dbscan.hpp"
#include "ml/cluster/frame.hpp"
#include "ml/cluster/hdbscan.hpp"
#include "ml/cluster/kmeans.hpp"
#include "ml/cluster/meanshift.hpp"
#include "ml/cluster/mini_batch_kmeans.hpp"
#include "ml/cluster/optics.hpp"
#include "ml/cluster/pairwise_distance.hpp"
#include "ml/cluster/registration.hpp"
#include "ml/cluster/spectral.hpp"
