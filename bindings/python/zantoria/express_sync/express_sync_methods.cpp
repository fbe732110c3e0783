// The data methods of ZantoriaExpressSync on its one call frame: rows of
// the express parameters over the express operations, and register_model
// and execute_raw_blocking.
#include "zantoria/express_sync/express_sync_methods.hpp"

#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "convert/row_dicts.hpp"
#include "zantoria/area_support.hpp"
#include "zantoria/connection/raw_blocking.hpp"
#include "zantoria/express/express_bulk.hpp"
#include "zantoria/express/express_operations.hpp"
#include "zantoria/express/express_params.hpp"
#include "zantoria/express/express_raw.hpp"
#include "zantoria/express_sync/express_sync_class.hpp"

namespace quorvel::python {
namespace {

using ::quorvel::zantoria::ZantoriaError;
using ::quorvel::zantoria::ZantoriaExpress;
using ::quorvel::zantoria::express_sync::statements_run_here;
using Record = ZantoriaExpress::Record;

// N is the number of argument slots a method reserves: kMaxArgs for the data methods, 1 for
// register_model, 2 for execute_raw_blocking.
template <std::size_t N>
using Call = frame::MethodCall<PyZantoriaExpressSync, N>;

// The converter for an operation with a void Result: express_sync_call then calls it with no
// arguments, on success only, and the Python caller gets None.
PyObject* nothing() { return frame::none(); }

// The forms run to their end on the calling thread (statements_run_here),
// nullopt when they do not apply now, the arguments then left alone:
// create and update only for an object without an event sink.
std::optional<Result<Record, ZantoriaError>> create_here(ZantoriaExpress& ex, CallArgs& a) {
  // Both conditions are checked before a.data is moved. Were the move to come first, a nullopt
  // would hand ops::create an emptied dict of values, since the fallback works on the same
  // CallArgs.
  if (ex.event_sink() || !statements_run_here(ex)) return std::nullopt;
  return ex.create_here(a.model, std::move(a.data), a.write);
}
std::optional<Result<std::optional<Record>, ZantoriaError>> read_here(ZantoriaExpress& ex, CallArgs& a) {
  // An event sink does not matter here as it does for create and update, so the thread and store
  // condition alone decides. Nothing is moved out of the arguments.
  if (!statements_run_here(ex)) return std::nullopt;
  return ex.read_here(a.model, a.id, a.read_options());
}
std::optional<Result<Record, ZantoriaError>> update_here(ZantoriaExpress& ex, CallArgs& a) {
  // Same order as in create_here: a.data may be moved only once this form is certain to run,
  // because ops::update otherwise still needs it.
  if (ex.event_sink() || !statements_run_here(ex)) return std::nullopt;
  return one_patch_refusal_text(ex.update_here(a.model, a.id, std::move(a.data), a.write));
}

// A data method: the row's arguments, then the operation under `inner`,
// tried first in the form `Here` (nullptr: none).
template <const ExpressRow& Row, auto Here, auto Run, auto Convert>
PyObject* sync_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // `call` owns the parsed Python arguments and the borrowed object, `a` their converted C++ form.
  // Both live in this frame, and the lambdas below refer to them instead of copying.
  Call<kMaxArgs> call;
  CallArgs a;
  // All conversion from Python happens here, while the interpreter lock is held; the operation
  // later runs without it. On false the exception is already set and `inner` has not been touched.
  if (!begin_call(call, Row, self, args, nargs, kwnames, a)) return nullptr;
  // Called only when no `Here` form answered. It returns the awaitable that the call frame drives
  // to its Result.
  auto make = [&](ZantoriaExpress& ex) { return Run(ex, a); };
  // A row with no direct form passes nullptr, so Here has type std::nullptr_t and the choice is
  // made at compile time. The other branch is then discarded and Here(ex, a) is never
  // instantiated, which it could not be for a nullptr. ThroughTheLoop likewise removes the first
  // attempt inside run_express_sync.
  if constexpr (std::is_null_pointer_v<decltype(Here)>) {
    return express_sync_call(call, ThroughTheLoop{}, make, Convert, raise_as(Row.op));
  } else {
    // Both forms get the same `a`. For example, create on an object with an event sink gets
    // nullopt from create_here, and then `make` runs ops::create on the untouched arguments.
    return express_sync_call(
        call, [&](ZantoriaExpress& ex) { return Here(ex, a); }, make, Convert, raise_as(Row.op));
  }
}

// bulk_create: the stored rows come straight to dicts, with no engine map
// between.
template <const ExpressRow& Row>
PyObject* sync_bulk_create(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // The same opening as sync_method; this method is separate because its converter needs `rows`
  // and the original Python arguments, which a converter given as a template argument cannot
  // capture.
  Call<kMaxArgs> call;
  CallArgs a;
  if (!begin_call(call, Row, self, args, nargs, kwnames, a)) return nullptr;
  auto rows = std::make_shared<DictRows>();
  rows->hold(a.item_objects);
  // The record vector in the Result is ignored, since the dicts come from `rows`. The converter
  // runs only after a success and with the interpreter lock taken back, as building Python objects
  // requires. Index 1 is the caller's `items` argument, which follows `model` in kBulkCreate, so
  // the two must change together.
  return express_sync_call(
      call, ThroughTheLoop{}, [&](ZantoriaExpress& ex) { return express_ops::bulk_create_into(ex, a, rows); },
      [&rows, &call](const std::vector<Record>&) { return rows->to_list(call.args()[1]); }, raise_as(Row.op));
}

// Makes one distinct C function per row, so the row, forms and converter are fixed at compile time
// and nothing is looked up during a call. Row is a reference template argument, which is why the
// rows below are objects with static storage and not temporaries.
template <const ExpressRow& Row, auto Here, auto Run, auto Convert>
PyMethodDef sync_entry(const char* doc) {
  return frame::method<&sync_method<Row, Here, Run, Convert>>(Row.name, Row.sig, doc);
}

using A = Arg;

// In these rows the order of the Arg values is the order of the Python parameters. The first
// string names the method in its signature; the second is the bare name. A new row also needs an
// entry in sync_data_methods.
constexpr ExpressRow kCreate = express_row<A::model, A::data>("ZantoriaExpressSync.create()", "create");
constexpr ExpressRow kRead = express_row<A::model, A::id, A::include_deleted>("ZantoriaExpressSync.read()", "read");
constexpr ExpressRow kUpdate = express_row<A::model, A::id, A::data>("ZantoriaExpressSync.update()", "update");
constexpr ExpressRow kDelete = express_row<A::model, A::id>("ZantoriaExpressSync.delete()", "delete");
constexpr ExpressRow kRestore = express_row<A::model, A::id>("ZantoriaExpressSync.restore()", "restore");
constexpr ExpressRow kUpsert = express_row<A::model, A::data>("ZantoriaExpressSync.upsert()", "upsert");
constexpr ExpressRow kList =
    express_row<A::model, A::filters, A::order_by, A::order_dir, A::limit, A::offset, A::include_deleted>(
        "ZantoriaExpressSync.list()", "list");
constexpr ExpressRow kCount =
    express_row<A::model, A::filters, A::include_deleted>("ZantoriaExpressSync.count()", "count");
// sync_bulk_create reads `items` back by its position here, index 1.
constexpr ExpressRow kBulkCreate = express_row<A::model, A::items>("ZantoriaExpressSync.bulk_create()", "bulk_create");
// This row and the next two run the same operation, ops::aggregate; they differ only in which
// arguments the caller may give.
constexpr ExpressRow kCountBy =
    express_row<A::model, A::group_by, A::filters>("ZantoriaExpressSync.count_by()", "count_by");
// sum_field is the argument the docstring calls `field`, and it comes before the grouping column.
constexpr ExpressRow kSumBy =
    express_row<A::model, A::sum_field, A::group_by, A::filters>("ZantoriaExpressSync.sum_by()", "sum_by");
// Takes group_columns, a list of columns, where count_by and sum_by take the single column
// group_by; the docstring calls both `group_by`.
constexpr ExpressRow kAggregate =
    express_row<A::model, A::specs, A::group_columns, A::filters>("ZantoriaExpressSync.aggregate()", "aggregate");

constexpr frame::Param kModel[] = {{"model"}};
// The false marks `params` as optional, so a statement without placeholders can be called with
// `sql` alone.
constexpr frame::Param kRawParams[] = {{"sql"}, {"params", false}};

// NAME must be a string literal, as it is joined to its neighbours: "register_model" gives
// "ZantoriaExpressSync.register_model()". PARAMS must be a true array, so that std::size keeps the
// count in step with the list.
#define QV_SIG(NAME, PARAMS) \
  frame::Signature { "ZantoriaExpressSync." NAME "()", PARAMS, std::size(PARAMS) }

// What register_model and execute_raw_blocking fail with: the whole text,
// and whether it is an internal fault (the panic exception) rather than a
// RuntimeError.
struct Failure {
  // Raised as it stands: unlike raise_as, raise_failure adds no method name, so the prefix has to
  // be put in where the Failure is made.
  std::string text;
  // Defaults to false, so a Failure built from a text alone becomes a RuntimeError.
  bool internal = false;
};

// create_tables with registration's text for its failure.
boost::asio::awaitable<Result<void, Failure>> tables_for_registration(ZantoriaExpress& ex) {
  // By now add_model has succeeded. A failure here only reports its text; the registration is left
  // as it is. create_tables is not told which model was just added.
  auto made = co_await ex.create_tables();
  if (!made) co_return Err(Failure{"auto-migrate create table failed: " + made.error().to_string()});
  co_return Result<void, Failure>{};
}

// Runs with the interpreter lock taken and `inner` still held, so it must do no more than set the
// exception.
void raise_failure(const Failure& f) {
  if (f.internal) {
    frame::detail::raise_panic(f.text.c_str());
  } else {
    frame::raise(PyExc_RuntimeError, f.text);
  }
}

}  // namespace

// Outside the unnamed namespace because the class's method table uses it. A constexpr object would
// have internal linkage by itself; the extern declaration in the header gives it external linkage.
constexpr frame::Signature kSyncRegisterModelSig = QV_SIG("register_model", kModel);

// Borrows and copies the definition, so that changing it afterwards leaves
// the registered model alone; the registration and the tables it needs are
// one operation under `inner`.
PyObject* sync_register_model(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  Call<1> call;
  if (!call.begin(kSyncRegisterModelSig, self, args, nargs, kwnames)) return nullptr;
  // The copy is made while the interpreter lock is held, since it reads a Python object that other
  // threads could change once the lock is released.
  std::optional<::quorvel::zantoria::ModelDefinition> model = zantoria_area::arg_model_copy(call[0]);
  if (!model) return nullptr;
  // The registration answers here; the tables, when auto-migrating, are
  // made on the calling thread's loop as every statement is.
  auto registered = [&](ZantoriaExpress& ex) -> std::optional<Result<void, Failure>> {
    // The model is moved out even when this form later gives nullopt. That is allowed here because
    // the second step, tables_for_registration, uses no argument of the call.
    if (auto added = ex.add_model(std::move(*model)); !added) {
      return Result<void, Failure>(Err(Failure{"model registration failed: " + added.error().to_string()}));
    }
    // Without auto_migrate the empty success ends the call and Python gets None. With it, nullopt
    // sends the call on to the table step, under the same hold of `inner`, so no other operation
    // comes between registration and tables.
    if (!ex.handle()->config().auto_migrate) return Result<void, Failure>{};
    return std::nullopt;
  };
  // The lambda is not a coroutine itself; it only calls one. The coroutine's frame therefore holds
  // the express reference as a parameter and depends on nothing captured by a lambda.
  return express_sync_call(call, registered, [](ZantoriaExpress& ex) { return tables_for_registration(ex); },
                           nothing, raise_failure);
}

constexpr frame::Signature kSyncExecuteRawBlockingSig = QV_SIG("execute_raw_blocking", kRawParams);

// The values are bound to the statement's placeholders, never spliced into
// its text.
PyObject* sync_execute_raw_blocking(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  Call<2> call;
  if (!call.begin(kSyncExecuteRawBlockingSig, self, args, nargs, kwnames)) return nullptr;
  std::string sql;
  std::vector<core::Value> params;
  // Text and values become C++ objects before the interpreter lock is released. The lambda below
  // can refer to them because sync_call runs it on this thread, to its end, before returning.
  if (!raw_sql_args(call[0], call[1], sql, params)) return nullptr;
  return sync_call(
      call,
      [&](ZantoriaExpress& ex) -> Result<std::vector<Record>, Failure> {
        // Two Results are nested: the outer one fails when the blocking bridge itself fails, the
        // inner one when the database refuses the statement. They are tested in that order, since
        // the inner exists only if the outer succeeded.
        auto ran = ::quorvel::zantoria::execute_raw_blocking(*ex.handle(), sql, params);
        // Marked internal, so it is raised as the panic exception with its message unchanged, not
        // as a RuntimeError.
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
// These fragments are joined to the neighbouring literals by the compiler. Each ends with its own
// newline, so the next argument line can follow directly.
#define QV_ID_ARG "    id: the primary key value.\n"
#define QV_FILTERS_ARG "    filters: None, or a sequence of FilterCondition joined by AND (an empty one filters nothing).\n"
// For example, count_by on a column `status` gives dicts with "count" before "status", because c
// sorts before s.
#define QV_GROUPED_NOTE "Each result dict has its keys in ascending byte order.\n\n"

// Declared extern in the header, unlike the constexpr docstrings below, which are used only by
// sync_data_methods in this file.
const char kSyncRegisterModelDoc[] =
    "Register a model definition.\n\n"
    "When ``auto_migrate`` is enabled, the table is created automatically.";
constexpr char kSyncCreateDoc[] =
    "Insert a record and return the created row as a dict.\n\n"
    "Args:\n" QV_MODEL_ARG
    "    data: a dict of column values.\n\n"
    "Returns:\n    dict: The created record with auto-generated id and timestamps.";
constexpr char kSyncReadDoc[] =
    "Read a single record by primary key.\n\n"
    "Args:\n" QV_MODEL_ARG QV_ID_ARG
    "    include_deleted: bool; when True a soft-deleted (tombstoned) row is returned instead of None.\n\n"
    "Returns:\n    Optional[dict]: The record, or None if not found.";
constexpr char kSyncUpdateDoc[] =
    "Update a record by primary key.\n\n"
    "Args:\n" QV_MODEL_ARG QV_ID_ARG
    "    data: a dict of the columns to change.\n\n"
    "Returns:\n    dict: The updated record.";
constexpr char kSyncDeleteDoc[] =
    "Delete a record by primary key.\n\n"
    "For soft-delete models, sets the deleted_at timestamp.\n"
    "For hard-delete models, removes the record.\n\n"
    "Args:\n" QV_MODEL_ARG QV_ID_ARG
    "\n"
    "Returns:\n    bool: True if a record was deleted/soft-deleted.";
constexpr char kSyncRestoreDoc[] =
    "Restore (un-delete) a soft-deleted record by primary key\n\n"
    "The soft-delete column is cleared, so the row is visible to default reads again; restoring a\n"
    "live or non-existent row is a no-op returning False.\n\n"
    "Args:\n" QV_MODEL_ARG QV_ID_ARG
    "\n"
    "Returns:\n    bool: True if a tombstoned record was restored.";
constexpr char kSyncUpsertDoc[] =
    "Insert or update a record based on primary key conflict.\n\n"
    "Args:\n" QV_MODEL_ARG
    "    data: a dict of column values; include the primary key to update.\n\n"
    "Returns:\n    dict: The upserted record.";
constexpr char kSyncListDoc[] =
    "List records with optional filters, pagination, and sorting.\n\n"
    "Args:\n" QV_MODEL_ARG QV_FILTERS_ARG
    "    order_by: None or a column to sort by.\n"
    "    order_dir: \"asc\" (the default) or \"desc\".\n"
    "    limit: None (no limit) or an int.\n"
    "    offset: None (0) or an int.\n"
    "    include_deleted: bool; include soft-deleted rows.\n\n"
    "Returns:\n    list[dict]: All matching records.";
constexpr char kSyncCountDoc[] =
    "Count records with optional filters.\n\n"
    "Args:\n" QV_MODEL_ARG QV_FILTERS_ARG
    "    include_deleted: bool; count soft-deleted rows too.\n\n"
    "Returns:\n    int: The count of matching records.";
constexpr char kSyncBulkCreateDoc[] =
    "Insert multiple records in a single batch.\n\n"
    "Args:\n" QV_MODEL_ARG
    "    items: a list of dicts, one per record.\n\n"
    "Returns:\n    list[dict]: All inserted records.";
constexpr char kSyncCountByDoc[] = "Count records grouped by a column.\n\n" QV_GROUPED_NOTE "Args:\n" QV_MODEL_ARG
                                   "    group_by: the column to group by.\n" QV_FILTERS_ARG
                                   "\n"
                                   "Returns:\n    list[dict]: One dict per group with the group column and \"count\".";
constexpr char kSyncSumByDoc[] =
    "Sum a numeric column grouped by another column.\n\n" QV_GROUPED_NOTE "Args:\n" QV_MODEL_ARG
    "    field: the numeric column to sum.\n    group_by: the column to group by.\n" QV_FILTERS_ARG
    "\n"
    "Returns:\n    list[dict]: One dict per group with the group column and \"sum\".";
constexpr char kSyncAggregateDoc[] =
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

// The span carries the length, so the array has no end marker; the method table that takes these
// entries in must supply its own.
std::span<const PyMethodDef> sync_data_methods() {
  namespace ops = express_ops;
  // Static because the span returned does not own the entries. In each entry the converter must
  // accept what the operation yields: read gives an optional record and so uses row_or_none, while
  // create and update give a record and use record_to_dict. A nullptr in second place means the
  // method has no direct form.
  static const PyMethodDef methods[] = {
      sync_entry<kCreate, &create_here, &ops::create, &record_to_dict>(kSyncCreateDoc),
      sync_entry<kRead, &read_here, &ops::read, &row_or_none>(kSyncReadDoc),
      sync_entry<kUpdate, &update_here, &ops::update, &record_to_dict>(kSyncUpdateDoc),
      sync_entry<kDelete, nullptr, &ops::delete_, &changed_flag>(kSyncDeleteDoc),
      sync_entry<kRestore, nullptr, &ops::restore, &changed_flag>(kSyncRestoreDoc),
      sync_entry<kUpsert, nullptr, &ops::upsert, &record_to_dict>(kSyncUpsertDoc),
      sync_entry<kList, nullptr, &ops::list, &records_to_list>(kSyncListDoc),
      sync_entry<kCount, nullptr, &ops::count, &count_to_py>(kSyncCountDoc),
      frame::method<&sync_bulk_create<kBulkCreate>>(kBulkCreate.name, kBulkCreate.sig, kSyncBulkCreateDoc),
      sync_entry<kCountBy, nullptr, &ops::aggregate, &records_to_list>(kSyncCountByDoc),
      sync_entry<kSumBy, nullptr, &ops::aggregate, &records_to_list>(kSyncSumByDoc),
      sync_entry<kAggregate, nullptr, &ops::aggregate, &records_to_list>(kSyncAggregateDoc),
  };
  return methods;
}

}  // namespace quorvel::python
