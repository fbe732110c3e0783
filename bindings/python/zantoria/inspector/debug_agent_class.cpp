// DebugAgent's methods. Each reads its Zantoria's core under a shared hold
// for the call, so models registered after the agent was made are seen and
// an exclusive operation on the Zantoria refuses instead of racing.
#include "zantoria/inspector/debug_agent_class.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/result.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "zantoria/area_support.hpp"
#include "zantoria/express/express_args.hpp"
#include "zantoria/inspector/health.hpp"
#include "zantoria/connection/zantoria_class.hpp"

namespace quorvel::python {
namespace {

namespace core_db = ::quorvel::zantoria;
using zantoria_area::set_item;

PyObject* str_list(const std::vector<std::string>& items) {
  return frame::list_of(items, [](const std::string& s) { return frame::str(s); });
}

// ---------------------------------------------------------------------------
// Construction

constexpr frame::Param kNewParams[] = {{"zantoria"}};
constexpr frame::Signature kNewSig{"DebugAgent.__new__()", kNewParams, 1};

PyObject* agent_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kNewSig, args, nargs, kwnames)) return nullptr;
  frame::SharedBorrow hold;
  ZantoriaState* db = arg_zantoria(a[0], hold);
  if (db == nullptr) return nullptr;
  if (!db->runtime.handle()) throw frame::CallError("GuardedRuntime dereferenced after its Drop took the runtime");
  return PyDebugAgent::create_in(type, DebugAgentState{db->runtime, frame::SharedRef(a[0])});
}

PyObject* agent_repr(PyObject*) { return frame::str("DebugAgent()"); }

// ---------------------------------------------------------------------------
// explain_query and dry_run

constexpr frame::Param kPlanParams[] = {{"model_name"}, {"operation"}, {"data"}, {"tenant_id", false}};
constexpr frame::Signature kExplainSig{"explain_query()", kPlanParams, 4};
constexpr frame::Signature kDryRunSig{"dry_run()", kPlanParams, 4};

// The agent's Zantoria held shared until `hold` goes.
ZantoriaState* held_zantoria(const DebugAgentState& agent, frame::SharedBorrow& hold) {
  return arg_zantoria(agent.zantoria.get(), hold);
}

// explain_query and dry_run: the arguments extracted in signature order,
// the Zantoria held, then `plan(core agent, model, operation, record,
// tenant)` and its result converted by `convert`; a refusal raises
// RuntimeError "<op> failed: <error>".
template <class Plan, class Convert>
PyObject* planned(const frame::Signature& sig, const char* op, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                  PyObject* kwnames, Plan plan, Convert convert) {
  frame::MethodCall<PyDebugAgent, 4> call;
  if (!call.begin(sig, self, args, nargs, kwnames)) return nullptr;
  std::string_view model_name;
  std::string_view operation;
  core::ValueMap data;
  std::optional<std::string> tenant_id;
  if (!frame::arg_str(call[0], "model_name", model_name) || !frame::arg_str(call[1], "operation", operation) ||
      !dict_to_record(call[2], "data", data) || !zantoria_area::opt_str(call[3], "tenant_id", tenant_id)) {
    return nullptr;
  }
  frame::SharedBorrow hold;
  ZantoriaState* db = held_zantoria(call.value(), hold);
  if (db == nullptr) return nullptr;
  auto out = plan(core_db::DebugAgent(db->core), model_name, operation, data, tenant_id);
  if (!out) {
    frame::raise(PyExc_RuntimeError, std::string(op) + " failed: " + out.error().to_string());
    return nullptr;
  }
  return convert(*out);
}

PyObject* explain_query(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return planned(
      kExplainSig, "explain_query", self, args, nargs, kwnames,
      [](const core_db::DebugAgent& agent, const auto&... in) { return agent.explain(in...); },
      [](const core_db::ExplainResult& plan) -> PyObject* {
        frame::Ref d = frame::Ref::steal(PyDict_New());
        if (!d || !set_item(d.get(), "sql", frame::str(plan.sql)) ||
            !set_item(d.get(), "params", str_list(plan.params)) ||
            !set_item(d.get(), "estimated_rows",
                      plan.estimated_rows ? PyLong_FromUnsignedLongLong(*plan.estimated_rows) : frame::none())) {
          return nullptr;
        }
        return d.release();
      });
}

PyObject* dry_run(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return planned(
      kDryRunSig, "dry_run", self, args, nargs, kwnames,
      [](const core_db::DebugAgent& agent, const auto&... in) { return agent.dry_run(in...); },
      [](const core_db::DryRunReport& report) -> PyObject* {
        frame::Ref d = frame::Ref::steal(PyDict_New());
        if (!d || !set_item(d.get(), "valid", frame::boolean(report.valid)) ||
            !set_item(d.get(), "sql", frame::str(report.sql)) ||
            !set_item(d.get(), "params", str_list(report.params)) ||
            !set_item(d.get(), "warnings", str_list(report.warnings))) {
          return nullptr;
        }
        return d.release();
      });
}

// ---------------------------------------------------------------------------
// diagnose

constexpr frame::Param kDiagnoseParams[] = {{"error_message"}};
constexpr frame::Signature kDiagnoseSig{"diagnose()", kDiagnoseParams, 1};

PyObject* diagnose(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyDebugAgent, 1> call;
  if (!call.begin(kDiagnoseSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view message;
  if (!frame::arg_str(call[0], "error_message", message)) return nullptr;
  frame::SharedBorrow hold;
  ZantoriaState* db = held_zantoria(call.value(), hold);
  if (db == nullptr) return nullptr;
  // A caller's text is read as a statement-building error: that is what
  // the errors a developer pastes here almost always are.
  const auto diagnosis =
      core_db::DebugAgent(db->core).diagnose(core_db::ZantoriaError::query_build(std::string(message)));
  frame::Ref d = frame::Ref::steal(PyDict_New());
  if (!d || !set_item(d.get(), "root_cause", frame::str(diagnosis.root_cause)) ||
      !set_item(d.get(), "details", frame::str(diagnosis.details)) ||
      !set_item(d.get(), "suggested_fix", frame::str(diagnosis.suggested_fix))) {
    return nullptr;
  }
  return d.release();
}

// ---------------------------------------------------------------------------
// health_check

PyObject* table_health_dict(const core_db::TableHealth& t) {
  frame::Ref d = frame::Ref::steal(PyDict_New());
  if (!d || !set_item(d.get(), "name", frame::str(t.name)) || !set_item(d.get(), "exists", frame::boolean(t.exists)) ||
      !set_item(d.get(), "row_count", t.row_count ? PyLong_FromLongLong(*t.row_count) : frame::none()) ||
      !set_item(d.get(), "issues", str_list(t.issues))) {
    return nullptr;
  }
  return d.release();
}

PyObject* health_report_dict(const core_db::SchemaHealthReport& r) {
  frame::Ref d = frame::Ref::steal(PyDict_New());
  if (!d || !set_item(d.get(), "connected", frame::boolean(r.connected)) ||
      !set_item(d.get(), "tables", frame::list_of(r.tables, table_health_dict)) ||
      !set_item(d.get(), "issues", str_list(r.issues))) {
    return nullptr;
  }
  return d.release();
}

// The check with its agent owned by the coroutine frame: health_check's
// frame refers to the agent it was started on.
boost::asio::awaitable<Result<core_db::SchemaHealthReport, core_db::ZantoriaError>> checked_health(
    std::shared_ptr<core_db::Zantoria> db) {
  const core_db::DebugAgent agent(std::move(db));
  auto check = agent.health_check();
  auto report = co_await std::move(check);
  co_return report;
}

constexpr frame::Signature kHealthSig{"health_check()", {}, 0};

PyObject* health_check(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyDebugAgent> call;
  if (!call.begin(kHealthSig, self, args, nargs, kwnames)) return nullptr;
  frame::SharedBorrow hold;
  ZantoriaState* db = held_zantoria(call.value(), hold);
  if (db == nullptr) return nullptr;
  return call_on_runtime(
      call.value().runtime, db->core, "health_check",
      [](core_db::Zantoria& held) { return checked_health(held.shared_from_this()); },
      health_report_dict);
}

PyMethodDef kMethods[] = {
    frame::method<&explain_query>(
        "explain_query",
        "explain_query($self, model_name, operation, data, tenant_id=None)\n--\n\n"
        "Explain what SQL would be generated for an operation.\n\n"
        "The explanation is what the executing surface would run, tenant scoping included: pass the\n"
        "same tenant_id as to the tenant-scoped read and write methods; for a multi-tenant model\n"
        "omitting it fails, as the un-scoped executing entry points refuse. Operations are \"insert\",\n"
        "\"select\", \"update\" and \"delete\"; \"create\" is accepted for \"insert\" and \"read\" for \"select\".\n\n"
        "Returns:\n    dict with \"sql\" (str), \"params\" (list of str) and \"estimated_rows\" (int).\n\n"
        "Raises:\n    RuntimeError: \"explain_query failed: \" and the error."),
    frame::method<&dry_run>(
        "dry_run",
        "dry_run($self, model_name, operation, data, tenant_id=None)\n--\n\n"
        "Validate inputs and show planned SQL without executing.\n\n"
        "Takes the arguments of explain_query, with the same tenant scoping; a multi-tenant model\n"
        "without a tenant_id is reported as not valid.\n\n"
        "Returns:\n    dict with \"valid\" (bool), \"sql\" (str), \"params\" (list of str) and \"warnings\"\n"
        "    (list of str).\n\n"
        "Raises:\n    RuntimeError: \"dry_run failed: \" when the model is not registered."),
    frame::method<&diagnose>("diagnose",
                             "diagnose($self, error_message)\n--\n\n"
                             "Analyze an error and provide root cause analysis.\n\n"
                             "Returns:\n    dict with \"root_cause\", \"details\" and \"suggested_fix\" (all str)."),
    frame::method<&health_check>(
        "health_check",
        "health_check($self)\n--\n\n"
        "Check database connectivity and schema consistency.\n\n"
        "Returns:\n    dict with \"connected\" (bool), \"tables\" (one dict per registered model with \"name\",\n"
        "    \"exists\", \"row_count\" and its own \"issues\") and \"issues\" (problems of no single table).\n\n"
        "Raises:\n    RuntimeError: \"health_check failed: \" when the check itself is refused."),
    frame::end_of_methods(),
};

PyType_Slot kSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&agent_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&agent_repr>)},
    {0, nullptr},
};

}  // namespace

frame::ClassSpec DebugAgentClass::spec() {
  return {"builtins.DebugAgent",
          "DebugAgent(zantoria)\n--\n\n"
          "Interactive debugging helper for Zantoria operations.\n\n"
          "Inspects, validates and diagnoses operations without executing them against the database.\n\n"
          "Example:\n"
          "    agent = DebugAgent(db)\n"
          "    print(agent.explain_query(\"User\", \"insert\", {\"name\": \"Alice\"})[\"sql\"])\n"
          "    report = agent.dry_run(\"User\", \"insert\", {\"name\": \"Alice\"})\n"
          "    print(report[\"valid\"], report[\"warnings\"])\n"
          "    print(agent.health_check()[\"connected\"])",
          kMethods, nullptr, kSlots};
}

}  // namespace quorvel::python
