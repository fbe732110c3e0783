// ZantoriaExpress: construction (the connection, on the database runtime),
// repr, register_model and close. The data methods of the class follow
// the same frame (express_call.hpp).
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/redact/url_credentials.hpp"
#include "frame/class_helpers.hpp"
#include "zantoria/express/express_call.hpp"
#include "zantoria/area_support.hpp"
#include "zantoria/express/express_bulk.hpp"
#include "zantoria/express/express_coroutines.hpp"
#include "zantoria/express/express_raw.hpp"
#include "zantoria/express/express_queries.hpp"
#include "zantoria/express/express_records.hpp"
#include "zantoria/transaction/transaction_class.hpp"

namespace quorvel::python {
namespace {

using ::quorvel::zantoria::ZantoriaError;
using ::quorvel::zantoria::ZantoriaExpress;

constexpr frame::Param kNewParams[] = {{"database_url"}, {"auto_migrate", false, "True"}};
constexpr frame::Signature kNewSig{"ZantoriaExpress.__new__()", kNewParams, 2};

PyObject* express_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  if (!a.parse(kNewSig, args, nargs, kwnames)) return nullptr;
  std::string_view url_arg;
  bool auto_migrate = true;
  if (!connect_args_from_py(a[0], a[1], url_arg, auto_migrate)) return nullptr;
  auto made = connect_express(std::string(url_arg), auto_migrate, "ZantoriaExpress");
  if (!made) return nullptr;
  return PyZantoriaExpress::create_in(type, ExpressState{std::move(made->runtime), std::move(made->value)});
}

PyObject* express_repr(PyObject* self) {
  return frame::read_shared<PyZantoriaExpress>(self, [](const ExpressState& s) {
    const std::string& url = s.express->handle()->config().database_url;
    return frame::str("ZantoriaExpress(url=" + common::redact::mask_db_url_for_display(url) + ")");
  });
}

constexpr frame::Param kRegisterParams[] = {{"model"}};
constexpr frame::Signature kRegisterSig{"ZantoriaExpress.register_model()", kRegisterParams, 1};

PyObject* express_register_model(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MutatingCall<PyZantoriaExpress, 1> call;
  if (!call.begin(kRegisterSig, self, args, nargs, kwnames)) return nullptr;
  std::optional<::quorvel::zantoria::ModelDefinition> model = zantoria_area::arg_model_copy(call[0]);
  if (!model) return nullptr;
  ExpressState& state = call.value();
  // Another holder is an operation still running (an awaitable not yet
  // finished): the registry must not change under it.
  if (state.express.use_count() != 1) {
    frame::raise(PyExc_RuntimeError, "cannot register model: async operations are still in flight");
    return nullptr;
  }
  if (auto added = state.express->add_model(std::move(*model)); !added) {
    frame::raise(PyExc_RuntimeError, "model registration failed: " + added.error().to_string());
    return nullptr;
  }
  if (!state.express->handle()->config().auto_migrate) return frame::none();
  auto made = run_express(state, [](ZantoriaExpress& ex) { return ex.create_tables(); });
  return outcome_to_py(
      std::move(made), [] { return frame::none(); },
      [](const ZantoriaError& e) {
        frame::raise(PyExc_RuntimeError, "auto-migrate create table failed: " + e.to_string());
      });
}

constexpr frame::Signature kCloseSig{"ZantoriaExpress.close()", {}, 0};

PyObject* express_close(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyZantoriaExpress> call;
  if (!call.begin(kCloseSig, self, args, nargs, kwnames)) return nullptr;
  std::shared_ptr<OpenTransactions> open = call.value().open;
  return express_call(
      call, "close", [open](ZantoriaExpress& ex) { return close_ending_transactions(ex, open); },
      [] { return frame::none(); });
}

const PyMethodDef kOwnMethods[] = {
    frame::method<&express_register_model>("register_model", kRegisterSig,
                                           "Register a model definition. With auto_migrate, the tables of every "
                                           "registered model are created\n(CREATE TABLE IF NOT EXISTS)."),
    frame::method<&express_close>("close", kCloseSig,
                                  "Close the connection pools. Transactions handed out by transaction() that are still "
                                  "open are rolled back first (each after the statement running on it); their later "
                                  "calls raise \"transaction already committed or rolled back\"."),
};
const PyMethodDef kLastMethods[] = {
    frame::method<&express_execute_raw>("execute_raw", kExpressExecuteRawSig, kExpressExecuteRawDoc),
    frame::method<&express_transaction>("transaction", kExpressTransactionSig, kExpressTransactionDoc),
};

// The methods in table order: register_model and close, the read-many,
// record and bulk rows, the coroutine methods, execute_raw, transaction.
PyMethodDef* methods() {
  static std::vector<PyMethodDef> table =
      zantoria_area::method_table({kOwnMethods, express_query_methods(), express_record_methods(),
                                   express_bulk_methods(), express_coroutine_methods(), kLastMethods});
  return table.data();
}

PyType_Slot kSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&express_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&express_repr>)},
    {0, nullptr},
};

}  // namespace

std::optional<Connected<std::shared_ptr<ZantoriaExpress>>> connect_express(std::string url, bool auto_migrate,
                                                                          const char* label) {
  return connect_on_database_runtime(ZantoriaExpress::create_new(std::move(url), auto_migrate),
                                     [label](const ZantoriaError& error) {
                                       return std::string(label) + " connection failed: " + error.to_string();
                                     });
}

frame::ClassSpec ZantoriaExpressClass::spec() {
  return {"builtins.ZantoriaExpress",
          frame::class_doc(
              "ZantoriaExpress", kNewSig,
              "Convenience wrapper over a database with direct CRUD methods, no workflow to build.\n\n    express = "
              "ZantoriaExpress(\"sqlite::memory:\")\n    user = ModelDefinition(\"User\", \"users\")\n    ...  # add "
              "fields\n    express.register_model(user)\n    row = express.create(\"User\", {\"name\": \"Alice\"})\n   "
              " express.read(\"User\", row[\"id\"])\n    express.update(\"User\", row[\"id\"], {\"name\": \"Bob\"})\n  "
              "  express.delete(\"User\", row[\"id\"])"),
          methods(), nullptr, kSlots};
}

}  // namespace quorvel::python
