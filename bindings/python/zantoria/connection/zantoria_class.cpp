// Zantoria: construction (the connection, on the database runtime), repr, the
// read-only properties, and the methods that act on the database as a whole.
#include "zantoria/connection/zantoria_class.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/redact/url_mask.hpp"
#include "frame/class_helpers.hpp"
#include "zantoria/express/express.hpp"
#include "zantoria/inspector/health.hpp"
#include "zantoria/express/express_call.hpp"
#include "zantoria/model/model_definition_class.hpp"
#include "zantoria/monitor/pool_monitor_classes.hpp"
#include "zantoria/transaction/transaction_class.hpp"
#include "zantoria/connection/zantoria_raw.hpp"
#include "zantoria/connection/zantoria_streams.hpp"
#include "zantoria/connection/zantoria_config_class.hpp"
#include "zantoria/connection/zantoria_setup.hpp"

namespace quorvel::python {
namespace {

using ::quorvel::zantoria::Zantoria;
using ::quorvel::zantoria::ZantoriaConfig;
using ::quorvel::zantoria::ZantoriaError;
using ::quorvel::zantoria::ZantoriaExpress;

constexpr frame::Param kNewParams[] = {
    {"database_url"}, {"config", false}, {"auto_migrate", false, "False"}, {"test_mode", false, "False"}};
constexpr frame::Signature kNewSig{"Zantoria.__new__()", kNewParams, 4};

// The configuration the constructor connects with: the given one as it
// is, or the defaults for the URL and flags; either way under the shared
// in-memory rule.
ZantoriaConfig effective_config(std::optional<ZantoriaConfig> given, std::string_view url, bool auto_migrate,
                                bool test_mode) {
  if (!given) {
    ZantoriaConfig c = ZantoriaExpress::config_for(std::string(url), auto_migrate);
    c.test_mode = test_mode;
    return c;
  }
  ::quorvel::zantoria::pin_shared_memory_database(*given);
  return std::move(*given);
}

PyObject* zantoria_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<4> a;
  if (!a.parse(kNewSig, args, nargs, kwnames)) return nullptr;
  std::string_view url;
  bool auto_migrate = false;
  bool test_mode = false;
  if (!frame::arg_str(a[0], a.name(0), url)) return nullptr;
  std::optional<ZantoriaConfig> given;
  if (!arg_optional_config(a[1], a.name(1), given)) return nullptr;
  if (a[2] != nullptr && !frame::arg_bool(a[2], a.name(2), auto_migrate)) return nullptr;
  if (a[3] != nullptr && !frame::arg_bool(a[3], a.name(3), test_mode)) return nullptr;
  ZantoriaConfig config = effective_config(std::move(given), url, auto_migrate, test_mode);
  auto made = connect_on_database_runtime(Zantoria::connect(std::move(config)), [](const ZantoriaError& error) {
    return "Zantoria connection failed: " + error.to_string();
  });
  if (!made) return nullptr;
  return PyZantoria::create_in(type, ZantoriaState{std::move(made->runtime), std::move(made->value)});
}

PyObject* zantoria_repr(PyObject* self) {
  return frame::read_shared<PyZantoria>(self, [](const ZantoriaState& s) {
    return frame::str("Zantoria(url=\"[REDACTED]\", models=" + std::to_string(s.core->models().size()) + ")");
  });
}

PyObject* registered_models(PyObject* self) {
  return frame::read_shared<PyZantoria>(self, [](const ZantoriaState& s) {
    return frame::list_of(s.core->models(), [](const auto& model) { return frame::str(model->name); });
  });
}

PyObject* models(PyObject* self) {
  return frame::read_shared<PyZantoria>(self, [](const ZantoriaState& s) {
    return frame::list_of(s.core->models(),
                          [](const auto& model) { return zantoria_area::PyModelDefinition::create(*model); });
  });
}

PyObject* config(PyObject* self) {
  return frame::read_shared<PyZantoria>(self, [](const ZantoriaState& s) { return config_to_py(s.core->config()); });
}

PyObject* express(PyObject* self) {
  return frame::read_shared<PyZantoria>(self, [](const ZantoriaState& s) {
    return PyZantoriaExpress::create(ExpressState{s.runtime, ZantoriaExpress::wrap_registered(s.core), s.open});
  });
}

constexpr frame::Signature kCloseSig{"Zantoria.close()", {}, 0};

PyObject* zantoria_close(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyZantoria> call;
  if (!call.begin(kCloseSig, self, args, nargs, kwnames)) return nullptr;
  std::shared_ptr<OpenTransactions> open = call.value().open;
  return zantoria_call(
      call, "close", [open](Zantoria& db) { return close_ending_transactions(db, open); },
      [] { return frame::none(); });
}

constexpr frame::Signature kIsConnectedSig{"Zantoria.is_connected()", {}, 0};

PyObject* zantoria_is_connected(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyZantoria> call;
  if (!call.begin(kIsConnectedSig, self, args, nargs, kwnames)) return nullptr;
  return frame::boolean(!call.value().core->pool()->closed());
}

constexpr frame::Signature kPoolStatusSig{"Zantoria.pool_status()", {}, 0};

PyObject* zantoria_pool_status(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyZantoria> call;
  if (!call.begin(kPoolStatusSig, self, args, nargs, kwnames)) return nullptr;
  const auto& pool = call.value().core->pool();
  frame::Ref dict = frame::Ref::steal(PyDict_New());
  if (!dict) return nullptr;
  frame::Ref size = frame::Ref::steal(PyLong_FromUnsignedLong(pool->open_connections()));
  if (!size || PyDict_SetItemString(dict.get(), "pool_size", size.get()) < 0) return nullptr;
  frame::Ref idle = frame::Ref::steal(PyLong_FromUnsignedLongLong(pool->idle_connections()));
  if (!idle || PyDict_SetItemString(dict.get(), "idle", idle.get()) < 0) return nullptr;
  return dict.release();
}

constexpr frame::Signature kUrlRedactedSig{"Zantoria.database_url_redacted()", {}, 0};

PyObject* zantoria_database_url_redacted(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                         PyObject* kwnames) {
  frame::MethodCall<PyZantoria> call;
  if (!call.begin(kUrlRedactedSig, self, args, nargs, kwnames)) return nullptr;
  return frame::str(common::redact::mask_db_urls(call.value().core->config().database_url));
}

constexpr frame::Signature kHealthSig{"Zantoria.health_check()", {}, 0};

PyObject* zantoria_health_check(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyZantoria> call;
  if (!call.begin(kHealthSig, self, args, nargs, kwnames)) return nullptr;
  // What went wrong is no concern of a health check: up or not.
  auto healthy = run_zantoria(call.value(), [](Zantoria& db) {
    return ::quorvel::zantoria::connection_answers(db.shared_from_this());
  });
  if (!healthy) return nullptr;
  return frame::boolean(*healthy);
}

constexpr frame::Signature kCreateTablesSig{"Zantoria.create_tables()", {}, 0};

PyObject* zantoria_create_tables(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyZantoria> call;
  if (!call.begin(kCreateTablesSig, self, args, nargs, kwnames)) return nullptr;
  ZantoriaState& state = call.value();
  for (const auto& model : state.core->models()) {
    auto statements = Zantoria::build_create_table_sql(*model);
    if (!statements) return zantoria_err_to_py("create table", statements.error());
    if (!run_table_statements(state, "create table", std::move(*statements))) return nullptr;
  }
  return frame::none();
}

PyMethodDef kMethods[] = {
    frame::method<&zantoria_register_model>("register_model", kZantoriaRegisterModelSig, kZantoriaRegisterModelDoc),
    frame::method<&zantoria_register_nodes>("register_nodes", kZantoriaRegisterNodesSig, kZantoriaRegisterNodesDoc),
    frame::method<&zantoria_resolve_pool_size>("resolve_pool_size", kZantoriaResolvePoolSizeSig,
                                               kZantoriaResolvePoolSizeDoc),
    frame::method<&zantoria_create_tables>("create_tables", kCreateTablesSig,
                                           "Create database tables for all registered models."),
    frame::method<&zantoria_close>("close", kCloseSig,
                                   "Close the connection pool. Transactions handed out by transaction() that are "
                                   "still open are rolled back first (each after the statement running on it); their "
                                   "later calls raise \"transaction already committed or rolled back\"."),
    frame::method<&zantoria_health_check>(
        "health_check", kHealthSig,
        "Check database connectivity: True when a pool connection answers a round trip now."),
    frame::method<&zantoria_is_connected>("is_connected", kIsConnectedSig,
                                          "Returns True if the connection pool has been established."),
    frame::method<&zantoria_pool_status>("pool_status", kPoolStatusSig, "Returns connection pool status as a dict."),
    frame::method<&zantoria_area::zantoria_pool_metrics>(
        "pool_metrics", zantoria_area::kPoolMetricsSig,
        "Returns the latest pool metrics snapshot, or None if monitoring is "
        "disabled."),
    frame::method<&zantoria_database_url_redacted>("database_url_redacted", kUrlRedactedSig,
                                                   "Returns the database URL with credentials redacted."),
    frame::method<&zantoria_transaction>("transaction", kZantoriaTransactionSig, kZantoriaTransactionDoc),
    frame::method<&zantoria_transaction_with_tenant>("transaction_with_tenant", kZantoriaTransactionWithTenantSig,
                                                     kZantoriaTransactionWithTenantDoc),
    frame::method<&zantoria_execute_raw>("execute_raw", kZantoriaExecuteRawSig, kZantoriaExecuteRawDoc),
    frame::method<&zantoria_execute_raw_params_affected>(
        "execute_raw_params_affected", kZantoriaExecuteRawParamsAffectedSig, kZantoriaExecuteRawParamsAffectedDoc),
    frame::method<&zantoria_execute_lightweight>("execute_lightweight", kZantoriaExecuteLightweightSig,
                                                 kZantoriaExecuteLightweightDoc),
    frame::method<&zantoria_execute_raw_blocking>("execute_raw_blocking", kZantoriaExecuteRawBlockingSig,
                                                  kZantoriaExecuteRawBlockingDoc),
    frame::method<&zantoria_execute_lightweight_blocking>(
        "execute_lightweight_blocking", kZantoriaExecuteLightweightBlockingSig, kZantoriaExecuteLightweightBlockingDoc),
    frame::method<&zantoria_stream>("stream", kZantoriaStreamSig, kZantoriaStreamDoc),
    frame::method<&zantoria_stream_keyset>("stream_keyset", kZantoriaStreamKeysetSig, kZantoriaStreamKeysetDoc),
    frame::end_of_methods(),
};

PyGetSetDef kGetSets[] = {
    frame::getter<&config>("config", "Returns the Zantoria configuration."),
    frame::getter<&models>("models", "Returns the list of registered model definitions."),
    frame::getter<&registered_models>("registered_models",
                                      "List of model names currently registered with this Zantoria."),
    frame::getter<&registered_models>("_registered_models", "Legacy alias of registered_models."),
    frame::getter<&express>("express",
                            "A new ZantoriaExpress over this database, knowing the models registered so far."),
    frame::end_of_getsets(),
};

PyType_Slot kSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&zantoria_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&zantoria_repr>)},
    {0, nullptr},
};

}  // namespace

frame::ClassSpec ZantoriaClass::spec() {
  return {"builtins.Zantoria",
          frame::class_doc("Zantoria", kNewSig, "Database connection and model management for Zantoria."), kMethods,
          kGetSets, kSlots};
}

ZantoriaState* arg_zantoria(PyObject* o, frame::SharedBorrow& holder, const char* param) {
  auto* obj = PyZantoria::extract(o, param, holder);
  return obj == nullptr ? nullptr : &obj->value;
}

PyObject* wrap_zantoria(std::shared_ptr<Zantoria> core, GuardedRuntime runtime) {
  return PyZantoria::create(ZantoriaState{std::move(runtime), std::move(core)});
}

}  // namespace quorvel::python
