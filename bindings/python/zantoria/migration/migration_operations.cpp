#include "zantoria/migration/migration_operations.hpp"

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "zantoria/area_support.hpp"
#include "zantoria/migration/migration_classes.hpp"
#include "zantoria/runtime_call.hpp"
#include "zantoria/connection/zantoria_class.hpp"

namespace quorvel::python::zantoria_area {
namespace {

namespace mig = ::quorvel::zantoria::migration;
using ::quorvel::zantoria::Zantoria;
using ::quorvel::zantoria::ZantoriaError;
using CoreManager = mig::MigrationManager;

// The framework's apply takes the migration by reference: this frame owns
// the copy for as long as the operation runs, wherever the wait ends.
boost::asio::awaitable<Result<void, ZantoriaError>> apply_owned(const CoreManager& manager, mig::Migration migration,
                                                                std::shared_ptr<Zantoria> db) {
  auto op = manager.apply(migration, std::move(db));
  auto done = co_await std::move(op);
  co_return done;
}

// `make(manager)` on the manager's runtime, the result converted or the
// error raised under `op`; the manager stays held by `call` for the wait.
template <std::size_t N, class Make, class Convert>
PyObject* manager_call(frame::MethodCall<PyMigrationManager, N>& call, const char* op, Make make, Convert convert) {
  const MigrationManagerState& state = call.value();
  return call_on_runtime(state.runtime, state.manager, op, std::move(make), std::move(convert));
}

// A method whose one argument is `zantoria`, held shared for the call:
// `make(manager, core)` run as manager_call runs it.
template <class Make, class Convert>
PyObject* database_call(const frame::Signature& sig, const char* op, PyObject* self, PyObject* const* args,
                        Py_ssize_t nargs, PyObject* kwnames, Make make, Convert convert) {
  frame::MethodCall<PyMigrationManager, 1> call;
  if (!call.begin(sig, self, args, nargs, kwnames)) return nullptr;
  frame::SharedBorrow hold;
  ZantoriaState* db = arg_zantoria(call[0], hold, "zantoria");
  if (db == nullptr) return nullptr;
  return manager_call(
      call, op, [make = std::move(make), core = db->core](const CoreManager& m) { return make(m, core); },
      std::move(convert));
}

PyObject* status_dict(const mig::MigrationStatus& s) {
  frame::Ref dict = frame::Ref::steal(PyDict_New());
  if (!dict) return nullptr;
  const std::pair<const char*, frame::Ref> entries[] = {
      {"applied_count", frame::Ref::steal(PyLong_FromUnsignedLongLong(s.applied_count))},
      {"last_applied_version", frame::Ref::steal(frame::optional_str(s.last_applied_version))},
      {"has_pending", frame::Ref::steal(frame::boolean(s.has_pending))},
      {"pending_count", frame::Ref::steal(PyLong_FromUnsignedLongLong(s.pending_count))},
  };
  for (const auto& [key, value] : entries) {
    if (!value || PyDict_SetItemString(dict.get(), key, value.get()) < 0) return nullptr;
  }
  return dict.release();
}

constexpr frame::Param kDbParams[] = {{"zantoria"}};
constexpr frame::Param kApplyParams[] = {{"migration"}, {"zantoria"}};
constexpr frame::Param kRollbackParams[] = {{"version"}, {"zantoria"}};

}  // namespace

constexpr frame::Signature kGenerateMigrationSig{"MigrationManager.generate_migration()", kDbParams, 1};
constexpr frame::Signature kApplySig{"MigrationManager.apply()", kApplyParams, 2};
constexpr frame::Signature kRollbackSig{"MigrationManager.rollback()", kRollbackParams, 2};
constexpr frame::Signature kListAppliedSig{"MigrationManager.list_applied()", kDbParams, 1};
constexpr frame::Signature kStatusSig{"MigrationManager.status()", kDbParams, 1};

PyObject* manager_generate_migration(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return database_call(
      kGenerateMigrationSig, "generate_migration", self, args, nargs, kwnames,
      [](const CoreManager& m, const std::shared_ptr<Zantoria>& core) {
        return m.generate_migration(core->models(), core);
      },
      [](mig::Migration generated) { return PyMigration::create(std::move(generated)); });
}

PyObject* manager_apply(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyMigrationManager, 2> call;
  if (!call.begin(kApplySig, self, args, nargs, kwnames)) return nullptr;
  mig::Migration migration;
  if (!arg_value<PyMigration>(call[0], call.name(0), migration)) return nullptr;
  frame::SharedBorrow hold;
  ZantoriaState* db = arg_zantoria(call[1], hold, "zantoria");
  if (db == nullptr) return nullptr;
  return manager_call(
      call, "apply migration",
      [migration = std::move(migration), core = db->core](const CoreManager& m) mutable {
        return apply_owned(m, std::move(migration), core);
      },
      [] { return frame::none(); });
}

PyObject* manager_rollback(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyMigrationManager, 2> call;
  if (!call.begin(kRollbackSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view version;
  if (!frame::arg_str(call[0], call.name(0), version)) return nullptr;
  frame::SharedBorrow hold;
  ZantoriaState* db = arg_zantoria(call[1], hold, "zantoria");
  if (db == nullptr) return nullptr;
  return manager_call(
      call, "rollback migration",
      [v = std::string(version), core = db->core](const CoreManager& m) mutable {
        return m.rollback(std::move(v), core);
      },
      [] { return frame::none(); });
}

PyObject* manager_list_applied(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return database_call(
      kListAppliedSig, "list_applied", self, args, nargs, kwnames,
      [](const CoreManager& m, const std::shared_ptr<Zantoria>& core) { return m.list_applied(core); },
      [](std::vector<mig::Migration> applied) { return frame::list_of_new<PyMigration>(std::move(applied)); });
}

PyObject* manager_status(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return database_call(
      kStatusSig, "status", self, args, nargs, kwnames,
      [](const CoreManager& m, const std::shared_ptr<Zantoria>& core) { return m.status(core->models(), core); },
      [](mig::MigrationStatus s) { return status_dict(s); });
}

const char kGenerateMigrationDoc[] =
    "Diff the registered models against the live database and return a new pending Migration.\n\n"
    "Nothing is written to the database. Raises RuntimeError when there are no schema\n"
    "differences or introspection fails.";

const char kApplyDoc[] =
    "Run all up_sql statements and record the migration in the tracking table.\n\n"
    "Raises RuntimeError if the migration has already been applied or SQL fails. On\n"
    "PostgreSQL and SQLite the statements and the tracking row are written in one\n"
    "transaction, so a failure leaves nothing applied and nothing recorded. MariaDB\n"
    "commits each DDL statement on its own: there the statements before a failing\n"
    "one stay applied and nothing is recorded. The migration passed in is not changed.";

const char kRollbackDoc[] =
    "Run the recorded down_sql of one version and remove it from tracking.\n\n"
    "Raises RuntimeError if the version is not found or SQL fails. On PostgreSQL and\n"
    "SQLite a failure undoes the down statements run so far and keeps the row; on\n"
    "MariaDB the statements before a failing one stay applied and the row stays.";

const char kListAppliedDoc[] = "Return the applied migrations as a list of Migration, ordered by version, ascending.";

const char kStatusDoc[] =
    "Return a dict with applied_count (int), last_applied_version (str or None),\n"
    "has_pending (bool) and pending_count (int).";

}  // namespace quorvel::python::zantoria_area
