// Zantoria.register_model, register_nodes and resolve_pool_size.
#include "zantoria/connection/zantoria_setup.hpp"

#include <optional>
#include <string_view>
#include <utility>

#include "bridge/engine_classes.hpp"
#include "common/ascii.hpp"
#include "common/log.hpp"
#include "frame/method_call.hpp"
#include "zantoria/area_support.hpp"
#include "zantoria/connection/pool_size_classes.hpp"

namespace quorvel::python {
namespace {

using ::quorvel::zantoria::PoolSize;
using ::quorvel::zantoria::Zantoria;
using ::quorvel::zantoria::ZantoriaError;

constexpr frame::Param kRegisterModelParams[] = {{"model"}};

constexpr frame::Param kRegisterNodesParams[] = {{"registry"}};

// With pool_size optional, a call without arguments is valid and resolves the configured size.
constexpr frame::Param kResolveParams[] = {{"pool_size", false}};

}  // namespace

// The header's extern declarations give these constexpr objects external linkage. The final 1
// matches both the length of the parameter array and the size given to the MethodCall or
// MutatingCall in the method.
constexpr frame::Signature kZantoriaRegisterModelSig{"Zantoria.register_model()", kRegisterModelParams, 1};
constexpr frame::Signature kZantoriaRegisterNodesSig{"Zantoria.register_nodes()", kRegisterNodesParams, 1};
constexpr frame::Signature kZantoriaResolvePoolSizeSig{"Zantoria.resolve_pool_size()", kResolveParams, 1};

// Works on one statement at a time, so statements that ran before a failure are not undone here.
// With "CREATE A", "  " and "CREATE B", the blank one is passed over, and if A fails B is never
// sent.
bool run_table_statements(ZantoriaState& state, const char* op, std::vector<std::string> statements) {
  for (std::string& statement : statements) {
    std::string sql(common::trim(statement, common::kCWhiteSpace));
    if (sql.empty()) continue;
    // The closure owns its text through the moving capture, so it does not depend on the loop's
    // local string.
    auto done = run_zantoria(state, [sql = std::move(sql)](Zantoria& db) { return db.execute_statement(sql); });
    // Two layers of failure: an empty outer result means the request itself did not complete and
    // the exception is already set, while an inner error comes from the database and still has to
    // be turned into an exception below.
    if (!done) return false;
    if (!*done) {
      zantoria_err_to_py(op, done->error());
      return false;
    }
  }
  return true;
}

const char* const kZantoriaRegisterModelDoc =
    "Register a copy of a model definition. With auto_migrate, its table and indexes are created at once\n"
    "(CREATE TABLE IF NOT EXISTS, CREATE INDEX IF NOT EXISTS).";

PyObject* zantoria_register_model(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // Registration changes the core, hence MutatingCall rather than the MethodCall used by the other
  // two methods. It stays in scope to the end, so the borrow that run_table_statements asks of its
  // caller also covers the migration.
  frame::MutatingCall<PyZantoria, 1> call;
  if (!call.begin(kZantoriaRegisterModelSig, self, args, nargs, kwnames)) return nullptr;
  std::optional<::quorvel::zantoria::ModelDefinition> model = zantoria_area::arg_model_copy(call[0]);
  if (!model) return nullptr;
  ZantoriaState& state = call.value();
  // The model is added before its tables are created, because the SQL is built from the registered
  // definition. An error from the later steps does not take the registration back.
  auto added = state.core->register_model(std::move(*model));
  if (!added) {
    frame::raise(PyExc_RuntimeError, "model registration failed: " + added.error().to_string());
    return nullptr;
  }
  // Without auto_migrate the method ends here and no SQL is sent.
  if (!state.core->config().auto_migrate) return frame::none();
  // Only the statements of the model just added run.
  auto statements = Zantoria::build_create_table_sql(**added);
  // A failure to build the SQL carries the same operation name as a failure to run it, so both
  // raise with the same prefix.
  if (!statements) return zantoria_err_to_py("auto-migrate create table", statements.error());
  if (!run_table_statements(state, "auto-migrate create table", std::move(*statements))) return nullptr;
  return frame::none();
}

const char* const kZantoriaRegisterNodesDoc =
    "Register the eleven generated node types of every registered model (CreateUser ... BulkUpsertUser for a\n"
    "model named User) in a NodeRegistry not yet shared with a Runtime. A model whose node types cannot be\n"
    "registered is skipped with a logged warning.";

PyObject* zantoria_register_nodes(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyZantoria, 1> call;
  if (!call.begin(kZantoriaRegisterNodesSig, self, args, nargs, kwnames)) return nullptr;
  // The extraction sets the exception itself; the note only adds which argument was at fault. The
  // same holds for a refused borrow below.
  PyNodeRegistry::Obj* registry = extract_node_registry(call[0]);
  if (registry == nullptr) {
    frame::add_param_note("registry");
    return nullptr;
  }
  // Held until the method returns, so the sharing check and the registration that follows both
  // happen under one exclusive borrow of the registry. The check expects a use count of 1, the
  // registry object's own reference; one more holder makes it 2 and the call is refused.
  frame::ExclusiveBorrow hold;
  if (!hold.take(registry->borrow)) {
    frame::add_param_note("registry");
    return nullptr;
  }
  // A Runtime built from the registry holds its map: nodes added now would
  // change what a running Runtime reads.
  if (registry->value.use_count() != 1) {
    frame::raise(PyExc_RuntimeError, "cannot register nodes: registry is already shared with a Runtime");
    return nullptr;
  }
  // Each failed model is logged by the core; the outcomes say nothing more.
  (void)call.value().core->register_nodes(*registry->value);
  return frame::none();
}

const char* const kZantoriaResolvePoolSizeDoc =
    "The connection count a pool sizing strategy gives on this database (default: the configured one).\n\n"
    "Fixed n gives n; per_worker n gives n times the worker count (WEB_CONCURRENCY, UVICORN_WORKERS or\n"
    "WORKERS, the first that holds a positive number; 1 otherwise); Auto gives 70 % of the server's\n"
    "max_connections shared among the workers, at least 2 (SQLite counts as 5). No pool is changed.";

PyObject* zantoria_resolve_pool_size(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyZantoria, 1> call;
  if (!call.begin(kZantoriaResolvePoolSizeSig, self, args, nargs, kwnames)) return nullptr;
  ZantoriaState& state = call.value();
  // A copy, used as the default and replaced only when an argument was given.
  PoolSize size = state.core->config().pool_size;
  if (frame::given(call[0])) {
    // The shared borrow ends with this block. The size has been copied by then, so the Python
    // pool-size object is not held while the request below runs.
    frame::SharedBorrow hold;
    auto* given = PyPoolSize::extract(call[0], call.name(0), hold);
    if (given == nullptr) return nullptr;
    size = given->value;
  }
  // size is captured by value, so the closure does not refer to this function's local. The request
  // supplies the pool and dialect that the sizing works from.
  auto resolved = run_zantoria(state, [size](Zantoria& db) {
    return Zantoria::resolve_pool_size(size, db.pool(), db.dialect());
  });
  // Success becomes a Python int, and a ZantoriaError becomes a RuntimeError with this method's
  // own prefix. unsigned long has at least 32 bits, so no count is cut short.
  return outcome_to_py(
      std::move(resolved), [](std::uint32_t n) { return PyLong_FromUnsignedLong(n); },
      [](const ZantoriaError& e) {
        frame::raise(PyExc_RuntimeError, "failed to resolve pool size: " + e.to_string());
      });
}

}  // namespace quorvel::python
