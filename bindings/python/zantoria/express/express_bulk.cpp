// The bulk methods of ZantoriaExpress on the one call frame.
#include "zantoria/express/express_bulk.hpp"

#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "convert/convert.hpp"
#include "convert/row_dicts.hpp"
#include "frame/binding_helpers.hpp"
#include "zantoria/express/express_args.hpp"
#include "zantoria/express/express_call.hpp"
#include "zantoria/express/express_records.hpp"
#include "zantoria/express/write_scope_class.hpp"

namespace quorvel::python {
namespace {

using ::quorvel::zantoria::ZantoriaExpress;
using ::quorvel::zantoria::bulk::BulkResult;
using ::quorvel::zantoria::express::FilterCondition;
using ::quorvel::zantoria::express::ScopeOptions;
using ::quorvel::zantoria::express::WriteOptions;
using Record = ZantoriaExpress::Record;

// What a method's parameters may be, in the order its signature lists them.
// `filter` is optional (None is absent) for updates, required for deletes.
enum class Slot { model, items, tenant, conflict, scope, update_filter, delete_filter, updates };

// The arguments of one call, owned, so that the operation can outlive a
// Ctrl-C'd wait.
struct BulkArgs {
  std::string model;
  std::vector<Record> items;
  std::string tenant;
  std::optional<std::vector<std::string>> conflict;
  WriteOptions scope;
  std::optional<std::vector<FilterCondition>> filter;
  Record updates;
};

// The texts particular to one method: its name (deprecated when it has a
// replacement) and, for the writers of records, the refusal of an element
// that is not a dict.
struct BulkTexts {
  const char* name;
  const char* replacement = nullptr;
  const char* items_param = nullptr;
  const char* not_a_dict = nullptr;
};

constexpr std::size_t kMaxParams = 4;
using BulkCall = frame::MethodCall<PyZantoriaExpress, kMaxParams>;


// Parse, borrow, extract every argument in signature order, warn (the two
// deprecated writers only), then convert the elements: a filter that turns
// the warning into an error stops the call before any record is converted.
bool begin_bulk_call(BulkCall& call, const frame::Signature& sig, std::initializer_list<Slot> slots,
                     const BulkTexts& texts, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                     PyObject* kwnames, BulkArgs& out) {
  if (!call.begin(sig, self, args, nargs, kwnames)) return false;
  PyObject* items = nullptr;
  std::size_t i = 0;
  for (Slot slot : slots) {
    PyObject* given = call[i++];
    std::string_view text;
    switch (slot) {
      case Slot::model:
        if (!frame::arg_str(given, "model_name", text)) return false;
        out.model.assign(text);
        break;
      case Slot::items:
        if (!frame::arg_list(given, texts.items_param)) return false;
        items = given;
        break;
      case Slot::tenant:
        if (!frame::arg_str(given, "tenant_id", text)) return false;
        out.tenant.assign(text);
        break;
      case Slot::conflict:
        if (frame::given(given)) {
          std::vector<std::string> columns;
          if (!str_sequence_from_py(given, "conflict_columns", columns)) return false;
          out.conflict = std::move(columns);
        }
        break;
      case Slot::scope:
        if (!extract_write_scope(given, "scope", out.scope)) return false;
        break;
      case Slot::update_filter:
      case Slot::delete_filter:
        if (slot == Slot::delete_filter || frame::given(given)) {
          std::vector<FilterCondition> conditions;
          if (!filters_from_py(given, "filter", conditions)) return false;
          out.filter = std::move(conditions);
        }
        break;
      case Slot::updates:
        if (!frame::given(given)) {
          frame::raise(PyExc_TypeError, std::string(texts.name) + " requires an updates dict");
          return false;
        }
        if (!frame::arg_dict(given, "updates") || !py_dict_to_value_map(given, out.updates)) return false;
        break;
    }
  }
  if (texts.replacement != nullptr && !warn_deprecated_tenant_method(texts.name, texts.replacement)) return false;
  return items == nullptr || items_to_records(items, texts.not_a_dict, out.items);
}

constexpr frame::Param kModelItems[] = {{"model_name"}, {"items"}};
constexpr frame::Param kModelItemsTenant[] = {{"model_name"}, {"items"}, {"tenant_id"}};
constexpr frame::Param kModelItemsScope[] = {{"model_name"}, {"items"}, {"scope"}};
constexpr frame::Param kModelFilterUpdates[] = {{"model_name"}, {"filter", false}, {"updates", false}};
constexpr frame::Param kModelTenantFilterUpdates[] = {
    {"model_name"}, {"tenant_id"}, {"filter", false}, {"updates", false}};
constexpr frame::Param kModelFilter[] = {{"model_name"}, {"filter"}};
constexpr frame::Param kModelTenantFilter[] = {{"model_name"}, {"tenant_id"}, {"filter"}};
constexpr frame::Param kModelRecordsConflict[] = {{"model_name"}, {"records"}, {"conflict_columns", false}};
constexpr frame::Param kModelRecordsTenantConflict[] = {
    {"model_name"}, {"records"}, {"tenant_id"}, {"conflict_columns", false}};
constexpr frame::Param kModelRecordsConflictScope[] = {
    {"model_name"}, {"records"}, {"conflict_columns", false}, {"scope"}};


}  // namespace

bool items_to_records(PyObject* list, const char* not_a_dict, std::vector<Record>& out) {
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
  out = std::move(records);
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

// Each method: its signature (`positional` of its parameters by position),
// its slots, its texts, and the operation it runs.
#define QUORVEL_BULK_METHOD(NAME, SIG, PARAMS, POSITIONAL, SLOTS, TEXTS, OPERATION, CONVERT)             \
  constexpr frame::Signature SIG{"ZantoriaExpress." #NAME "()", PARAMS, POSITIONAL};                     \
  PyObject* express_##NAME(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) { \
    static constexpr BulkTexts texts TEXTS;                                                              \
    BulkCall call;                                                                                       \
    BulkArgs a;                                                                                          \
    if (!begin_bulk_call(call, SIG, SLOTS, texts, self, args, nargs, kwnames, a)) return nullptr;        \
    return express_call(                                                                                 \
        call, #NAME, [a = std::move(a)](ZantoriaExpress& ex) mutable { return OPERATION; }, CONVERT);    \
  }

#define QUORVEL_SLOTS(...) (std::initializer_list<Slot>{__VA_ARGS__})
#define QUORVEL_TEXTS(...) {__VA_ARGS__}

using S = Slot;

// The bulk creates: the stored rows go straight to dicts through a row
// sink, which the operation holds, so a Ctrl-C'd wait may leave it.
#define QUORVEL_BULK_CREATE(NAME, SIG, PARAMS, SLOTS, TEXTS, SCOPE)                                      \
  constexpr frame::Signature SIG{"ZantoriaExpress." #NAME "()", PARAMS, std::size(PARAMS)};              \
  PyObject* express_##NAME(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) { \
    static constexpr BulkTexts texts TEXTS;                                                              \
    BulkCall call;                                                                                       \
    BulkArgs a;                                                                                          \
    if (!begin_bulk_call(call, SIG, SLOTS, texts, self, args, nargs, kwnames, a)) return nullptr;        \
    auto rows = std::make_shared<DictRows>();                                                            \
    return express_call(                                                                                 \
        call, #NAME,                                                                                     \
        [a = std::move(a), rows](ZantoriaExpress& ex) mutable {                                          \
          WriteOptions scope = SCOPE;                                                                    \
          return ex.bulk_create(std::move(a.model), std::move(a.items), std::move(scope), rows);         \
        },                                                                                               \
        [&rows](const std::vector<Record>&) { return rows->to_list(); });                                \
  }

WriteOptions tenant_scope(std::string tenant) {
  WriteOptions scope;
  scope.tenant_id = std::move(tenant);
  return scope;
}

QUORVEL_BULK_CREATE(bulk_create, kExpressBulkCreateSig, kModelItems, QUORVEL_SLOTS(S::model, S::items),
                    QUORVEL_TEXTS("bulk_create", nullptr, "items", "bulk_create items must be dicts"), WriteOptions())
QUORVEL_BULK_CREATE(bulk_create_with_tenant, kExpressBulkCreateWithTenantSig, kModelItemsTenant,
                    QUORVEL_SLOTS(S::model, S::items, S::tenant),
                    QUORVEL_TEXTS("bulk_create_with_tenant", "bulk_create_scoped", "items",
                                  "bulk_create_with_tenant items must be dicts"),
                    tenant_scope(std::move(a.tenant)))
QUORVEL_BULK_CREATE(bulk_create_scoped, kExpressBulkCreateScopedSig, kModelItemsScope,
                    QUORVEL_SLOTS(S::model, S::items, S::scope),
                    QUORVEL_TEXTS("bulk_create_scoped", nullptr, "items", "bulk_create_scoped items must be dicts"),
                    std::move(a.scope))
QUORVEL_BULK_METHOD(bulk_update, kExpressBulkUpdateSig, kModelFilterUpdates, 3,
                    QUORVEL_SLOTS(S::model, S::update_filter, S::updates), QUORVEL_TEXTS("bulk_update"),
                    ex.bulk_update(std::move(a.model), std::move(a.filter), std::move(a.updates)), bulk_result_to_py)
QUORVEL_BULK_METHOD(bulk_update_with_tenant, kExpressBulkUpdateWithTenantSig, kModelTenantFilterUpdates, 4,
                    QUORVEL_SLOTS(S::model, S::tenant, S::update_filter, S::updates),
                    QUORVEL_TEXTS("bulk_update_with_tenant"),
                    ex.bulk_update(std::move(a.model), std::move(a.filter), std::move(a.updates),
                                   WriteOptions{std::move(a.tenant)}),
                    bulk_result_to_py)
QUORVEL_BULK_METHOD(bulk_delete, kExpressBulkDeleteSig, kModelFilter, 2, QUORVEL_SLOTS(S::model, S::delete_filter),
                    QUORVEL_TEXTS("bulk_delete"), ex.bulk_delete(std::move(a.model), std::move(*a.filter)),
                    bulk_result_to_py)
QUORVEL_BULK_METHOD(bulk_delete_with_tenant, kExpressBulkDeleteWithTenantSig, kModelTenantFilter, 3,
                    QUORVEL_SLOTS(S::model, S::tenant, S::delete_filter), QUORVEL_TEXTS("bulk_delete_with_tenant"),
                    ex.bulk_delete(std::move(a.model), std::move(*a.filter), ScopeOptions{std::move(a.tenant)}),
                    bulk_result_to_py)
QUORVEL_BULK_METHOD(bulk_upsert, kExpressBulkUpsertSig, kModelRecordsConflict, 3,
                    QUORVEL_SLOTS(S::model, S::items, S::conflict),
                    QUORVEL_TEXTS("bulk_upsert", nullptr, "records", "bulk_upsert records must be dicts"),
                    ex.bulk_upsert(std::move(a.model), std::move(a.items), std::move(a.conflict)), bulk_result_to_py)
QUORVEL_BULK_METHOD(bulk_upsert_with_tenant, kExpressBulkUpsertWithTenantSig, kModelRecordsTenantConflict, 4,
                    QUORVEL_SLOTS(S::model, S::items, S::tenant, S::conflict),
                    QUORVEL_TEXTS("bulk_upsert_with_tenant", "bulk_upsert_scoped", "records",
                                  "bulk_upsert_with_tenant records must be dicts"),
                    ex.bulk_upsert(std::move(a.model), std::move(a.items), std::move(a.conflict),
                                   WriteOptions{std::move(a.tenant)}),
                    bulk_result_to_py)
QUORVEL_BULK_METHOD(bulk_upsert_scoped, kExpressBulkUpsertScopedSig, kModelRecordsConflictScope, 3,
                    QUORVEL_SLOTS(S::model, S::items, S::conflict, S::scope),
                    QUORVEL_TEXTS("bulk_upsert_scoped", nullptr, "records", "bulk_upsert_scoped records must be dicts"),
                    ex.bulk_upsert(std::move(a.model), std::move(a.items), std::move(a.conflict), std::move(a.scope)),
                    bulk_result_to_py)

#undef QUORVEL_TEXTS
#undef QUORVEL_SLOTS
#undef QUORVEL_BULK_METHOD
#undef QUORVEL_BULK_CREATE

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

const char kExpressBulkCreateDoc[] =
    "Insert the dicts of the list `items` as new records in one "
    "statement, validation rules run on each; returns the inserted rows as dicts, in the order of `items`.";
const char kExpressBulkCreateWithTenantDoc[] =
    "Insert the dicts of `items` for the tenant "
    "`tenant_id`; returns the inserted rows as dicts, in order.\n\n" QUORVEL_TENANT_RULES
    "\n" QUORVEL_DEPRECATED("bulk_create_scoped");
const char kExpressBulkCreateScopedDoc[] =
    "Insert the dicts of `items` under the WriteScope "
    "`scope`; returns the inserted rows as dicts, in order.\n\n" QUORVEL_SCOPE_RULES;
const char kExpressBulkUpdateDoc[] =
    "Apply the patch `updates` (a dict, required) "
    "to every row the FilterConditions of `filter` select together (None or empty: every row) in one statement. "
    "A multi-tenant model needs bulk_update_with_tenant.\n" QUORVEL_BULK_RESULT;
const char kExpressBulkUpdateWithTenantDoc[] =
    "Apply the patch "
    "`updates` to every row of tenant `tenant_id` that `filter` selects; a filter whose conditions all name the "
    "tenant column is refused.\n" QUORVEL_BULK_RESULT "\n\n" QUORVEL_TENANT_RULES;
const char kExpressBulkDeleteDoc[] =
    "Delete (soft delete where the model has a soft-delete column) "
    "every row the FilterConditions of `filter` select together; the filter needs at least one condition. A "
    "multi-tenant model needs bulk_delete_with_tenant.\n" QUORVEL_BULK_RESULT;
const char kExpressBulkDeleteWithTenantDoc[] =
    "Delete every row of tenant `tenant_id` "
    "that `filter` selects; the filter needs a condition on a column other than the tenant "
    "column.\n" QUORVEL_BULK_RESULT "\n\n" QUORVEL_TENANT_RULES;
const char kExpressBulkUpsertDoc[] =
    "Insert or update, by primary key, each "
    "dict of the list `records` in one transaction: all or none. `conflict_columns` may name only the primary "
    "key.\n" QUORVEL_BULK_RESULT;
const char kExpressBulkUpsertWithTenantDoc[] =
    "Insert or update "
    "`records` for tenant `tenant_id` in one transaction; a key another tenant owns rolls the batch "
    "back.\n" QUORVEL_BULK_RESULT "\n\n" QUORVEL_TENANT_RULES "\n" QUORVEL_DEPRECATED("bulk_upsert_scoped");
const char kExpressBulkUpsertScopedDoc[] =
    "Insert or update "
    "`records` under the WriteScope `scope` in one transaction; a key another tenant owns rolls the batch "
    "back.\n" QUORVEL_BULK_RESULT "\n\n" QUORVEL_SCOPE_RULES;

#undef QUORVEL_BULK_RESULT
#undef QUORVEL_DEPRECATED
#undef QUORVEL_SCOPE_RULES
#undef QUORVEL_TENANT_RULES

}  // namespace quorvel::python
