// ExperimentTracker: training runs from Python, over the engine's tracker
// (src/ml/engine/tracker/): in memory, or one JSON file per run in a
// directory (FilesystemTracker: synced temporary files renamed into place,
// new run files that never replace another tracker's).
//
// Every method takes the shared borrow and runs on the calling thread with
// the interpreter lock held, file work included; the back ends guard their
// own state, so calls from many threads need no lock here. Engine errors are
// RuntimeError with their display text; a refused call logs nothing, since
// every argument is converted before the engine is called.
#pragma once

#include <memory>

#include "frame/frame.hpp"
#include "ml/engine/tracker/tracker.hpp"

namespace quorvel::python::ml {

struct ExperimentTrackerClass {
  struct Value {
    std::unique_ptr<quorvel::ml::engine::ExperimentTracker> tracker;
  };
  static constexpr const char* kName = "ExperimentTracker";
  static frame::ClassSpec spec();
};
using PyExperimentTracker = frame::Class<ExperimentTrackerClass>;

// Test hook: while set (non-zero), every run-file save of a directory
// tracker made afterwards ends the process with that exit status once its
// temporary file is whole, before the rename.
void set_tracker_exit_before_rename(int status) noexcept;

}  // namespace quorvel::python::ml
