// OrchVirnEngineConfig, OrchDelegateResult and OrchVirnEngine: single tasks
// run under the governance engine of an organisation, a Python callable
// carrying them out and its cost booked against the engine's budget.
#include <Python.h>

#include <memory>
#include <string>
#include <string_view>

#include "bridge/call.hpp"
#include "bridge/python_call.hpp"
#include "common/float_text.hpp"
#include "convert/convert.hpp"
#include "core/value/json.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "governance/model/org_model.hpp"
#include "orchestration/virn_classes.hpp"
#include "virn/loader/org_document.hpp"
#include "virn/loader/org_engine.hpp"

namespace quorvel::python::orchestration {
namespace {

using frame::read_shared;
using frame::str;
namespace gov = tamrix::governance;
using gov::DelegateResult;
using gov::VirnEngine;
using gov::VirnEngineConfig;

// A task runs on the calling thread's own loop, so the delegate is called
// right there with no thread hop (a runtime's worker relays to the agent
// framework's runtime); Ctrl-C leaves it to finish by itself, as it owns
// everything it touches.
constexpr bridge::Policy kTasks{bridge::here(ProcessRuntime::Tamrix), bridge::Interrupted::leave};

std::string bool_text(bool b) { return b ? "true" : "false"; }

// ---------------------------------------------------------------------------
// The delegate adapter: one Python call per task, made off the runtime's
// workers with the interpreter lock taken for the call only.

struct DelegateCallBody {
  using Result = quorvel::Result<DelegateResult, std::string>;
  std::shared_ptr<const frame::SharedRef> callable;
  std::string task_id;
  std::string inputs_json;

  static Result unavailable(std::string why) { return Err("Python delegate failed: " + why); }
  static Result cancelled() { return Err(std::string("Python delegate failed: the call was cancelled")); }

  static Result invalid(std::string why) { return Err("delegate returned invalid JSON: " + why); }

  Result operator()() const {
    frame::Ref id = frame::Ref::steal(str(task_id));
    frame::Ref inputs = frame::Ref::steal(str(inputs_json));
    if (!id || !inputs) return unavailable(frame::take_error_text(true));
    PyObject* argv[] = {id.get(), inputs.get()};
    frame::Ref out = frame::Ref::steal(PyObject_Vectorcall(callable->get(), argv, 2, nullptr));
    if (!out) return unavailable(frame::take_error_text(true));
    if (!PyUnicode_Check(out.get())) {
      return Err("delegate must return a JSON string: got " + std::string(Py_TYPE(out.get())->tp_name));
    }
    Py_ssize_t n = 0;
    const char* text = PyUnicode_AsUTF8AndSize(out.get(), &n);
    if (text == nullptr) return invalid(frame::take_error_text(true));
    return parse(std::string_view(text, static_cast<std::size_t>(n)));
  }

  // {"outputs": {...}, "cost_usd": number, "success": bool}
  static Result parse(std::string_view text) {
    auto doc = core::json::read(text);
    if (!doc.ok()) return invalid(doc.error().to_string());
    const core::ValueMap* top = doc.value().as_object();
    if (top == nullptr) return invalid("expected a JSON object");
    const core::Value* outputs = top->get("outputs");
    const core::Value* cost = top->get("cost_usd");
    const core::Value* success = top->get("success");
    if (outputs == nullptr) return invalid("missing field `outputs`");
    if (cost == nullptr) return invalid("missing field `cost_usd`");
    if (success == nullptr) return invalid("missing field `success`");
    if (outputs->as_object() == nullptr) return invalid("`outputs` must be a JSON object");
    DelegateResult r;
    r.outputs = *outputs;
    if (const double* d = cost->as_float()) {
      r.cost_usd = *d;
    } else if (const std::int64_t* i = cost->as_integer()) {
      r.cost_usd = static_cast<double>(*i);
    } else {
      return invalid("`cost_usd` must be a number");
    }
    const bool* ok = success->as_bool();
    if (ok == nullptr) return invalid("`success` must be a boolean");
    r.success = *ok;
    return r;
  }

  void release_python() noexcept { callable.reset(); }
};

class PythonDelegate final : public gov::TaskDelegate {
 public:
  explicit PythonDelegate(PyObject* callable) : callable_(std::make_shared<const frame::SharedRef>(callable)) {}

  boost::asio::awaitable<quorvel::Result<DelegateResult, std::string>> execute(std::string task_id,
                                                                              core::Value inputs) override {
    std::string text;
    core::json::write(text, inputs);
    return python_call(DelegateCallBody{callable_, std::move(task_id), std::move(text)});
  }

 private:
  std::shared_ptr<const frame::SharedRef> callable_;
};

// ---------------------------------------------------------------------------
// OrchVirnEngineConfig

constexpr frame::Param kConfigParams[] = {{"model", false, "\"\""},
                                          {"budget_usd", false, "0.0"},
                                          {"max_agents", false, "50"},
                                          {"auto_hold_on_governance", false, "True"}};
constexpr frame::Signature kConfigSig{"OrchVirnEngineConfig.__new__()", kConfigParams, 4};

PyObject* config_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<4> a;
  if (!a.parse(kConfigSig, args, nargs, kwnames)) return nullptr;
  VirnEngineConfig c;
  std::string_view model;
  std::uint64_t max_agents = 50;
  if (frame::given(a[0])) {
    if (!frame::arg_str(a[0], a.name(0), model)) return nullptr;
    c.model = std::string(model);
  }
  if (frame::given(a[1]) && !frame::arg_f64(a[1], a.name(1), c.budget_usd)) return nullptr;
  if (frame::given(a[2])) {
    if (!frame::arg_u64(a[2], a.name(2), max_agents)) return nullptr;
    c.max_agents = static_cast<std::size_t>(max_agents);
  }
  if (frame::given(a[3]) && !frame::arg_bool(a[3], a.name(3), c.auto_hold_on_governance)) return nullptr;
  return PyOrchVirnEngineConfig::create_in(type, std::move(c));
}

PyObject* config_model(PyObject* self) {
  return read_shared<PyOrchVirnEngineConfig>(self, [](const VirnEngineConfig& c) { return str(c.model); });
}
PyObject* config_budget(PyObject* self) {
  return read_shared<PyOrchVirnEngineConfig>(self,
                                             [](const VirnEngineConfig& c) { return PyFloat_FromDouble(c.budget_usd); });
}
PyObject* config_max_agents(PyObject* self) {
  return read_shared<PyOrchVirnEngineConfig>(self,
                                             [](const VirnEngineConfig& c) { return PyLong_FromSize_t(c.max_agents); });
}
PyObject* config_auto_hold(PyObject* self) {
  return read_shared<PyOrchVirnEngineConfig>(
      self, [](const VirnEngineConfig& c) { return frame::boolean(c.auto_hold_on_governance); });
}
PyObject* config_repr(PyObject* self) {
  return read_shared<PyOrchVirnEngineConfig>(self, [](const VirnEngineConfig& c) {
    return str("OrchVirnEngineConfig(model='" + c.model + "', budget_usd=" + common::shortest_float(c.budget_usd) +
               ", max_agents=" + std::to_string(c.max_agents) + ", auto_hold=" + bool_text(c.auto_hold_on_governance) +
               ")");
  });
}

PyGetSetDef kConfigGetSets[] = {
    frame::getter<&config_model>("model", nullptr),
    frame::getter<&config_budget>("budget_usd", nullptr),
    frame::getter<&config_max_agents>("max_agents", nullptr),
    frame::getter<&config_auto_hold>("auto_hold_on_governance", nullptr),
    frame::end_of_getsets(),
};
PyType_Slot kConfigSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&config_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&config_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// OrchDelegateResult

PyObject* result_outputs(PyObject* self) {
  return read_shared<PyOrchDelegateResult>(self, [](const DelegateResult& r) { return value_to_py(r.outputs); });
}
PyObject* result_cost(PyObject* self) {
  return read_shared<PyOrchDelegateResult>(self, [](const DelegateResult& r) { return PyFloat_FromDouble(r.cost_usd); });
}
PyObject* result_success(PyObject* self) {
  return read_shared<PyOrchDelegateResult>(self, [](const DelegateResult& r) { return frame::boolean(r.success); });
}

PyGetSetDef kResultGetSets[] = {
    frame::getter<&result_outputs>("outputs", nullptr),
    frame::getter<&result_cost>("cost_usd", nullptr),
    frame::getter<&result_success>("success", nullptr),
    frame::end_of_getsets(),
};
PyType_Slot kResultSlots[] = {{0, nullptr}};

// ---------------------------------------------------------------------------
// OrchVirnEngine

constexpr frame::Param kSimpleParams[] = {{"org_yaml"}, {"config", false, "None"}};
constexpr frame::Signature kSimpleSig{"OrchVirnEngine.simple()", kSimpleParams, 2};

PyObject* engine_simple(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  std::string_view yaml;
  if (!a.parse(kSimpleSig, args, nargs, kwnames) || !frame::arg_str(a[0], a.name(0), yaml)) return nullptr;
  frame::SharedBorrow held;
  const VirnEngineConfig* config = nullptr;
  if (frame::given(a[1]) && a[1] != Py_None) {
    auto* obj = PyOrchVirnEngineConfig::extract(a[1], a.name(1), held);
    if (obj == nullptr) return nullptr;
    config = &obj->value;
  }
  auto doc = virn::load_org_document(yaml);
  if (!doc) return frame::raise(PyExc_ValueError, "YAML parse error: " + doc.error().message()), nullptr;
  auto engine = virn::build_org_engine(*doc);
  if (!engine) {
    return frame::raise(PyExc_ValueError, "governance engine creation failed: " + engine.error().message()), nullptr;
  }
  // Only a positive budget and a model are taken from the configuration;
  // the task limit and the hold setting keep their defaults.
  VirnEngineConfig applied;
  if (config != nullptr) {
    if (config->budget_usd > 0.0) applied.budget_usd = config->budget_usd;
    if (!config->model.empty()) applied.model = config->model;
  }
  auto shared = std::make_shared<quorvel::governance::GovernanceEngine>(std::move(*engine));
  return PyOrchVirnEngine::create(VirnEngine::make(std::move(shared), std::move(applied)));
}

constexpr frame::Param kConfiguredParams[] = {{"org_def_json"}, {"config"}};
constexpr frame::Signature kConfiguredSig{"OrchVirnEngine.configured()", kConfiguredParams, 2};

PyObject* engine_configured(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  std::string_view text;
  if (!a.parse(kConfiguredSig, args, nargs, kwnames) || !frame::arg_str(a[0], a.name(0), text)) return nullptr;
  frame::SharedBorrow held;
  auto* config = PyOrchVirnEngineConfig::extract(a[1], a.name(1), held);
  if (config == nullptr) return nullptr;
  auto definition = quorvel::governance::from_json<quorvel::governance::OrgDefinition>(text);
  if (!definition) return frame::raise(PyExc_ValueError, "invalid JSON: " + definition.error().to_string()), nullptr;
  auto engine = quorvel::governance::GovernanceEngine::create(std::move(*definition));
  if (!engine) {
    return frame::raise(PyExc_ValueError, "governance engine creation failed: " + engine.error().message()), nullptr;
  }
  auto shared = std::make_shared<quorvel::governance::GovernanceEngine>(std::move(*engine));
  return PyOrchVirnEngine::create(VirnEngine::make(std::move(shared), config->value));
}

constexpr frame::Param kRunParams[] = {{"role_address"}, {"task_id"}, {"inputs"}, {"delegate"}};
constexpr frame::Signature kRunSig{"OrchVirnEngine.run_task()", kRunParams, 4};

// The inputs as the interpreter's own json.dumps writes them, read back as
// one JSON object (its NaN and Infinity tokens are refused here).
bool inputs_value(PyObject* inputs, core::Value& out) {
  frame::Ref json = frame::Ref::steal(PyImport_ImportModule("json"));
  if (!json) return false;
  frame::Ref text = frame::Ref::steal(PyObject_CallMethod(json.get(), "dumps", "O", inputs));
  if (!text) return false;
  std::string_view view;
  if (!frame::arg_str(text.get(), "inputs", view)) return false;
  auto parsed = core::json::read(view);
  if (!parsed.ok()) {
    frame::raise(PyExc_ValueError, "invalid inputs dict: " + parsed.error().to_string());
    return false;
  }
  out = std::move(parsed.value());
  return true;
}

PyObject* engine_run_task(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyOrchVirnEngine, 4> call;
  std::string_view role, task;
  if (!call.begin(kRunSig, self, args, nargs, kwnames) || !frame::arg_str(call[0], call.name(0), role) ||
      !frame::arg_str(call[1], call.name(1), task) || !frame::arg_dict(call[2], call.name(2))) {
    return nullptr;
  }
  core::Value inputs;
  if (!inputs_value(call[2], inputs)) return nullptr;
  auto delegate = std::make_shared<PythonDelegate>(call[3]);
  auto outcome = bridge::call(kTasks, VirnEngine::run_task(call.value(), std::string(task), std::string(role),
                                                           std::move(inputs), std::move(delegate)));
  if (!outcome) return nullptr;
  if (!*outcome) {
    return frame::raise(PyExc_RuntimeError, "virn engine execution failed: " + outcome->error().to_string()), nullptr;
  }
  return PyOrchDelegateResult::create(std::move(outcome->value()));
}

constexpr frame::Signature kPctSig{"OrchVirnEngine.budget_remaining_pct()", {}, 0};
constexpr frame::Signature kExhaustedSig{"OrchVirnEngine.is_budget_exhausted()", {}, 0};
constexpr frame::Signature kGetConfigSig{"OrchVirnEngine.config()", {}, 0};

PyObject* engine_pct(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyOrchVirnEngine> call;
  if (!call.begin(kPctSig, self, args, nargs, kwnames)) return nullptr;
  return PyFloat_FromDouble(call.value()->budget().remaining_pct());
}
PyObject* engine_exhausted(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyOrchVirnEngine> call;
  if (!call.begin(kExhaustedSig, self, args, nargs, kwnames)) return nullptr;
  gov::GovernanceBudgetTracker& b = call.value()->budget();
  return frame::boolean(b.consumed() >= b.allocated());
}
PyObject* engine_config(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyOrchVirnEngine> call;
  if (!call.begin(kGetConfigSig, self, args, nargs, kwnames)) return nullptr;
  return PyOrchVirnEngineConfig::create(call.value()->config());
}
PyObject* engine_repr(PyObject* self) {
  return read_shared<PyOrchVirnEngine>(self, [](const std::shared_ptr<VirnEngine>& e) {
    const VirnEngineConfig& c = e->config();
    return str("OrchVirnEngine(model='" + c.model + "', budget_usd=" + common::shortest_float(c.budget_usd) +
               ", max_agents=" + std::to_string(c.max_agents) + ")");
  });
}

PyMethodDef kEngineMethods[] = {
    frame::static_method<&engine_simple>("simple", kSimpleSig,
                                         "Build an engine from an organisation YAML document (key `org:`)."),
    frame::static_method<&engine_configured>("configured", kConfiguredSig,
                                             "Build an engine from an organisation definition as JSON."),
    frame::method<&engine_run_task>(
        "run_task", kRunSig,
        "Run one task under governance.\n\nThe delegate receives (task_id: str, inputs_json: str) and must return a "
        "JSON string {\"outputs\": {...}, \"cost_usd\": float, \"success\": bool}.\nA cost that would take the "
        "budget past its limit is not booked and the task still succeeds; a HELD verdict with auto-hold off runs "
        "the task; the holds the engine queues are its own and are not listed."),
    frame::method<&engine_pct>("budget_remaining_pct", kPctSig, "Remaining budget as a percentage (0.0 to 100.0)."),
    frame::method<&engine_exhausted>("is_budget_exhausted", kExhaustedSig, "Whether the budget is exhausted."),
    frame::method<&engine_config>("config", kGetConfigSig, "A copy of the engine's configuration."),
    frame::end_of_methods(),
};
PyType_Slot kEngineSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&engine_repr>)},
    {0, nullptr},
};

}  // namespace

frame::ClassSpec OrchVirnEngineConfigClass::spec() {
  return {"builtins.OrchVirnEngineConfig",
          frame::class_doc("OrchVirnEngineConfig", kConfigSig, "Configuration of a governed task engine."), nullptr,
          kConfigGetSets, kConfigSlots};
}
frame::ClassSpec OrchDelegateResultClass::spec() {
  return {"builtins.OrchDelegateResult", "Result of a task delegate.", nullptr, kResultGetSets, kResultSlots};
}
frame::ClassSpec OrchVirnEngineClass::spec() {
  return {"builtins.OrchVirnEngine", "Dual Plane bridge composing governance policy with agent orchestration.",
          kEngineMethods, nullptr, kEngineSlots};
}

}  // namespace quorvel::python::orchestration
