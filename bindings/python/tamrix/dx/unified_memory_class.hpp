// The Python class UnifiedMemory: one string key-value memory over a
// session, shared or persistent (JSON file or SQLite) store
// (tamrix/dx/unified_memory.hpp), made only by its four static factories.
//
//   session(), shared()
//   persistent(path, format="json")   ValueError "memory error: unknown
//       storage format: ..." for a format other than json/sqlite (any
//       case); RuntimeError "memory error: failed to ..." when the store
//       cannot be opened.
//   auto(persistence=False, shared=False, path=None, format="json")
//       the format checked first; persistence without a path RuntimeError
//       "configuration error: UnifiedMemory::auto requires 'path' when
//       persistence=true"; then persistent, shared or session.
//   store(key, value), retrieve(key) (a str, or None when absent or not a
//       string), remove(key), keys(), clear(): RuntimeError with the
//       store's own "memory error: ..." text when it fails.
//   backend_name ("session", "shared", "persistent"), repr
//       "UnifiedMemory(backend=<name>)".
//
// A raw store: store asks no governance gate. Each operation is driven by
// the calling thread with the interpreter lock released (the area's
// runtime for a thread that cannot drive a loop of its own).
//
// Thread safety: every member takes a shared borrow; the store serialises
// (shared: readers overlap).
#pragma once

#include <Python.h>

#include <memory>

#include "tamrix/area_class.hpp"
#include "tamrix/dx/unified_memory.hpp"

namespace quorvel::python::tamrix_area {

struct UnifiedMemoryHandle {
  std::shared_ptr<tamrix::dx::UnifiedMemory> memory;
};

QV_AREA_CLASS(UnifiedMemory, UnifiedMemoryHandle);

// A UnifiedMemory argument (subclasses too): its store, shared; nullptr
// with TypeError naming `param` for another object.
std::shared_ptr<tamrix::dx::UnifiedMemory> unified_memory_arg(PyObject* o, const char* param);

}  // namespace quorvel::python::tamrix_area
