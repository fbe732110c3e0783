// FeatureStore: named, versioned float64 matrices from Python, over the
// engine's feature store (src/ml/engine/feature_store/) in memory or in a
// directory. A directory store indexes the versions found on disk when it
// is made (every UTF-8 directory of the root, items "v" + digits with one
// optional "+", v1 and v01 counted once); its save stages a hidden version
// directory and renames it into place, so a reader never sees half a
// version, and refuses a name that is not one directory name before
// anything is created.
//
// Metadata dicts are the record's JSON form read back (json_conversion.hpp):
// col_count, created_at {nanos_since_epoch, secs_since_epoch},
// feature_names, pipeline_hash, row_count, source. Methods take the shared
// borrow and keep the interpreter lock, file work included.
#pragma once

#include <memory>

#include "frame/frame.hpp"
#include "ml/engine/feature_store/feature_store.hpp"

namespace quorvel::python::ml {

struct FeatureStoreClass {
  struct Value {
    std::unique_ptr<quorvel::ml::engine::FeatureStore> store;
  };
  static constexpr const char* kName = "FeatureStore";
  static frame::ClassSpec spec();
};
using PyFeatureStore = frame::Class<FeatureStoreClass>;

}  // namespace quorvel::python::ml
