// SchemaCache: the framework's schema cache (zantoria/inspector/
// schema_cache.hpp) on the database runtime. Its reads take the database
// object they ask on a miss; entries are keyed by table name only, so one
// cache serves one database. Errors are never cached, and no cache lock is
// held across a query.
//
// Needs the interpreter lock; nullptr means a Python exception is set.
//
// The missing-table text names the table unquoted.
#pragma once

#include <Python.h>

#include <memory>

#include "bridge/async_runtime.hpp"
#include "frame/frame.hpp"
#include "zantoria/inspector/schema_cache.hpp"

namespace quorvel::python::zantoria_area {

// The database runtime's handle, which owns nothing, and the cache.
struct SchemaCacheState {
  GuardedRuntime runtime;
  std::shared_ptr<::quorvel::zantoria::SchemaCache> cache;
};

struct SchemaCacheClass : LeakedAfterFork {
  using Value = SchemaCacheState;
  static constexpr const char* kName = "SchemaCache";
  static frame::ClassSpec spec();
};
using PySchemaCache = frame::Class<SchemaCacheClass>;

}  // namespace quorvel::python::zantoria_area
