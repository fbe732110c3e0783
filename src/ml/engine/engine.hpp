// The ML engine: the services around the estimators.
//
//   tracker/   the experiment tracker: run records and their JSON files
//              (run_record.hpp).
#pragma once

#include "ml/engine/tracker/run_record.hpp"
