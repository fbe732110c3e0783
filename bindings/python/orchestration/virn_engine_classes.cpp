// OrchVirnEngineConfig, OrchDelegateResult and OrchVirnEngine: single tasks
// run under the governance engine of an organisation, a Python callable
// carrying them out and its cost booked against the engine's budget.
#include <Python.h>

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "bridge/call.hpp"
#include "bridge/python_call.hpp"
#include "common/float_text.hpp"
#include "convert/convert.hpp"
#include "core/value/json.hpp"
#include "core/value/json_record.hpp"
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

// Gives the lowercase JSON spelling, not Python's True and False, so the reprs below print for
// example "success=true".
std::string bool_text(bool b) { return b ? "true" : "false"; }

// ---------------------------------------------------------------------------
// The delegate adapter: one Python call per task, made off the runtime's
// workers with the interpreter lock taken for the call only.

struct DelegateCallBody {
  using Result = quorvel::Result<DelegateResult, std::string>;
  // Shared by handle so that the body can be copied or moved without touching the Python reference
  // count, which would need the interpreter lock.
  std::shared_ptr<const frame::SharedRef> callable;
  // The id and the inputs are owned strings, since the call may be made after the code that
  // created this body has moved on.
  std::string task_id;
  std::string inputs_json;

  // Failures travel as text in the Result and not as exceptions, because the engine that receives
  // them works with C++ values. The prefix tells the cases apart: a call that failed or was
  // cancelled, against an answer that could not be read.
  static Result unavailable(std::string why) { return Err("Python delegate failed: " + why); }
  static Result cancelled() { return Err(std::string("Python delegate failed: the call was cancelled")); }

  static Result invalid(std::string why) { return Err("delegate returned invalid JSON: " + why); }

  // Makes the two arguments, calls the delegate, insists on a str and hands its text to parse. It
  // touches Python objects throughout, so the interpreter lock must be held for its whole length.
  // Each way out other than parse turns the pending Python error into text.
  Result operator()() const {
    // steal takes over the new references, so both strings are released on each return path. They
    // are created together and checked once below, as either may be null.
    frame::Ref id = frame::Ref::steal(str(task_id));
    frame::Ref inputs = frame::Ref::steal(str(inputs_json));
    if (!id || !inputs) return unavailable(frame::take_error_text(true));
    // argv only borrows the pointers, so id and inputs must outlive the call. The final nullptr of
    // the call means no keyword arguments: the delegate sees for example ("t1", "{\"x\":1}").
    PyObject* argv[] = {id.get(), inputs.get()};
    frame::Ref out = frame::Ref::steal(PyObject_Vectorcall(callable->get(), argv, 2, nullptr));
    if (!out) return unavailable(frame::take_error_text(true));
    // A dict is not serialised on the delegate's behalf. It has to return the text itself, for
    // instance the result of json.dumps.
    if (!PyUnicode_Check(out.get())) {
      // The text the binding layer gives a value that is no str.
      frame::raise_not_instance(out.get(), "str", nullptr);
      return Err("delegate must return a JSON string: " + frame::take_error_text(false));
    }
    Py_ssize_t n = 0;
    const char* text = PyUnicode_AsUTF8AndSize(out.get(), &n);
    if (text == nullptr) return invalid(frame::take_error_text(true));
    return parse(std::string_view(text, static_cast<std::size_t>(n)));
  }

  // {"outputs": {...}, "cost_usd": number, "success": bool}, or the three
  // values as an array in that order; further keys are skipped.
  static Result parse(std::string_view text) {
    // The callback gets a field's position in this array, and the switch below relies on it: 0 is
    // outputs, 1 is cost_usd and the default branch is success. A field added here needs its own
    // case, or it would be read as the success flag.
    static constexpr std::array<std::string_view, 3> kFields{"outputs", "cost_usd", "success"};
    using core::json::Reader;
    // As an example, {"outputs": {"a": 1}, "cost_usd": 2, "success": true} and [{"a": 1}, 2, true]
    // both give one output, a cost of 2.0 and success true.
    auto read = core::json::read_document<DelegateResult>(
        text, [](Reader& r, DelegateResult& out) -> quorvel::Result<void, core::json::Error> {
          return core::json::read_record(r, "DelegateResult", kFields, [&](std::size_t i)
                                                                            -> quorvel::Result<void, core::json::Error> {
            switch (i) {
              case 0: {
                // Reading a map, not just any value, refuses a list or a bare string here. The
                // repr and the outputs getter of OrchDelegateResult count on an object.
                QV_TRY_ASSIGN(core::ValueMap map, r.read_map());
                out.outputs = core::Value(std::move(map));
                return {};
              }
              case 1: {
                // Looking at the token first makes a quoted number such as "0.05" a type error
                // that names f64, before anything has been consumed.
                if (r.peek() != Reader::Token::Number) return Err(r.invalid_type("f64"));
                QV_TRY_ASSIGN(core::Value number, r.read_value());
                // The reader keeps integers and floats apart, so both must be handled: 0.05
                // arrives as a double, while 2 arrives as an integer and is widened to 2.0.
                if (const double* d = number.as_float()) {
                  out.cost_usd = *d;
                } else if (const std::int64_t* k = number.as_integer()) {
                  out.cost_usd = static_cast<double>(*k);
                }
                return {};
              }
              default: {
                QV_TRY_ASSIGN(out.success, r.read_bool());
                return {};
              }
            }
          });
        });
    // Malformed JSON and a field of the wrong type end in the same message form; the reader's own
    // error text tells which it was.
    if (!read) return invalid(read.error().to_string());
    return std::move(*read);
  }

  // Gives up this body's share only. The PythonDelegate it came from holds another, so the
  // callable lives until the last of them is gone.
  void release_python() noexcept { callable.reset(); }
};

// Lets the engine run a Python callable as its TaskDelegate. run_task makes one for each task and
// passes it on by shared pointer, so it can outlive the Python call that created it.
class PythonDelegate final : public gov::TaskDelegate {
 public:
  // Nothing is called or checked here. An object that cannot be called is noticed only when
  // DelegateCallBody tries it, and is then reported as a failed delegate.
  explicit PythonDelegate(PyObject* callable) : callable_(std::make_shared<const frame::SharedRef>(callable)) {}

  // This is a plain function that returns an awaitable, not a coroutine. The inputs are therefore
  // written to JSON at once, when it is called, and what the Python call needs travels in the
  // body, with no later look at this object.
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
// The default texts in this table are not read by config_new. A changed default has to be changed
// both here and in VirnEngineConfig.
constexpr frame::Signature kConfigSig{"OrchVirnEngineConfig.__new__()", kConfigParams, 4};

// Starts from a default VirnEngineConfig and overwrites only the fields whose arguments were
// given, so an omitted argument keeps the struct's own default. The object is created last, which
// means a refused argument leaves nothing half built.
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
  // The converter fills a 64-bit integer while the field is a size_t, hence the local variable and
  // the cast. The local's value reaches the configuration only when the argument was given.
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
// For reading only: the label auto_hold is shorter than the keyword auto_hold_on_governance, and
// the flag prints as true or false, so the text cannot be evaluated back into a configuration.
PyObject* config_repr(PyObject* self) {
  return read_shared<PyOrchVirnEngineConfig>(self, [](const VirnEngineConfig& c) {
    return str("OrchVirnEngineConfig(model='" + c.model + "', budget_usd=" + common::shortest_float(c.budget_usd) +
               ", max_agents=" + std::to_string(c.max_agents) + ", auto_hold=" + bool_text(c.auto_hold_on_governance) +
               ")");
  });
}

// Only getters are registered, so a configuration does not change through these attributes once it
// is made.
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

// A dict as the interpreter's own json.dumps writes it, read back as one
// JSON object (its NaN and Infinity tokens are refused here); what
// json.dumps raises is left as it is.
bool dict_as_json(PyObject* dict, const char* refusal, core::Value& out) {
  frame::Ref json = frame::Ref::steal(PyImport_ImportModule("json"));
  if (!json) return false;
  // Going through json.dumps gives the values JSON's shape: {1: (2, 3)} becomes {"1": [2, 3]}. A
  // value it cannot write, such as a set, raises TypeError, and that exception is passed on
  // unchanged.
  frame::Ref text = frame::Ref::steal(PyObject_CallMethod(json.get(), "dumps", "O", dict));
  if (!text) return false;
  std::string_view view;
  // view points into the str held by text, so text must stay alive until the parse below is done.
  if (!frame::arg_str(text.get(), nullptr, view)) return false;
  auto parsed = core::json::read(view);
  // Two refusals share one ValueError: text the reader rejects carries the reader's message, and a
  // value that is no object gets a fixed one. The caller's prefix says which argument was at
  // fault.
  if (!parsed.ok() || parsed.value().as_object() == nullptr) {
    frame::raise(PyExc_ValueError,
                 refusal + (parsed.ok() ? std::string("expected a JSON object") : parsed.error().to_string()));
    return false;
  }
  // out is written only on success, so a failed call leaves the caller's value as it was.
  out = std::move(parsed.value());
  return true;
}

constexpr frame::Param kResultParams[] = {
    {"outputs", false, "None"}, {"cost_usd", false, "0.0"}, {"success", false, "True"}};
constexpr frame::Signature kResultSig{"OrchDelegateResult.__new__()", kResultParams, 3};

// Only an omitted cost or flag takes its default; None is refused.
PyObject* result_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<3> a;
  DelegateResult r;
  // The defaults are set before any argument is read. The empty map matters: without outputs the
  // getter then gives {} and the repr counts 0 keys.
  r.outputs = core::Value(core::ValueMap{});
  r.success = true;
  // The chain stops at the first failure, so the exception Python sees is the one for the first
  // bad argument.
  if (!a.parse(kResultSig, args, nargs, kwnames) || (frame::given(a[0]) && !frame::arg_dict(a[0], a.name(0))) ||
      (a[1] != nullptr && !frame::arg_f64(a[1], a.name(1), r.cost_usd)) ||
      (a[2] != nullptr && !frame::arg_bool(a[2], a.name(2), r.success))) {
    return nullptr;
  }
  // The dict is converted last, so a wrong cost or flag is reported without first serialising what
  // may be a large dict.
  if (frame::given(a[0]) && !dict_as_json(a[0], "invalid outputs dict: ", r.outputs)) return nullptr;
  return PyOrchDelegateResult::create_in(type, std::move(r));
}

// A new dict on every read, as json.loads reads the stored object.
PyObject* result_outputs(PyObject* self) {
  std::string text;
  {
    // The borrow covers only the writing of the text and ends with this block. Importing json and
    // calling loads run Python code, which should not happen while the object is still borrowed.
    frame::SharedBorrow held;
    if (!held.take(PyOrchDelegateResult::of(self)->borrow)) return nullptr;
    core::json::write(text, PyOrchDelegateResult::of(self)->value.outputs);
  }
  frame::Ref json = frame::Ref::steal(PyImport_ImportModule("json"));
  if (!json) return nullptr;
  // What comes back is the JSON form of the dict once passed in, so a tuple is read as a list and
  // an integer key as a string. Changing the returned dict does not change the stored result.
  return PyObject_CallMethod(json.get(), "loads", "s#", text.data(), static_cast<Py_ssize_t>(text.size()));
}
PyObject* result_cost(PyObject* self) {
  return read_shared<PyOrchDelegateResult>(self, [](const DelegateResult& r) { return PyFloat_FromDouble(r.cost_usd); });
}
PyObject* result_success(PyObject* self) {
  return read_shared<PyOrchDelegateResult>(self, [](const DelegateResult& r) { return frame::boolean(r.success); });
}
PyObject* result_repr(PyObject* self) {
  return read_shared<PyOrchDelegateResult>(self, [](const DelegateResult& r) {
    // The outputs are held as a general value, so the map is asked for and a missing one counts as
    // 0 keys instead of being dereferenced.
    const core::ValueMap* outputs = r.outputs.as_object();
    return str("OrchDelegateResult(success=" + bool_text(r.success) + ", cost_usd=" + common::plain_float(r.cost_usd) +
               ", outputs_keys=" + std::to_string(outputs != nullptr ? outputs->size() : 0) + ")");
  });
}

PyGetSetDef kResultGetSets[] = {
    frame::getter<&result_outputs>("outputs", "Output data from the delegated work."),
    frame::getter<&result_cost>("cost_usd", "Cost incurred in dollars."),
    frame::getter<&result_success>("success", "Whether the delegation completed successfully."),
    frame::end_of_getsets(),
};
PyType_Slot kResultSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&result_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&result_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// OrchVirnEngine

constexpr frame::Param kSimpleParams[] = {{"org_yaml"}, {"config", false, "None"}};
constexpr frame::Signature kSimpleSig{"OrchVirnEngine.simple()", kSimpleParams, 2};

// A static method, so the first parameter carries no engine and is left unnamed. The
// configuration's type is checked before the YAML is parsed, then the document is loaded, the
// governance engine built from it and the task engine made on top.
PyObject* engine_simple(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  std::string_view yaml;
  if (!a.parse(kSimpleSig, args, nargs, kwnames) || !frame::arg_str(a[0], a.name(0), yaml)) return nullptr;
  // Declared outside the if because config points into the Python object. The borrow has to last
  // until the values have been copied out of it further down.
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
    // Zero, which is also the constructor's default, counts as not set: budget_usd=25.0 is
    // applied, whereas 0.0 leaves the engine's own default budget in place.
    if (config->budget_usd > 0.0) applied.budget_usd = config->budget_usd;
    if (!config->model.empty()) applied.model = config->model;
  }
  // The governance engine is moved into shared ownership because VirnEngine takes it by handle.
  auto shared = std::make_shared<quorvel::governance::GovernanceEngine>(std::move(*engine));
  return PyOrchVirnEngine::create(VirnEngine::make(std::move(shared), std::move(applied)));
}

constexpr frame::Param kConfiguredParams[] = {{"org_def_json"}, {"config"}};
constexpr frame::Signature kConfiguredSig{"OrchVirnEngine.configured()", kConfiguredParams, 2};

// Differs from simple() in two ways: the configuration is required, and it is used whole. A budget
// of 0.0 or an empty model is passed to the engine as it stands, where simple() would fall back to
// the defaults.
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
  // config->value is read here for the last time, so the borrow in held must still be in place at
  // this line.
  return PyOrchVirnEngine::create(VirnEngine::make(std::move(shared), config->value));
}

constexpr frame::Param kRunParams[] = {{"role_address"}, {"task_id"}, {"inputs"}, {"delegate"}};
constexpr frame::Signature kRunSig{"OrchVirnEngine.run_task()", kRunParams, 4};

// Checks the arguments, converts the inputs, wraps the delegate and then blocks in bridge::call
// until the engine has an outcome. Governance and the budget are the engine's business; this
// function only carries values in and out.
PyObject* engine_run_task(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyOrchVirnEngine, 4> call;
  std::string_view role, task;
  if (!call.begin(kRunSig, self, args, nargs, kwnames) || !frame::arg_str(call[0], call.name(0), role) ||
      !frame::arg_str(call[1], call.name(1), task) || !frame::arg_dict(call[2], call.name(2))) {
    return nullptr;
  }
  core::Value inputs;
  // Done before the task starts, so inputs that have no JSON form are refused without the engine
  // or the delegate being involved.
  if (!dict_as_json(call[2], "invalid inputs dict: ", inputs)) return nullptr;
  auto delegate = std::make_shared<PythonDelegate>(call[3]);
  // The engine takes the task id before the role, the reverse of the Python signature; both are
  // strings, so swapping them would still compile. They are copied out of their views because an
  // interrupted call leaves the task running after this function has returned and the arguments
  // are gone.
  auto outcome = bridge::call(kTasks, VirnEngine::run_task(call.value(), std::string(task), std::string(role),
                                                           std::move(inputs), std::move(delegate)));
  // There are two layers of failure. An empty outcome means the call itself did not finish and the
  // Python exception is already set, while an error inside it is the engine's refusal and is
  // raised here as RuntimeError.
  if (!outcome) return nullptr;
  if (!*outcome) {
    return frame::raise(PyExc_RuntimeError, "virn engine execution failed: " + outcome->error().to_string()), nullptr;
  }
  // A task that ran gives a result even when its success flag is false; the caller has to look at
  // the flag.
  return PyOrchDelegateResult::create(std::move(outcome->value()));
}

constexpr frame::Signature kPctSig{"OrchVirnEngine.budget_remaining_pct()", {}, 0};
constexpr frame::Signature kExhaustedSig{"OrchVirnEngine.is_budget_exhausted()", {}, 0};
constexpr frame::Signature kGetConfigSig{"OrchVirnEngine.config()", {}, 0};

// Asks the engine's live tracker on each call, so the figure moves as tasks book their costs.
PyObject* engine_pct(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyOrchVirnEngine> call;
  if (!call.begin(kPctSig, self, args, nargs, kwnames)) return nullptr;
  return PyFloat_FromDouble(call.value()->budget().remaining_pct());
}
PyObject* engine_exhausted(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyOrchVirnEngine> call;
  if (!call.begin(kExhaustedSig, self, args, nargs, kwnames)) return nullptr;
  gov::GovernanceBudgetTracker& b = call.value()->budget();
  // Reaching the limit exactly counts as exhausted: with 10 allocated, 10 consumed gives True and
  // 9.99 gives False. With nothing allocated it is True from the start, as 0 >= 0.
  return frame::boolean(b.consumed() >= b.allocated());
}
PyObject* engine_config(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyOrchVirnEngine> call;
  if (!call.begin(kGetConfigSig, self, args, nargs, kwnames)) return nullptr;
  return PyOrchVirnEngineConfig::create(call.value()->config());
}
// Shows the configuration the engine runs with. After simple() that may differ from the object
// passed in, since only a positive budget and a non-empty model were taken over.
PyObject* engine_repr(PyObject* self) {
  return read_shared<PyOrchVirnEngine>(self, [](const std::shared_ptr<VirnEngine>& e) {
    const VirnEngineConfig& c = e->config();
    return str("OrchVirnEngine(model='" + c.model + "', budget_usd=" + common::shortest_float(c.budget_usd) +
               ", max_agents=" + std::to_string(c.max_agents) + ")");
  });
}

// simple and configured are static because they create the engine; the other entries need an
// existing one as self.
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
// There is no tp_new slot: engines are made by simple() and configured(), which hand out a
// finished object around a shared engine.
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
// The example in the doc string uses the keyword names from kResultParams, so renaming a parameter
// there means changing this text as well.
frame::ClassSpec OrchDelegateResultClass::spec() {
  return {"builtins.OrchDelegateResult",
          frame::class_doc("OrchDelegateResult", kResultSig,
                           "Result of a governed delegation.\n\nFields:\n"
                           "    outputs (dict): Output data from the delegated work.\n"
                           "    cost_usd (float): Cost incurred in dollars (for budget tracking).\n"
                           "    success (bool): Whether the delegation completed successfully.\n\nExample:\n"
                           "    result = OrchDelegateResult(outputs={\"answer\": \"42\"}, cost_usd=0.05, success=True)\n"
                           "    assert result.success"),
          nullptr, kResultGetSets, kResultSlots};
}
// The doc is passed as a plain string, as the class has no constructor signature; the static
// methods carry their own.
frame::ClassSpec OrchVirnEngineClass::spec() {
  return {"builtins.OrchVirnEngine", "Dual Plane bridge composing governance policy with agent orchestration.",
          kEngineMethods, nullptr, kEngineSlots};
}

}  // namespace quorvel::python::orchestration
