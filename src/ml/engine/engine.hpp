// The ML engine: the services around the estimators.
//
//   tracker/   the experiment tracker: run records and their JSON files
//              (run_record.hpp), the back-end operations, the in-memory
//              back end and the checking facade (tracker.hpp).
#pragma once

#include "ml/engine/tracker/run_record.hpp"
#include "ml/engine/tracker/tracker.hpp"
