/*
 * Builds an agent's settings from Python arguments and exposes some of them for reading. The
 * constructor converts each argument into a fresh native value and creates the Python object only
 * when all have passed, so a failed conversion leaves no half-built object. The getters and the
 * repr then read that stored value through shared borrows, and the tables at the end attach them
 * to the type. Temperature and max_tokens are stored for the agent but have no getter and do not
 * show in the repr.
 */
#include "tamrix/agent_config/agent_config_class.hpp"

#include <string>
#include <utility>

#include "common/quote.hpp"
#include "frame/binding_helpers.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"

namespace quorvel::python::tamrix_area {
namespace {

using tamrix::agent::AgentConfig;

// Row order is the index order config_new reads, from a[0] for model to a[4] for max_tokens. The
// "10" is only text: an omitted max_iterations leaves the value AgentConfig starts with, so the
// two must agree.
constexpr frame::Param kNewParams[] = {{"model", false},
                                       {"system_prompt", false},
                                       {"max_iterations", false, "10"},
                                       {"temperature", false},
                                       {"max_tokens", false}};
constexpr frame::Signature kNewSig{"AgentConfig.__new__()", kNewParams, 5};

PyObject* config_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<5> a;
  if (!a.parse(kNewSig, args, nargs, kwnames)) return nullptr;
  AgentConfig c;
  // An agent built from this class keeps its conversation for the run.
  c.session_memory = true;
  if (!frame::arg_optional_str(a[0], a.name(0), c.model) || !frame::arg_optional_str(a[1], a.name(1), c.system_prompt))
    return nullptr;
  // The default is 10, so None is a value of the wrong type here.
  if (a[2] != nullptr && !frame::arg_u32(a[2], a.name(2), c.max_iterations)) return nullptr;
  // given() counts None as omitted, unlike the nullptr test above: temperature=None leaves the
  // field as it was, while temperature=0.0 stores a zero.
  if (frame::given(a[3])) {
    double t = 0;
    if (!frame::arg_f64(a[3], a.name(3), t)) return nullptr;
    c.temperature = t;
  }
  if (frame::given(a[4])) {
    std::uint32_t n = 0;
    if (!frame::arg_u32(a[4], a.name(4), n)) return nullptr;
    c.max_tokens = n;
  }
  return PyAgentConfig::create_in(type, std::move(c));
}

PyObject* model(PyObject* self) {
  return frame::read_shared<PyAgentConfig>(self, [](const AgentConfig& c) { return frame::optional_str(c.model); });
}
PyObject* system_prompt(PyObject* self) {
  return frame::read_shared<PyAgentConfig>(self,
                                           [](const AgentConfig& c) { return frame::optional_str(c.system_prompt); });
}
PyObject* max_iterations(PyObject* self) {
  return frame::read_shared<PyAgentConfig>(
      self, [](const AgentConfig& c) { return PyLong_FromUnsignedLong(c.max_iterations); });
}

PyObject* config_repr(PyObject* self) {
  // With no model and the default limit the text is AgentConfig(model=None, max_iterations=10); a
  // set model is quoted and wrapped in Some(...).
  return frame::read_shared<PyAgentConfig>(self, [](const AgentConfig& c) {
    std::string out = "AgentConfig(model=";
    if (c.model) {
      out += "Some(";
      common::append_quoted(out, *c.model);
      out += ')';
    } else {
      out += "None";
    }
    out += ", max_iterations=" + std::to_string(c.max_iterations) + ")";
    return frame::str(out);
  });
}

PyGetSetDef kGetSets[] = {
    frame::getter<&model>("model", "The model name (if set directly)."),
    frame::getter<&system_prompt>("system_prompt", "The system prompt."),
    frame::getter<&max_iterations>("max_iterations", "Maximum TAOD loop iterations."),
    frame::end_of_getsets(),
};

PyType_Slot kSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&config_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&config_repr>)},
    {0, nullptr},
};

}  // namespace

// The nullptr is the place of the method table: the class offers getters and slots but no methods.
frame::ClassSpec AgentConfigClass::spec() {
  return {
      "builtins.AgentConfig",
      frame::class_doc(
          "AgentConfig", kNewSig,
          "Configuration for an AI agent.\n\nArgs:\n    model: The model name (read from env var by default).\n"
          "    system_prompt: Optional system prompt.\n    max_iterations: Maximum TAOD loop iterations (default: "
          "10).\n    temperature: Sampling temperature (default: None = provider default).\n    max_tokens: "
          "Maximum response tokens (default: None).\n\nExample:\n    config = AgentConfig(system_prompt=\"You are a "
          "helpful assistant\")\n    config = AgentConfig(model=\"mock\", max_iterations=5)"),
      nullptr, kGetSets, kSlots};
}

}  // namespace quorvel::python::tamrix_area
