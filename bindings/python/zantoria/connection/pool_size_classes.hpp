// PoolSize, the pool-sizing strategy a configuration carries, and
// CacheStats, a plain snapshot of query-cache statistics.
//
// A PoolSize object only names a strategy; the connection turns it into a
// count when it connects. Two objects are equal only when they are the same
// object: the strategy is seen through the text alone.
//
// Everything here needs the interpreter lock; false/nullptr means a Python
// exception is set.
#pragma once

#include <Python.h>

#include <string>

#include "frame/frame.hpp"
#include "zantoria/cache/query_cache.hpp"
#include "zantoria/connection/config.hpp"

namespace quorvel::python {

struct PoolSizeClass {
  using Value = ::quorvel::zantoria::PoolSize;
  static constexpr const char* kName = "PoolSize";
  static frame::ClassSpec spec();
};
using PyPoolSize = frame::Class<PoolSizeClass>;

// "PoolSize.Auto", "PoolSize.fixed(n)" or "PoolSize.per_worker(n)": the
// repr and str of a PoolSize, and how a configuration's repr shows one.
std::string pool_size_text(const ::quorvel::zantoria::PoolSize& size);

// The registration row of PoolSize: the class with its class attribute
// Auto, one object made when the class is added.
bool add_pool_size_class(PyObject* module);

struct CacheStatsClass {
  using Value = ::quorvel::zantoria::cache::CacheStats;
  static constexpr const char* kName = "CacheStats";
  static frame::ClassSpec spec();
};
using PyCacheStats = frame::Class<CacheStatsClass>;

}  // namespace quorvel::python
