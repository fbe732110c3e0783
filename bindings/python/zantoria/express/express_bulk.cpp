// The bulk methods of ZantoriaExpress: rows of the express parameters over
// one bulk operation per kind.
#include "zantoria/express/express_bulk.hpp"

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "convert/convert.hpp"
#include "convert/row_dicts.hpp"
#include "zantoria/express/express_call.hpp"
#include "zantoria/express/express_operations.hpp"
#include "zantoria/express/express_params.hpp"

namespace quorvel::python {
namespace {

using ::quorvel::zantoria::ZantoriaExpress;
using ::quorvel::zantoria::bulk::BulkResult;
using ::quorvel::zantoria::express::BulkRecords;
using Record = ZantoriaExpress::Record;
using A = Arg;

constexpr ExpressRow kBulkCreate = express_row<A::model, A::items>("ZantoriaExpress.bulk_create()", "bulk_create");
constexpr ExpressRow kBulkCreateWithTenant = express_row<A::model, A::items, A::tenant>(
    "ZantoriaExpress.bulk_create_with_tenant()", "bulk_create_with_tenant", nullptr, "bulk_create_scoped");
constexpr ExpressRow kBulkCreateScoped =
    express_row<A::model, A::items, A::scope>("ZantoriaExpress.bulk_create_scoped()", "bulk_create_scoped");
constexpr ExpressRow kBulkUpdate =
    express_row<A::model, A::update_filter, A::updates>("ZantoriaExpress.bulk_update()", "bulk_update");
constexpr ExpressRow kBulkUpdateWithTenant = express_row<A::model, A::tenant, A::update_filter, A::updates>(
    "ZantoriaExpress.bulk_update_with_tenant()", "bulk_update_with_tenant");
constexpr ExpressRow kBulkDelete =
    express_row<A::model, A::delete_filter>("ZantoriaExpress.bulk_delete()", "bulk_delete");
constexpr ExpressRow kBulkDeleteWithTenant = express_row<A::model, A::tenant, A::delete_filter>(
    "ZantoriaExpress.bulk_delete_with_tenant()", "bulk_delete_with_tenant");
constexpr ExpressRow kBulkUpsert =
    express_row<A::model, A::records, A::conflict>("ZantoriaExpress.bulk_upsert()", "bulk_upsert");
constexpr ExpressRow kBulkUpsertWithTenant = express_row<A::model, A::records, A::tenant, A::conflict>(
    "ZantoriaExpress.bulk_upsert_with_tenant()", "bulk_upsert_with_tenant", nullptr, "bulk_upsert_scoped");
// `scope` is keyword-only.
constexpr ExpressRow kBulkUpsertScoped = express_row<A::model, A::records, A::conflict, A::scope>(
                                             "ZantoriaExpress.bulk_upsert_scoped()", "bulk_upsert_scoped")
                                             .keyword_only_from(3);

// The bulk creates: the stored rows go straight to dicts through a row
// sink, which the operation holds, so a Ctrl-C'd wait may leave it.
template <const ExpressRow& Row>
PyObject* bulk_create_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyZantoriaExpress, kMaxArgs> call;
  CallArgs a;
  if (!begin_call(call, Row, self, args, nargs, kwnames, a)) return nullptr;
  auto rows = std::make_shared<DictRows>();
  rows->hold(a.item_objects);
  return express_call(
      call, Row.op,
      [a = std::move(a), rows](ZantoriaExpress& ex) mutable { return express_ops::bulk_create_into(ex, a, rows); },
      [&rows, &call](const std::vector<Record>&) { return rows->to_list(call.args()[1]); });
}

template <const ExpressRow& Row>
PyMethodDef bulk_create_entry(const char* doc) {
  return frame::method<&bulk_create_method<Row>>(Row.name, Row.sig, doc);
}

#define QUORVEL_TENANT_RULES                                                                                 \
  "On a multi-tenant model the tenant must be non-empty after trimming white space, else\n"                 \
  "TenantRequiredError; it is written over every record's tenant column on writes and confines\n"           \
  "updates and deletes to that tenant. Other models ignore it."
#define QUORVEL_SCOPE_RULES                                                                                  \
  "The scope's tenant follows the tenant rules; on a row-classified model the scope must carry a\n"         \
  "classification (else RowClassificationRequiredError), whose level is written over every record's\n"      \
  "classification column."
#define QUORVEL_DEPRECATED(REPLACEMENT) \
  "Deprecated: emits DeprecationWarning before converting any record; use " REPLACEMENT " with a WriteScope."
#define QUORVEL_BULK_RESULT                                                                                  \
  "Returns a dict with \"operation\", \"model\", \"attempted\", \"succeeded\", \"failed\" and \"first_error\";\n" \
  "a failure raises instead."

constexpr char kBulkCreateDoc[] =
    "Insert the dicts of the list `items` as new records in one "
    "statement, validation rules run on each; returns the inserted rows as dicts, in the order of `items`.";
constexpr char kBulkCreateWithTenantDoc[] =
    "Insert the dicts of `items` for the tenant "
    "`tenant_id`; returns the inserted rows as dicts, in order.\n\n" QUORVEL_TENANT_RULES
    "\n" QUORVEL_DEPRECATED("bulk_create_scoped");
constexpr char kBulkCreateScopedDoc[] =
    "Insert the dicts of `items` under the WriteScope "
    "`scope`; returns the inserted rows as dicts, in order.\n\n" QUORVEL_SCOPE_RULES;
constexpr char kBulkUpdateDoc[] =
    "Apply the patch `updates` (a dict, required) "
    "to every row the FilterConditions of `filter` select together (None or empty: every row) in one statement. "
    "A multi-tenant model needs bulk_update_with_tenant.\n" QUORVEL_BULK_RESULT;
constexpr char kBulkUpdateWithTenantDoc[] =
    "Apply the patch "
    "`updates` to every row of tenant `tenant_id` that `filter` selects; a filter whose conditions all name the "
    "tenant column is refused.\n" QUORVEL_BULK_RESULT "\n\n" QUORVEL_TENANT_RULES;
constexpr char kBulkDeleteDoc[] =
    "Delete (soft delete where the model has a soft-delete column) "
    "every row the FilterConditions of `filter` select together; the filter needs at least one condition. A "
    "multi-tenant model needs bulk_delete_with_tenant.\n" QUORVEL_BULK_RESULT;
constexpr char kBulkDeleteWithTenantDoc[] =
    "Delete every row of tenant `tenant_id` "
    "that `filter` selects; the filter needs a condition on a column other than the tenant "
    "column.\n" QUORVEL_BULK_RESULT "\n\n" QUORVEL_TENANT_RULES;
constexpr char kBulkUpsertDoc[] =
    "Insert or update, by primary key, each "
    "dict of the list `records` in one transaction: all or none. `conflict_columns` may name only the primary "
    "key.\n" QUORVEL_BULK_RESULT;
constexpr char kBulkUpsertWithTenantDoc[] =
    "Insert or update "
    "`records` for tenant `tenant_id` in one transaction; a key another tenant owns rolls the batch "
    "back.\n" QUORVEL_BULK_RESULT "\n\n" QUORVEL_TENANT_RULES "\n" QUORVEL_DEPRECATED("bulk_upsert_scoped");
constexpr char kBulkUpsertScopedDoc[] =
    "Insert or update "
    "`records` under the WriteScope `scope` in one transaction; a key another tenant owns rolls the batch "
    "back.\n" QUORVEL_BULK_RESULT "\n\n" QUORVEL_SCOPE_RULES;

#undef QUORVEL_BULK_RESULT
#undef QUORVEL_DEPRECATED
#undef QUORVEL_SCOPE_RULES
#undef QUORVEL_TENANT_RULES

}  // namespace

namespace {

// The flat form of `list`'s items, or false (no exception set) when an item
// is not a plain dict of plain str keys with values of the plain scalar
// types. Runs no Python code, so the list and its dicts stay as they are.
constexpr std::size_t kMostShapes = 64;

bool items_flat(PyObject* list, BulkRecords& out, HeldObjects& held) {
  const Py_ssize_t n = PyList_GET_SIZE(list);
  if (n == 0) return false;
  // The key objects of the last item and its shape: an item whose keys are
  // those very objects, in the same order, has that shape.
  std::vector<PyObject*> last_keys;
  std::vector<PyObject*> keys;
  std::vector<PyObject*> values;  // of the item being read, in its keys' order
  std::vector<std::string> texts;
  std::size_t width = 0;
  std::uint32_t shape = 0;
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* item = PyList_GET_ITEM(list, i);
    if (!PyDict_CheckExact(item)) return false;
    keys.clear();
    values.clear();
    Py_ssize_t pos = 0;
    PyObject *k, *v;
    while (PyDict_Next(item, &pos, &k, &v)) {
      keys.push_back(k);
      values.push_back(v);
    }
    if (i == 0 || keys != last_keys) {
      texts.clear();
      for (PyObject* key : keys) {
        Py_ssize_t size = 0;
        const char* s = PyUnicode_CheckExact(key) ? PyUnicode_AsUTF8AndSize(key, &size) : nullptr;
        if (s == nullptr) {
          PyErr_Clear();
          return false;
        }
        texts.emplace_back(s, static_cast<std::size_t>(size));
      }
      if (i == 0) {
        width = keys.size();
        out.reserve(static_cast<std::size_t>(n), static_cast<std::size_t>(n) * width, 0);
        held.reserve(static_cast<std::size_t>(n) * width);
      }
      shape = out.shape(std::move(texts));
      // Items of many shapes are better as records, whose key texts the
      // conversion shares.
      if (out.shapes().size() > kMostShapes) return false;
      texts = {};
      last_keys = keys;
    }
    out.item(shape);
    for (PyObject* v : values) {
      // Held, each value stays as it is (str, int and bytes cannot change),
      // and so does a str's UTF-8 form, which the batch reads in place.
      held.add(v);
      PyTypeObject* tp = Py_TYPE(v);
      if (tp == &PyUnicode_Type) {
        Py_ssize_t size = 0;
        const char* s = PyUnicode_AsUTF8AndSize(v, &size);
        if (s == nullptr) {
          PyErr_Clear();
          return false;
        }
        out.borrowed_text(std::string_view(s, static_cast<std::size_t>(size)));
      } else if (tp == &PyLong_Type) {
        int overflow = 0;
        const long long x = PyLong_AsLongLongAndOverflow(v, &overflow);
        if (overflow != 0 || (x == -1 && PyErr_Occurred())) {
          PyErr_Clear();
          return false;
        }
        out.value(core::Value(static_cast<std::int64_t>(x)));
      } else if (tp == &PyFloat_Type) {
        out.value(core::Value(PyFloat_AS_DOUBLE(v)));
      } else if (v == Py_None) {
        out.value(core::Value());
      } else if (tp == &PyBool_Type) {
        out.value(core::Value(v == Py_True));
      } else if (tp == &PyBytes_Type) {
        out.value(core::Value::bytes(
            std::string_view(PyBytes_AS_STRING(v), static_cast<std::size_t>(PyBytes_GET_SIZE(v)))));
      } else {
        return false;
      }
    }
  }
  return true;
}

}  // namespace

bool items_to_records(PyObject* list, const char* not_a_dict, bool flat, BulkRecords& out,
                      std::shared_ptr<const HeldObjects>* objects) {
  if (flat) {
    BulkRecords written;
    auto held = std::make_shared<HeldObjects>();
    if (items_flat(list, written, *held)) {
      if (objects != nullptr) *objects = held;
      written.keep(std::move(held));
      out = std::move(written);
      return true;
    }
  }
  const Py_ssize_t n = PyList_GET_SIZE(list);
  std::vector<Record> records;
  records.reserve(static_cast<std::size_t>(n));
  // Re-read the size each round: converting a value may run Python code
  // that shrinks the list.
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
    frame::Ref item = frame::Ref::borrow(PyList_GET_ITEM(list, i));
    if (!PyDict_Check(item.get())) {
      frame::raise(PyExc_TypeError, not_a_dict);
      return false;
    }
    Record record;
    if (!py_dict_to_value_map(item.get(), record)) return false;
    records.push_back(std::move(record));
  }
  out = BulkRecords(std::move(records));
  return true;
}

PyObject* bulk_result_to_py(const BulkResult& result) {
  frame::Ref dict = frame::Ref::steal(PyDict_New());
  if (!dict) return nullptr;
  auto put = [&dict](const char* key, PyObject* value) {
    frame::Ref owned = frame::Ref::steal(value);
    return owned && PyDict_SetItemString(dict.get(), key, owned.get()) == 0;
  };
  const bool built = put("operation", frame::str(result.operation)) && put("model", frame::str(result.model)) &&
                     put("attempted", PyLong_FromLongLong(result.attempted)) &&
                     put("succeeded", PyLong_FromLongLong(result.succeeded)) &&
                     put("failed", PyLong_FromLongLong(result.failed)) &&
                     put("first_error", result.first_error ? frame::str(*result.first_error) : frame::none());
  return built ? dict.release() : nullptr;
}

std::span<const PyMethodDef> express_bulk_methods() {
  namespace ops = express_ops;
  static const PyMethodDef methods[] = {
      bulk_create_entry<kBulkCreate>(kBulkCreateDoc),
      bulk_create_entry<kBulkCreateWithTenant>(kBulkCreateWithTenantDoc),
      bulk_create_entry<kBulkCreateScoped>(kBulkCreateScopedDoc),
      express_entry<kBulkUpdate, &ops::bulk_update, &bulk_result_to_py>(kBulkUpdateDoc),
      express_entry<kBulkUpdateWithTenant, &ops::bulk_update, &bulk_result_to_py>(kBulkUpdateWithTenantDoc),
      express_entry<kBulkDelete, &ops::bulk_delete, &bulk_result_to_py>(kBulkDeleteDoc),
      express_entry<kBulkDeleteWithTenant, &ops::bulk_delete, &bulk_result_to_py>(kBulkDeleteWithTenantDoc),
      express_entry<kBulkUpsert, &ops::bulk_upsert, &bulk_result_to_py>(kBulkUpsertDoc),
      express_entry<kBulkUpsertWithTenant, &ops::bulk_upsert, &bulk_result_to_py>(kBulkUpsertWithTenantDoc),
      express_entry<kBulkUpsertScoped, &ops::bulk_upsert, &bulk_result_to_py>(kBulkUpsertScopedDoc),
  };
  return methods;
}

}  // namespace quorvel::python
