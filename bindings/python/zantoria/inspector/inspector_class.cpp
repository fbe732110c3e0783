// ZantoriaInspector's static methods. Each holds its Zantoria shared for the
// whole wait and runs one inspector operation on that object's runtime; the
// name check and every statement belong to the inspector itself.
#include "zantoria/inspector/inspector_class.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "convert/convert.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "zantoria/area_support.hpp"
#include "zantoria/inspector/inspector.hpp"
#include "zantoria/connection/zantoria_class.hpp"

namespace quorvel::python {
namespace {

using ::quorvel::zantoria::ColumnInfo;
using ::quorvel::zantoria::IndexInfo;
using ::quorvel::zantoria::TableInfo;
using ::quorvel::zantoria::Zantoria;
using Inspector = ::quorvel::zantoria::ZantoriaInspector;
using zantoria_area::set_item;

PyObject* column_dict(const ColumnInfo& c) {
  frame::Ref d = frame::Ref::steal(PyDict_New());
  if (!d || !set_item(d.get(), "name", frame::str(c.name)) ||
      !set_item(d.get(), "data_type", frame::str(c.data_type)) ||
      !set_item(d.get(), "is_nullable", frame::boolean(c.is_nullable)) ||
      !set_item(d.get(), "is_primary_key", frame::boolean(c.is_primary_key)) ||
      !set_item(d.get(), "default_value", frame::optional_str(c.default_value))) {
    return nullptr;
  }
  return d.release();
}

PyObject* index_dict(const IndexInfo& i) {
  frame::Ref d = frame::Ref::steal(PyDict_New());
  if (!d || !set_item(d.get(), "name", frame::str(i.name)) || !set_item(d.get(), "table", frame::str(i.table)) ||
      !zantoria_area::set_column_list(d.get(), i.columns) ||
      !set_item(d.get(), "is_unique", frame::boolean(i.is_unique))) {
    return nullptr;
  }
  return d.release();
}

PyObject* table_info_dict(const TableInfo& t) {
  frame::Ref d = frame::Ref::steal(PyDict_New());
  if (!d || !set_item(d.get(), "name", frame::str(t.name)) ||
      !set_item(d.get(), "columns", frame::list_of(t.columns, column_dict)) ||
      !set_item(d.get(), "row_count", t.row_count ? PyLong_FromLongLong(*t.row_count) : frame::none())) {
    return nullptr;
  }
  return d.release();
}

constexpr frame::Param kTablesParams[] = {{"zantoria"}};
constexpr frame::Signature kTablesSig{"tables()", kTablesParams, 1};
constexpr frame::Param kTableParams[] = {{"zantoria"}, {"table"}};
constexpr frame::Signature kIndexesSig{"indexes()", kTableParams, 2};
constexpr frame::Signature kRowCountSig{"row_count()", kTableParams, 2};
constexpr frame::Signature kTableInfoSig{"table_info()", kTableParams, 2};
constexpr frame::Param kSampleParams[] = {{"zantoria"}, {"table"}, {"limit", false}};
constexpr frame::Signature kSampleSig{"sample()", kSampleParams, 3};

// The parsed call: the Zantoria held shared until the call object goes,
// and the table argument when the method has one.
template <std::size_t N>
struct InspectCall {
  frame::Args<N> args;
  frame::SharedBorrow hold;
  ZantoriaState* db = nullptr;
  std::string table;

  bool begin(const frame::Signature& sig, PyObject* const* a, Py_ssize_t nargs, PyObject* kwnames) {
    if (!args.parse(sig, a, nargs, kwnames)) return false;
    db = arg_zantoria(args[0], hold);
    if (db == nullptr) return false;
    if constexpr (N > 1) {
      std::string_view t;
      if (!frame::arg_str(args[1], "table", t)) return false;
      table.assign(t);
    }
    return true;
  }
};

// The inspector operation `op(core, table)` on the held Zantoria's runtime,
// converted by `convert`, or raised under the method's name `name`.
template <std::size_t N, class Op, class Convert>
PyObject* inspect(InspectCall<N>& call, const char* name, Op op, Convert convert) {
  return call_on_runtime(
      call.db->runtime, call.db->core, name,
      [db = call.db->core, t = std::move(call.table), op](Zantoria&) mutable { return op(db, std::move(t)); },
      std::move(convert));
}

PyObject* tables(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  InspectCall<1> call;
  if (!call.begin(kTablesSig, args, nargs, kwnames)) return nullptr;
  return inspect(
      call, "inspector tables", [](Inspector::Db db, std::string) { return Inspector::tables(std::move(db)); },
      [](const std::vector<std::string>& names) {
        return frame::list_of(names, [](const std::string& n) { return frame::str(n); });
      });
}

PyObject* indexes(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  InspectCall<2> call;
  if (!call.begin(kIndexesSig, args, nargs, kwnames)) return nullptr;
  return inspect(call, "inspector indexes", &Inspector::indexes,
                 [](const std::vector<IndexInfo>& found) { return frame::list_of(found, index_dict); });
}

PyObject* row_count(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  InspectCall<2> call;
  if (!call.begin(kRowCountSig, args, nargs, kwnames)) return nullptr;
  return inspect(call, "inspector row_count", &Inspector::row_count,
                 [](std::int64_t n) { return PyLong_FromLongLong(n); });
}

PyObject* sample(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  InspectCall<3> call;
  if (!call.begin(kSampleSig, args, nargs, kwnames)) return nullptr;
  std::uint64_t limit = 10;
  if (call.args[2] != nullptr && !frame::arg_u64(call.args[2], "limit", limit)) return nullptr;
  return inspect(
      call, "inspector sample",
      [limit](Inspector::Db db, std::string t) { return Inspector::sample(std::move(db), std::move(t), limit); },
      [](const std::vector<::quorvel::zantoria::RowMap>& rows) { return frame::list_of(rows, value_map_to_py_dict); });
}

PyObject* table_info(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  InspectCall<2> call;
  if (!call.begin(kTableInfoSig, args, nargs, kwnames)) return nullptr;
  return inspect(call, "inspector table_info", &Inspector::table_info, table_info_dict);
}

PyObject* inspector_repr(PyObject*) { return frame::str("ZantoriaInspector()"); }

PyMethodDef kMethods[] = {
    frame::static_method<&tables>("tables",
                                  "tables(zantoria)\n--\n\n"
                                  "List all user-created table names in the database.\n\n"
                                  "Internal and system tables (such as SQLite's own) are excluded.\n\n"
                                  "Args:\n    zantoria: a connected Zantoria.\n\n"
                                  "Returns:\n    list of str, in catalogue order.\n\n"
                                  "Raises:\n    RuntimeError: \"inspector tables failed: \" and the error."),
    frame::static_method<&indexes>("indexes",
                                   "indexes(zantoria, table)\n--\n\n"
                                   "List indexes for a specific table.\n\n"
                                   "Args:\n    zantoria: a connected Zantoria.\n    table: the table name.\n\n"
                                   "Returns:\n    list of dict with \"name\", \"table\", \"columns\" (list of str) "
                                   "and \"is_unique\"; empty for a table without indexes or that does not exist.\n\n"
                                   "Raises:\n    RuntimeError: \"inspector indexes failed: \" and the error."),
    frame::static_method<&row_count>("row_count",
                                     "row_count(zantoria, table)\n--\n\n"
                                     "Get the number of rows in a table.\n\n"
                                     "Args:\n    zantoria: a connected Zantoria.\n    table: the table name.\n\n"
                                     "Returns:\n    int.\n\n"
                                     "Raises:\n    RuntimeError: \"inspector row_count failed: \" and the error."),
    frame::static_method<&sample>("sample",
                                  "sample(zantoria, table, limit=10)\n--\n\n"
                                  "Get a sample of rows from a table.\n\n"
                                  "Args:\n    zantoria: a connected Zantoria.\n    table: the table name.\n"
                                  "    limit: the most rows to return (0 to 2**64-1).\n\n"
                                  "Returns:\n    list of dict, one per row, column name to value.\n\n"
                                  "Raises:\n    RuntimeError: \"inspector sample failed: \" and the error."),
    frame::static_method<&table_info>(
        "table_info",
        "table_info(zantoria, table)\n--\n\n"
        "Get detailed metadata for a specific table.\n\n"
        "Args:\n    zantoria: a connected Zantoria.\n    table: the table name.\n\n"
        "Returns:\n    dict with \"name\", \"columns\" and \"row_count\" (int, or None when counting failed); "
        "each column a dict with \"name\", \"data_type\", \"is_nullable\", \"is_primary_key\" and "
        "\"default_value\".\n\n"
        "Raises:\n    RuntimeError: \"inspector table_info failed: \" and the error."),
    frame::end_of_methods(),
};

PyType_Slot kSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&inspector_repr>)},
    {0, nullptr},
};

}  // namespace

frame::ClassSpec ZantoriaInspectorClass::spec() {
  return {"builtins.ZantoriaInspector",
          "Runtime schema and data inspector for Zantoria databases.\n\n"
          "Static methods introspect the tables, columns, indexes, row counts and sample data of a\n"
          "connected Zantoria. All methods are static: no instance is needed.\n\n"
          "Example:\n"
          "    for name in ZantoriaInspector.tables(db):\n"
          "        print(ZantoriaInspector.table_info(db, name))",
          kMethods, nullptr, kSlots};
}

}  // namespace quorvel::python
