// The data methods of ZantoriaExpressSync on its one call frame.
#include "zantoria/express_sync/express_sync_methods.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "convert/row_dicts.hpp"
#include "zantoria/area_support.hpp"
#include "zantoria/connection/raw_blocking.hpp"
#include "zantoria/express/express_args.hpp"
#include "zantoria/express/express_bulk.hpp"
#include "zantoria/express/express_queries.hpp"
#include "zantoria/express/express_raw.hpp"
#include "zantoria/express/express_records.hpp"
#include "zantoria/express_sync/express_sync_class.hpp"

namespace quorvel::python {
namespace {

using ::quorvel::zantoria::ZantoriaError;
using ::quorvel::zantoria::ZantoriaExpress;
using ::quorvel::zantoria::express::AggregateQuery;
using ::quorvel::zantoria::express::ListQuery;
using ::quorvel::zantoria::express::ReadOptions;
using ::quorvel::zantoria::express_sync::statements_run_here;
using Record = ZantoriaExpress::Record;
using Filters = std::optional<std::vector<::quorvel::zantoria::express::FilterCondition>>;
using S = RecordSlot;

template <std::size_t N>
using Call = frame::MethodCall<PyZantoriaExpressSync, N>;

PyObject* row_or_none(const std::optional<Record>& row) { return row ? record_to_dict(*row) : frame::none(); }
PyObject* flag(bool changed) { return frame::boolean(changed); }
PyObject* count_to_py(std::int64_t n) { return PyLong_FromLongLong(n); }
PyObject* nothing() { return frame::none(); }

// Parse, borrow, then the record arguments as ZantoriaExpress reads them.
template <std::size_t N>
bool begin_record(Call<N>& call, const frame::Signature& sig, std::initializer_list<RecordSlot> slots,
                  PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, RecordArgs& out) {
  return call.begin(sig, self, args, nargs, kwnames) && record_args_from_py(call.args(), slots, nullptr, nullptr, out);
}

// False when omitted; otherwise a bool (a NumPy bool too), never None.
bool include_deleted_arg(PyObject* o, bool& out) {
  return o == nullptr || frame::arg_flag(o, "include_deleted", out);
}

constexpr frame::Param kModel[] = {{"model"}};
constexpr frame::Param kModelData[] = {{"model_name"}, {"data"}};
constexpr frame::Param kModelIdDeleted[] = {{"model_name"}, {"id"}, {"include_deleted", false, "False"}};
constexpr frame::Param kModelIdData[] = {{"model_name"}, {"id"}, {"data"}};
constexpr frame::Param kModelId[] = {{"model_name"}, {"id"}};
constexpr frame::Param kModelItems[] = {{"model_name"}, {"items"}};
constexpr frame::Param kListParams[] = {{"model_name"},
                                        {"filters", false},
                                        {"order_by", false},
                                        {"order_dir", false},
                                        {"limit", false},
                                        {"offset", false},
                                        {"include_deleted", false, "False"}};
constexpr frame::Param kCountParams[] = {{"model_name"}, {"filters", false}, {"include_deleted", false, "False"}};
constexpr frame::Param kCountByParams[] = {{"model_name"}, {"group_by"}, {"filters", false}};
constexpr frame::Param kSumByParams[] = {{"model_name"}, {"field"}, {"group_by"}, {"filters", false}};
constexpr frame::Param kAggregateParams[] = {{"model_name"}, {"specs"}, {"group_by"}, {"filters", false}};
constexpr frame::Param kRawParams[] = {{"sql"}, {"params", false}};

#define QV_SIG(NAME, PARAMS) \
  frame::Signature { "ZantoriaExpressSync." NAME "()", PARAMS, std::size(PARAMS) }

// count_by, sum_by, aggregate: model_name, the method's own `lead`
// arguments, then filters; an aggregate without specs is refused before the
// interpreter lock is let go.
template <class Run>
PyObject* grouped(const frame::Signature& sig, const char* op, AggregateQuery::Kind kind, std::size_t lead,
                  PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, Run run) {
  Call<4> call;
  std::string model;
  AggregateQuery query;
  Filters filters;
  if (!call.begin(sig, self, args, nargs, kwnames) || !model_name_arg(call[0], model) ||
      !aggregate_query_from_py(kind, call.args() + 1, query) || !optional_filters_arg(call[1 + lead], filters) ||
      !check_aggregate_specs(op, query)) {
    return nullptr;
  }
  return express_sync_call(
      call, ThroughTheLoop{},
      [&](ZantoriaExpress& ex) { return run(ex, std::move(model), std::move(query), std::move(filters)); },
      records_to_list, raise_as(op));
}

// What register_model and execute_raw_blocking fail with: the whole text,
// and whether it is an internal fault (the panic exception) rather than a
// RuntimeError.
struct Failure {
  std::string text;
  bool internal = false;
};

// create_tables with registration's text for its failure.
boost::asio::awaitable<Result<void, Failure>> tables_for_registration(ZantoriaExpress& ex) {
  auto made = co_await ex.create_tables();
  if (!made) co_return Err(Failure{"auto-migrate create table failed: " + made.error().to_string()});
  co_return Result<void, Failure>{};
}

void raise_failure(const Failure& f) {
  if (f.internal) {
    frame::detail::raise_panic(f.text.c_str());
  } else {
    frame::raise(PyExc_RuntimeError, f.text);
  }
}

}  // namespace

constexpr frame::Signature kSyncRegisterModelSig = QV_SIG("register_model", kModel);

// Borrows and copies the definition, so that changing it afterwards leaves
// the registered model alone; the registration and the tables it needs are
// one operation under `inner`.
PyObject* sync_register_model(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  Call<1> call;
  if (!call.begin(kSyncRegisterModelSig, self, args, nargs, kwnames)) return nullptr;
  std::optional<::quorvel::zantoria::ModelDefinition> model = zantoria_area::arg_model_copy(call[0]);
  if (!model) return nullptr;
  // The registration answers here; the tables, when auto-migrating, are
  // made on the calling thread's loop as every statement is.
  auto registered = [&](ZantoriaExpress& ex) -> std::optional<Result<void, Failure>> {
    if (auto added = ex.add_model(std::move(*model)); !added) {
      return Result<void, Failure>(Err(Failure{"model registration failed: " + added.error().to_string()}));
    }
    if (!ex.handle()->config().auto_migrate) return Result<void, Failure>{};
    return std::nullopt;
  };
  return express_sync_call(call, registered, [](ZantoriaExpress& ex) { return tables_for_registration(ex); },
                           nothing, raise_failure);
}

constexpr frame::Signature kSyncCreateSig = QV_SIG("create", kModelData);

PyObject* sync_create(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  Call<2> call;
  RecordArgs a;
  if (!begin_record(call, kSyncCreateSig, {S::model, S::data}, self, args, nargs, kwnames, a)) return nullptr;
  return express_sync_call(
      call,
      [&](ZantoriaExpress& ex) -> std::optional<Result<Record, ZantoriaError>> {
        if (ex.event_sink() || !statements_run_here(ex)) return std::nullopt;
        return ex.create_here(a.model, std::move(a.data));
      },
      [&](ZantoriaExpress& ex) { return ex.create(std::move(a.model), std::move(a.data)); }, record_to_dict,
      raise_as("create"));
}

constexpr frame::Signature kSyncReadSig = QV_SIG("read", kModelIdDeleted);

PyObject* sync_read(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  Call<3> call;
  RecordArgs a;
  if (!begin_record(call, kSyncReadSig, {S::model, S::id, S::include_deleted}, self, args, nargs, kwnames, a))
    return nullptr;
  return express_sync_call(
      call,
      [&](ZantoriaExpress& ex) -> std::optional<Result<std::optional<Record>, ZantoriaError>> {
        if (!statements_run_here(ex)) return std::nullopt;
        return ex.read_here(a.model, a.id, ReadOptions{std::nullopt, a.include_deleted});
      },
      [&](ZantoriaExpress& ex) {
        return ex.read(std::move(a.model), std::move(a.id), ReadOptions{std::nullopt, a.include_deleted});
      },
      row_or_none, raise_as("read"));
}

constexpr frame::Signature kSyncUpdateSig = QV_SIG("update", kModelIdData);

PyObject* sync_update(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  Call<3> call;
  RecordArgs a;
  if (!begin_record(call, kSyncUpdateSig, {S::model, S::id, S::data}, self, args, nargs, kwnames, a)) return nullptr;
  return express_sync_call(
      call,
      [&](ZantoriaExpress& ex) -> std::optional<Result<Record, ZantoriaError>> {
        if (ex.event_sink() || !statements_run_here(ex)) return std::nullopt;
        return one_patch_refusal_text(ex.update_here(a.model, a.id, std::move(a.data)));
      },
      [&](ZantoriaExpress& ex) {
        return one_empty_patch_text(ex.update(std::move(a.model), std::move(a.id), std::move(a.data)));
      },
      record_to_dict, raise_as("update"));
}

constexpr frame::Signature kSyncDeleteSig = QV_SIG("delete", kModelId);

PyObject* sync_delete(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  Call<2> call;
  RecordArgs a;
  if (!begin_record(call, kSyncDeleteSig, {S::model, S::id}, self, args, nargs, kwnames, a)) return nullptr;
  return express_sync_call(
      call, ThroughTheLoop{}, [&](ZantoriaExpress& ex) { return ex.delete_(std::move(a.model), std::move(a.id)); },
      flag, raise_as("delete"));
}

constexpr frame::Signature kSyncRestoreSig = QV_SIG("restore", kModelId);

PyObject* sync_restore(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  Call<2> call;
  RecordArgs a;
  if (!begin_record(call, kSyncRestoreSig, {S::model, S::id}, self, args, nargs, kwnames, a)) return nullptr;
  return express_sync_call(
      call, ThroughTheLoop{}, [&](ZantoriaExpress& ex) { return ex.restore(std::move(a.model), std::move(a.id)); },
      flag, raise_as("restore"));
}

constexpr frame::Signature kSyncUpsertSig = QV_SIG("upsert", kModelData);

PyObject* sync_upsert(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  Call<2> call;
  RecordArgs a;
  if (!begin_record(call, kSyncUpsertSig, {S::model, S::data}, self, args, nargs, kwnames, a)) return nullptr;
  return express_sync_call(
      call, ThroughTheLoop{}, [&](ZantoriaExpress& ex) { return ex.upsert(std::move(a.model), std::move(a.data)); },
      record_to_dict, raise_as("upsert"));
}

constexpr frame::Signature kSyncListSig = QV_SIG("list", kListParams);

PyObject* sync_list(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  Call<7> call;
  std::string model;
  ListQuery query;
  ReadOptions options;
  if (!call.begin(kSyncListSig, self, args, nargs, kwnames) || !model_name_arg(call[0], model) ||
      !list_query_args(call[1], call[2], call[3], call[4], call[5], query) ||
      !include_deleted_arg(call[6], options.include_deleted)) {
    return nullptr;
  }
  return express_sync_call(
      call, ThroughTheLoop{},
      [&](ZantoriaExpress& ex) { return ex.list(std::move(model), std::move(query), std::move(options)); },
      records_to_list, raise_as("list"));
}

constexpr frame::Signature kSyncCountSig = QV_SIG("count", kCountParams);

PyObject* sync_count(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  Call<3> call;
  std::string model;
  Filters filters;
  bool include_deleted = false;
  if (!call.begin(kSyncCountSig, self, args, nargs, kwnames) || !model_name_arg(call[0], model) ||
      !optional_filters_arg(call[1], filters) || !include_deleted_arg(call[2], include_deleted)) {
    return nullptr;
  }
  return express_sync_call(
      call, ThroughTheLoop{},
      [&](ZantoriaExpress& ex) {
        return ex.count(std::move(model), std::move(filters), ReadOptions{std::nullopt, include_deleted});
      },
      count_to_py, raise_as("count"));
}

constexpr frame::Signature kSyncBulkCreateSig = QV_SIG("bulk_create", kModelItems);

PyObject* sync_bulk_create(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  Call<2> call;
  std::string model;
  std::vector<Record> items;
  if (!call.begin(kSyncBulkCreateSig, self, args, nargs, kwnames) || !model_name_arg(call[0], model) ||
      !frame::arg_list(call[1], "items") || !items_to_records(call[1], "bulk_create items must be dicts", items)) {
    return nullptr;
  }
  // The stored rows come straight to dicts, with no engine map between.
  auto rows = std::make_shared<DictRows>();
  return express_sync_call(
      call, ThroughTheLoop{},
      [&](ZantoriaExpress& ex) { return ex.bulk_create(std::move(model), std::move(items), {}, rows); },
      [&rows](const std::vector<Record>&) { return rows->to_list(); }, raise_as("bulk_create"));
}

constexpr frame::Signature kSyncCountBySig = QV_SIG("count_by", kCountByParams);

PyObject* sync_count_by(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return grouped(kSyncCountBySig, "count_by", AggregateQuery::Kind::CountBy, 1, self, args, nargs, kwnames,
                 [](ZantoriaExpress& ex, std::string m, AggregateQuery q, Filters f) {
                   return ex.aggregate(std::move(m), std::move(q), std::move(f));
                 });
}

constexpr frame::Signature kSyncSumBySig = QV_SIG("sum_by", kSumByParams);

PyObject* sync_sum_by(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return grouped(kSyncSumBySig, "sum_by", AggregateQuery::Kind::SumBy, 2, self, args, nargs, kwnames,
                 [](ZantoriaExpress& ex, std::string m, AggregateQuery q, Filters f) {
                   return ex.aggregate(std::move(m), std::move(q), std::move(f));
                 });
}

constexpr frame::Signature kSyncAggregateSig = QV_SIG("aggregate", kAggregateParams);

PyObject* sync_aggregate(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return grouped(kSyncAggregateSig, "aggregate", AggregateQuery::Kind::Aggregate, 2, self, args, nargs, kwnames,
                 [](ZantoriaExpress& ex, std::string m, AggregateQuery q, Filters f) {
                   return ex.aggregate(std::move(m), std::move(q), std::move(f));
                 });
}

constexpr frame::Signature kSyncExecuteRawBlockingSig = QV_SIG("execute_raw_blocking", kRawParams);

// The values are bound to the statement's placeholders, never spliced into
// its text.
PyObject* sync_execute_raw_blocking(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  Call<2> call;
  if (!call.begin(kSyncExecuteRawBlockingSig, self, args, nargs, kwnames)) return nullptr;
  std::string sql;
  std::vector<core::Value> params;
  if (!raw_sql_args(call[0], call[1], sql, params)) return nullptr;
  return sync_call(
      call,
      [&](ZantoriaExpress& ex) -> Result<std::vector<Record>, Failure> {
        auto ran = ::quorvel::zantoria::execute_raw_blocking(*ex.handle(), sql, params);
        if (!ran) return Err(Failure{ran.error().message, true});
        if (!*ran) return Err(Failure{"SQL execution failed (blocking): " + ran->error().to_string()});
        return std::move(**ran);
      },
      records_to_list, raise_failure);
}

#undef QV_SIG

// ---------------------------------------------------------------------------
// Docstrings

#define QV_MODEL_ARG "    model_name: the registered model's name.\n"
#define QV_ID_ARG "    id: the primary key value.\n"
#define QV_FILTERS_ARG "    filters: None, or a sequence of FilterCondition joined by AND (an empty one filters nothing).\n"
#define QV_GROUPED_NOTE "Each result dict has its keys in ascending byte order.\n\n"

const char kSyncRegisterModelDoc[] =
    "Register a model definition.\n\n"
    "When ``auto_migrate`` is enabled, the table is created automatically.";
const char kSyncCreateDoc[] =
    "Insert a record and return the created row as a dict.\n\n"
    "Args:\n" QV_MODEL_ARG
    "    data: a dict of column values.\n\n"
    "Returns:\n    dict: The created record with auto-generated id and timestamps.";
const char kSyncReadDoc[] =
    "Read a single record by primary key.\n\n"
    "Args:\n" QV_MODEL_ARG QV_ID_ARG
    "    include_deleted: bool; when True a soft-deleted (tombstoned) row is returned instead of None.\n\n"
    "Returns:\n    Optional[dict]: The record, or None if not found.";
const char kSyncUpdateDoc[] =
    "Update a record by primary key.\n\n"
    "Args:\n" QV_MODEL_ARG QV_ID_ARG
    "    data: a dict of the columns to change.\n\n"
    "Returns:\n    dict: The updated record.";
const char kSyncDeleteDoc[] =
    "Delete a record by primary key.\n\n"
    "For soft-delete models, sets the deleted_at timestamp.\n"
    "For hard-delete models, removes the record.\n\n"
    "Args:\n" QV_MODEL_ARG QV_ID_ARG
    "\n"
    "Returns:\n    bool: True if a record was deleted/soft-deleted.";
const char kSyncRestoreDoc[] =
    "Restore (un-delete) a soft-deleted record by primary key\n\n"
    "The soft-delete column is cleared, so the row is visible to default reads again; restoring a\n"
    "live or non-existent row is a no-op returning False.\n\n"
    "Args:\n" QV_MODEL_ARG QV_ID_ARG
    "\n"
    "Returns:\n    bool: True if a tombstoned record was restored.";
const char kSyncUpsertDoc[] =
    "Insert or update a record based on primary key conflict.\n\n"
    "Args:\n" QV_MODEL_ARG
    "    data: a dict of column values; include the primary key to update.\n\n"
    "Returns:\n    dict: The upserted record.";
const char kSyncListDoc[] =
    "List records with optional filters, pagination, and sorting.\n\n"
    "Args:\n" QV_MODEL_ARG QV_FILTERS_ARG
    "    order_by: None or a column to sort by.\n"
    "    order_dir: \"asc\" (the default) or \"desc\".\n"
    "    limit: None (no limit) or an int.\n"
    "    offset: None (0) or an int.\n"
    "    include_deleted: bool; include soft-deleted rows.\n\n"
    "Returns:\n    list[dict]: All matching records.";
const char kSyncCountDoc[] =
    "Count records with optional filters.\n\n"
    "Args:\n" QV_MODEL_ARG QV_FILTERS_ARG
    "    include_deleted: bool; count soft-deleted rows too.\n\n"
    "Returns:\n    int: The count of matching records.";
const char kSyncBulkCreateDoc[] =
    "Insert multiple records in a single batch.\n\n"
    "Args:\n" QV_MODEL_ARG
    "    items: a list of dicts, one per record.\n\n"
    "Returns:\n    list[dict]: All inserted records.";
const char kSyncCountByDoc[] = "Count records grouped by a column.\n\n" QV_GROUPED_NOTE "Args:\n" QV_MODEL_ARG
                               "    group_by: the column to group by.\n" QV_FILTERS_ARG
                               "\n"
                               "Returns:\n    list[dict]: One dict per group with the group column and \"count\".";
const char kSyncSumByDoc[] =
    "Sum a numeric column grouped by another column.\n\n" QV_GROUPED_NOTE "Args:\n" QV_MODEL_ARG
    "    field: the numeric column to sum.\n    group_by: the column to group by.\n" QV_FILTERS_ARG
    "\n"
    "Returns:\n    list[dict]: One dict per group with the group column and \"sum\".";
const char kSyncAggregateDoc[] =
    "Execute a generic aggregate query.\n\n" QV_GROUPED_NOTE "Args:\n" QV_MODEL_ARG
    "    specs: a non-empty sequence of AggregateSpec.\n"
    "    group_by: a list of column names.\n" QV_FILTERS_ARG
    "\n"
    "Returns:\n    list[dict]: One dict per group with the group columns and the aggregated values.";
const char kSyncExecuteRawBlockingDoc[] =
    "Execute raw SQL through the inner Zantoria's sync blocking bridge.\n\n"
    "Mirrors Zantoria.execute_raw_blocking, so that callers holding a ZantoriaExpressSync can run set-up\n"
    "DDL or read rows without a separate Zantoria handle. params: None or a list of values bound to the\n"
    "statement's placeholders; returns a list of dicts, one per returned row.";

#undef QV_MODEL_ARG
#undef QV_ID_ARG
#undef QV_FILTERS_ARG
#undef QV_GROUPED_NOTE

}  // namespace quorvel::python
