// The ML engine: the services around the estimators.
//
//   tracker/   the experiment tracker: run records and their JSON files
//              (run_record.hpp), the back-end operations, the in-memory
//              back end and the checking facade (tracker.hpp), the file
//              back end (filesystem_tracker.hpp) and the training-history
//              chart (training_history.hpp).
//   device/    device texts, their parser and the resolver (device.hpp).
//   drift/     the drift monitor: PSI and KS against a reference (drift_monitor.hpp).
//   visualiser/ the data behind evaluation charts (visualiser.hpp).
#pragma once

#include "ml/engine/device/device.hpp"
#include "ml/engine/drift/drift_monitor.hpp"
#include "ml/engine/tracker/filesystem_tracker.hpp"
#include "ml/engine/tracker/run_record.hpp"
#include "ml/engine/tracker/tracker.hpp"
#include "ml/engine/tracker/training_history.hpp"
#include "ml/engine/visualiser/visualiser.hpp"
