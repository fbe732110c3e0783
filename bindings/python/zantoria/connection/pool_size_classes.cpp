// PoolSize and CacheStats.
#include "zantoria/connection/pool_size_classes.hpp"

#include <cstdint>
#include <cstdio>
#include <string>

#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "zantoria/variant_class.hpp"

namespace quorvel::python {
namespace {

using ::quorvel::zantoria::PoolSize;
using ::quorvel::zantoria::cache::CacheStats;

// ---------------------------------------------------------------------------
// PoolSize

constexpr frame::Signature kAutoSig{"PoolSize.auto_()", {}, 0};
constexpr frame::Param kCountParams[] = {{"n"}};
constexpr frame::Signature kFixedSig{"PoolSize.fixed()", kCountParams, 1};
constexpr frame::Signature kPerWorkerSig{"PoolSize.per_worker()", kCountParams, 1};

PyObject* pool_size_repr(PyObject* self) {
  return frame::read_shared<PyPoolSize>(self, [](const PoolSize& s) { return frame::str(pool_size_text(s)); });
}

PyObject* auto_size(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<> a;
  if (!a.parse(kAutoSig, args, nargs, kwnames)) return nullptr;
  return PyPoolSize::create(PoolSize::automatic());
}

PyMethodDef kPoolSizeMethods[] = {
    frame::static_method<&auto_size>(
        "auto_", "auto_()\n--\n\nAuto-detect pool size (SQLite = 5, PG/MySQL = 10)."),
    frame::static_method<&zantoria_area::counted_constructor<PyPoolSize, &PoolSize::fixed, kFixedSig>>(
        "fixed", "fixed(n)\n--\n\nFixed number of pool connections."),
    frame::static_method<&zantoria_area::counted_constructor<PyPoolSize, &PoolSize::per_worker, kPerWorkerSig>>(
        "per_worker", "per_worker(n)\n--\n\nPer-worker connections (multiplied by detected worker count)."),
    frame::end_of_methods(),
};

PyType_Slot kPoolSizeSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&pool_size_repr>)},
    {Py_tp_str, reinterpret_cast<void*>(&frame::unary_trampoline<&pool_size_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// CacheStats

constexpr frame::Param kStatsParams[] = {{"hits"}, {"misses"}, {"evictions"}, {"entries"}, {"hit_rate"}};
constexpr frame::Signature kStatsNewSig{"CacheStats.__new__()", kStatsParams, 5};

PyObject* cache_stats_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<5> a;
  if (!a.parse(kStatsNewSig, args, nargs, kwnames)) return nullptr;
  CacheStats s;
  if (!frame::arg_u64(a[0], "hits", s.hits) || !frame::arg_u64(a[1], "misses", s.misses) ||
      !frame::arg_u64(a[2], "evictions", s.evictions) || !frame::arg_u64(a[3], "entries", s.entries) ||
      !frame::arg_f64(a[4], "hit_rate", s.hit_rate)) {
    return nullptr;
  }
  return PyCacheStats::create_in(type, s);
}

template <std::uint64_t CacheStats::*Field>
PyObject* stats_count(PyObject* self) {
  return frame::read_shared<PyCacheStats>(self,
                                          [](const CacheStats& s) { return PyLong_FromUnsignedLongLong(s.*Field); });
}

PyObject* stats_hit_rate(PyObject* self) {
  return frame::read_shared<PyCacheStats>(self, [](const CacheStats& s) { return PyFloat_FromDouble(s.hit_rate); });
}

PyObject* cache_stats_repr(PyObject* self) {
  return frame::read_shared<PyCacheStats>(self, [](const CacheStats& s) {
    char rate[64];
    std::snprintf(rate, sizeof rate, "%.2f", s.hit_rate);
    return frame::str("CacheStats(hits=" + std::to_string(s.hits) + ", misses=" + std::to_string(s.misses) +
                      ", evictions=" + std::to_string(s.evictions) + ", entries=" + std::to_string(s.entries) +
                      ", hit_rate=" + rate + ")");
  });
}

PyGetSetDef kStatsGetSets[] = {
    frame::getter<&stats_count<&CacheStats::hits>>("hits", "Number of cache hits."),
    frame::getter<&stats_count<&CacheStats::misses>>("misses", "Number of cache misses."),
    frame::getter<&stats_count<&CacheStats::evictions>>("evictions", "Number of entries evicted."),
    frame::getter<&stats_count<&CacheStats::entries>>("entries", "Current number of entries."),
    frame::getter<&stats_hit_rate>("hit_rate", "Hit rate as a fraction (0.0-1.0)."),
    frame::end_of_getsets(),
};

PyType_Slot kStatsSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&cache_stats_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&cache_stats_repr>)},
    {0, nullptr},
};

}  // namespace

std::string pool_size_text(const PoolSize& size) {
  switch (size.kind()) {
    case PoolSize::Kind::Auto: return "PoolSize.Auto";
    case PoolSize::Kind::Fixed: return "PoolSize.fixed(" + std::to_string(size.count()) + ")";
    case PoolSize::Kind::PerWorker: return "PoolSize.per_worker(" + std::to_string(size.count()) + ")";
  }
  return {};
}

frame::ClassSpec PoolSizeClass::spec() {
  return {"builtins.PoolSize", "Pool sizing strategy.", kPoolSizeMethods, nullptr, kPoolSizeSlots};
}

bool add_pool_size_class(PyObject* module) {
  PyTypeObject* tp = PyPoolSize::type();
  if (tp == nullptr) return false;
  // The class is immutable to Python; its attribute goes in before anyone
  // can read the type.
  if (PyDict_GetItemString(tp->tp_dict, "Auto") == nullptr) {
    frame::Ref auto_size = frame::Ref::steal(PyPoolSize::create(PoolSize::automatic()));
    if (!auto_size || PyDict_SetItemString(tp->tp_dict, "Auto", auto_size.get()) < 0) return false;
    PyType_Modified(tp);
  }
  return frame::add_to_module(module, PoolSizeClass::kName, reinterpret_cast<PyObject*>(tp));
}

frame::ClassSpec CacheStatsClass::spec() {
  return {"builtins.CacheStats",
          "CacheStats(hits, misses, evictions, entries, hit_rate)\n--\n\nSnapshot of query cache statistics.",
          nullptr, kStatsGetSets, kStatsSlots};
}

}  // namespace quorvel::python
