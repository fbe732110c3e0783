// The ML engine: the services around the estimators.
//
//   tracker/   the experiment tracker: run records and their JSON files
//              (run_record.hpp), the back-end operations, the in-memory
//              back end and the checking facade (tracker.hpp), the file
//              back end (filesystem_tracker.hpp) and the training-history
//              chart (training_history.hpp).
//   inference/ the inference server with its prediction cache and request
//              metrics (inference_server.hpp).
//   registry/  the model registry: stages and their table (model_stage.hpp),
//              the back-end operations, the in-memory back end and the facade
//              (registry.hpp), the version files (version_meta.hpp) and the
//              file back end (filesystem_registry.hpp).
//   feature_store/  the feature store: metadata.json (feature_metadata.hpp),
//              the back-end operations, the in-memory back end and the
//              checking facade (feature_store.hpp), features.bin
//              (feature_file.hpp) and the file back end
//              (filesystem_feature_store.hpp).
//   onnx/      ONNX-style JSON model documents and their guarded export
//              (onnx_export.hpp).
//   device/    device texts, their parser and the resolver (device.hpp).
//   drift/     the drift monitor: PSI and KS against a reference (drift_monitor.hpp).
//   visualiser/ the data behind evaluation charts (visualiser.hpp).
//   automl/    the automated model search: its candidate tables
//              (candidates.hpp) and the search loop (automl.hpp).
//   workflow/  the engine environment and its builder, and the declared
//              training run: grid search, tracking and registration against
//              an MlEngine (workflow.hpp).
//   evaluation/ structured evaluations of predictions, logged into a run of
//              the engine's tracker (evaluation.hpp).
#pragma once

#include "ml/engine/automl/automl.hpp"
#include "ml/engine/automl/candidates.hpp"
#include "ml/engine/device/device.hpp"
#include "ml/engine/drift/drift_monitor.hpp"
#include "ml/engine/evaluation/evaluation.hpp"
#include "ml/engine/feature_store/feature_file.hpp"
#include "ml/engine/feature_store/feature_metadata.hpp"
#include "ml/engine/feature_store/feature_store.hpp"
#include "ml/engine/feature_store/filesystem_feature_store.hpp"
#include "ml/engine/inference/inference_server.hpp"
#include "ml/engine/onnx/onnx_export.hpp"
#include "ml/engine/registry/filesystem_registry.hpp"
#include "ml/engine/registry/model_stage.hpp"
#include "ml/engine/registry/registry.hpp"
#include "ml/engine/registry/version_meta.hpp"
#include "ml/engine/tracker/filesystem_tracker.hpp"
#include "ml/engine/tracker/run_record.hpp"
#include "ml/engine/tracker/tracker.hpp"
#include "ml/engine/tracker/training_history.hpp"
#include "ml/engine/visualiser/visualiser.hpp"
#include "ml/engine/workflow/workflow.hpp"
