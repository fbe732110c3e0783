#include "zantoria/inspector/schema_cache_class.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge/process_runtimes.hpp"
#include "frame/class_helpers.hpp"
#include "frame/debug_render.hpp"
#include "frame/method_call.hpp"
#include "zantoria/area_support.hpp"
#include "zantoria/runtime_call.hpp"
#include "zantoria/connection/zantoria_class.hpp"

namespace quorvel::python::zantoria_area {
namespace {

using ::quorvel::zantoria::ColumnInfo;
using ::quorvel::zantoria::IndexInfo;
using ::quorvel::zantoria::SchemaCache;
using ::quorvel::zantoria::ZantoriaError;

constexpr frame::Param kNewParams[] = {{"ttl_secs", false}};
constexpr frame::Signature kNewSig{"SchemaCache.__new__()", kNewParams, 1};

PyObject* cache_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kNewSig, args, nargs, kwnames)) return nullptr;
  std::optional<std::chrono::nanoseconds> ttl;
  if (frame::given(a[0])) {
    DurationArg d;
    if (!arg_duration_secs(a[0], a.name(0), DurationUnit::Seconds, d)) return nullptr;
    ttl = d.saturated();
  }
  auto runtime = process_runtime_guard(ProcessRuntime::Database);
  if (!runtime) return nullptr;
  return PySchemaCache::create_in(type, SchemaCacheState{std::move(*runtime), std::make_shared<SchemaCache>(ttl)});
}

template <class T, class Convert>
PyObject* read_to_py(std::optional<Result<T, ZantoriaError>> outcome, const char* op, Convert convert) {
  return outcome_to_py(std::move(outcome), std::move(convert), [op](const ZantoriaError& error) {
    frame::raise(PyExc_RuntimeError, std::string("schema cache ") + op + " failed: " + error.to_string());
  });
}

PyObject* column_dict(const ColumnInfo& c) {
  frame::Ref d = frame::Ref::steal(PyDict_New());
  if (!d) return nullptr;
  frame::Ref name = frame::Ref::steal(frame::str(c.name));
  frame::Ref type = frame::Ref::steal(frame::str(c.data_type));
  frame::Ref fallback = frame::Ref::steal(frame::optional_str(c.default_value));
  if (!name || !type || !fallback || PyDict_SetItemString(d.get(), "name", name.get()) != 0 ||
      PyDict_SetItemString(d.get(), "data_type", type.get()) != 0 ||
      PyDict_SetItemString(d.get(), "is_nullable", c.is_nullable ? Py_True : Py_False) != 0 ||
      PyDict_SetItemString(d.get(), "is_primary_key", c.is_primary_key ? Py_True : Py_False) != 0 ||
      PyDict_SetItemString(d.get(), "default_value", fallback.get()) != 0) {
    return nullptr;
  }
  return d.release();
}

PyObject* index_dict(const IndexInfo& i) {
  frame::Ref d = frame::Ref::steal(PyDict_New());
  if (!d) return nullptr;
  frame::Ref name = frame::Ref::steal(frame::str(i.name));
  frame::Ref table = frame::Ref::steal(frame::str(i.table));
  if (!name || !table || PyDict_SetItemString(d.get(), "name", name.get()) != 0 ||
      PyDict_SetItemString(d.get(), "table", table.get()) != 0 || !set_column_list(d.get(), i.columns) ||
      PyDict_SetItemString(d.get(), "is_unique", i.is_unique ? Py_True : Py_False) != 0) {
    return nullptr;
  }
  return d.release();
}

constexpr frame::Param kTablesParams[] = {{"zantoria"}};
constexpr frame::Signature kTablesSig{"SchemaCache.get_tables()", kTablesParams, 1};

PyObject* cache_get_tables(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PySchemaCache, 1> call;
  if (!call.begin(kTablesSig, self, args, nargs, kwnames)) return nullptr;
  frame::SharedBorrow db_hold;
  ZantoriaState* db = arg_zantoria(call[0], db_hold);
  if (db == nullptr) return nullptr;
  auto outcome = run_on_runtime(call.value().runtime, call.value().cache,
                                [core = db->core](SchemaCache& c) { return c.get_tables(core); });
  return read_to_py(std::move(outcome), "get_tables", [](std::vector<std::string> tables) {
    return frame::list_of(tables, [](const std::string& t) { return frame::str(t); });
  });
}

constexpr frame::Param kTableParams[] = {{"zantoria"}, {"table"}};
constexpr frame::Signature kColumnsSig{"SchemaCache.get_columns()", kTableParams, 2};
constexpr frame::Signature kIndexesSig{"SchemaCache.get_indexes()", kTableParams, 2};

// A per-table read: `read(cache, db, table)` on the cache's runtime, each
// record of its list made a dict by `to_dict`.
template <class Read, class ToDict>
PyObject* table_read(const frame::Signature& sig, const char* op, PyObject* self, PyObject* const* args,
                     Py_ssize_t nargs, PyObject* kwnames, Read read, ToDict to_dict) {
  frame::MethodCall<PySchemaCache, 2> call;
  if (!call.begin(sig, self, args, nargs, kwnames)) return nullptr;
  frame::SharedBorrow db_hold;
  ZantoriaState* db = arg_zantoria(call[0], db_hold);
  if (db == nullptr) return nullptr;
  std::string_view table;
  if (!frame::arg_str(call[1], "table", table)) return nullptr;
  auto outcome =
      run_on_runtime(call.value().runtime, call.value().cache,
                     [read, core = db->core, t = std::string(table)](SchemaCache& c) { return read(c, core, t); });
  return read_to_py(std::move(outcome), op, [to_dict](auto records) { return frame::list_of(records, to_dict); });
}

PyObject* cache_get_columns(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return table_read(
      kColumnsSig, "get_columns", self, args, nargs, kwnames,
      [](SchemaCache& c, SchemaCache::Db db, std::string t) { return c.get_columns(std::move(db), std::move(t)); },
      column_dict);
}

PyObject* cache_get_indexes(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return table_read(
      kIndexesSig, "get_indexes", self, args, nargs, kwnames,
      [](SchemaCache& c, SchemaCache::Db db, std::string t) { return c.get_indexes(std::move(db), std::move(t)); },
      index_dict);
}

constexpr frame::Param kInvalidateTableParams[] = {{"table"}};
constexpr frame::Signature kInvalidateTableSig{"SchemaCache.invalidate_table()", kInvalidateTableParams, 1};

PyObject* cache_invalidate_table(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kInvalidateTableSig, args, nargs, kwnames)) return nullptr;
  std::string_view table;
  if (!frame::arg_str(a[0], a.name(0), table)) return nullptr;
  frame::SharedBorrow hold;
  if (!hold.take(PySchemaCache::of(self)->borrow)) return nullptr;
  PySchemaCache::of(self)->value.cache->invalidate_table(std::string(table));
  return frame::none();
}

constexpr frame::Signature kInvalidateSig{"SchemaCache.invalidate()", {}, 0};

PyObject* cache_invalidate(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PySchemaCache> call;
  if (!call.begin(kInvalidateSig, self, args, nargs, kwnames)) return nullptr;
  call.value().cache->invalidate();
  return frame::none();
}

PyObject* cache_repr(PyObject* self) {
  return frame::read_shared<PySchemaCache>(self, [](const SchemaCacheState& s) {
    std::optional<double> ttl;
    if (auto t = s.cache->ttl()) ttl = std::chrono::duration<double>(*t).count();
    return frame::str("SchemaCache(ttl=" + frame::debug_string(ttl) + ")");
  });
}

PyMethodDef kMethods[] = {
    frame::method<&cache_get_tables>("get_tables", kTablesSig,
                                     "The table names of the database, from the cache while fresh.\n\nRaises:\n    "
                                     "RuntimeError: If the lookup fails."),
    frame::method<&cache_get_columns>("get_columns", kColumnsSig,
                                      "The columns of `table` as dicts with the keys name, data_type, is_nullable, "
                                      "is_primary_key and default_value, from the cache while fresh.\n\nRaises:\n    "
                                      "RuntimeError: If the lookup fails, the table is missing or has no columns."),
    frame::method<&cache_get_indexes>(
        "get_indexes", kIndexesSig,
        "The indexes of `table` as dicts with the keys name, table, columns and is_unique, from the cache while "
        "fresh.\n\nRaises:\n    RuntimeError: If the lookup fails."),
    frame::method<&cache_invalidate_table>("invalidate_table", kInvalidateTableSig,
                                           "Forgets the cached columns and indexes of `table`, and the table list."),
    frame::method<&cache_invalidate>("invalidate", kInvalidateSig, "Clears the entire cache."),
    frame::end_of_methods(),
};

PyType_Slot kSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&cache_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&cache_repr>)},
    {0, nullptr},
};

}  // namespace

frame::ClassSpec SchemaCacheClass::spec() {
  return {"builtins.SchemaCache",
          frame::class_doc("SchemaCache", kNewSig,
                           "Thread-safe cache for schema introspection results.\n\nWithout `ttl_secs` entries stay "
                           "until invalidated; with it, an entry that old is fetched again. Entries are keyed by table "
                           "name only: one cache serves one database."),
          kMethods, nullptr, kSlots};
}

}  // namespace quorvel::python::zantoria_area
