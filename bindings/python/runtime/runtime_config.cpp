// RuntimeConfig and ExecuteOpts.
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "common/quote.hpp"
#include "core/runtime/execute_opts.hpp"
#include "frame/binding_helpers.hpp"
#include "frame/class_helpers.hpp"
#include "frame/debug_render.hpp"
#include "frame/method_call.hpp"
#include "runtime/runtime_classes.hpp"
#include "runtime/time_limits.hpp"

namespace quorvel::python {

namespace {

using frame::read_shared;
using frame::Ref;
using frame::write_exclusive;

// The engine's node semaphore holds at most this many permits.
constexpr std::uint64_t kMaxNodePermits = (std::uint64_t{1} << 61) - 1;

std::size_t resolve_node_limit(std::uint64_t n) {
  return n == 0 ? core::available_cpus() : static_cast<std::size_t>(n);
}

bool check_node_limit(std::uint64_t n) {
  if (n <= kMaxNodePermits) return true;
  frame::raise(PyExc_ValueError, "RuntimeConfig.max_concurrent_nodes must be at most 2305843009213693951, got " +
                                     std::to_string(n));
  return false;
}

bool opt_flag(PyObject* o, const char* param, std::optional<bool>& out) {
  if (!frame::given(o)) return true;
  bool b = false;
  if (!frame::arg_flag(o, param, b)) return false;
  out = b;
  return true;
}

bool deprecation_warning(const char* name) {
  return warn_deprecated(std::string("RuntimeConfig.") + name +
                         " has no effect and never had one: the underlying engine field was declared but never "
                         "read and has been removed. The value stays on the object and reads back unchanged, but "
                         "it reaches no runtime setting. The argument is accepted for one minor cycle and removed "
                         "in 5.0.0; delete the argument. See the RuntimeConfig documentation for what actually "
                         "controls resource limits, redaction and metrics.");
}

bool parse_conditional(std::string_view text, core::ConditionalExecution& out) {
  if (auto mode = core::parse_conditional_execution(text)) {
    out = *mode;
    return true;
  }
  std::string msg = "conditional_execution must be one of ";
  static constexpr std::string_view kWords[] = {"skip", "evaluate_all"};
  common::append_quoted_list(msg, kWords);
  msg += ", got ";
  common::append_quoted(msg, text);
  frame::raise(PyExc_ValueError, msg);
  return false;
}

bool parse_connection_validation(std::string_view text, core::ConnectionValidation& out) {
  if (auto mode = core::parse_connection_validation(text)) {
    out = *mode;
    return true;
  }
  frame::raise(PyExc_ValueError, core::connection_validation_refusal(text));
  return false;
}

// A limit as a float of seconds, or None.
PyObject* limit_py(const std::optional<Seconds>& s) {
  return s ? PyFloat_FromDouble(s->as_double()) : frame::none();
}

// RuntimeConfig --------------------------------------------------------------

constexpr frame::Param kConfigParams[] = {
    {"debug", false, "False"},         {"max_concurrent_nodes", false, "0"},
    {"enable_cycles", false, "False"}, {"conditional_execution", false, "\"skip\""},
    {"connection_validation", false},  {"enable_monitoring", false},
    {"enable_resource_limits", false}, {"enable_security", false},
    {"enable_audit", false},           {"node_timeout", false},
    {"workflow_timeout", false},
};
constexpr frame::Signature kConfigSig{"RuntimeConfig.__new__()", kConfigParams, 11};

PyObject* config_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<11> a;
  if (!a.parse(kConfigSig, args, nargs, kwnames)) return nullptr;
  RuntimeConfigData d;
  bool debug = false, cycles = false;
  std::uint64_t nodes = 0;
  std::string_view conditional = "skip", validation;
  bool has_validation = false;
  double node_timeout = 0, workflow_timeout = 0;
  const bool has_node_timeout = frame::given(a[9]);
  const bool has_workflow_timeout = frame::given(a[10]);
  if (a[0] && !frame::arg_flag(a[0], a.name(0), debug)) return nullptr;
  if (a[1] && !frame::arg_u64(a[1], a.name(1), nodes)) return nullptr;
  if (a[2] && !frame::arg_flag(a[2], a.name(2), cycles)) return nullptr;
  if (a[3] && !frame::arg_str(a[3], a.name(3), conditional)) return nullptr;
  if (frame::given(a[4])) {
    if (!frame::arg_str(a[4], a.name(4), validation)) return nullptr;
    has_validation = true;
  }
  if (!opt_flag(a[5], a.name(5), d.enable_monitoring) || !opt_flag(a[6], a.name(6), d.enable_resource_limits) ||
      !opt_flag(a[7], a.name(7), d.enable_security) || !opt_flag(a[8], a.name(8), d.enable_audit)) {
    return nullptr;
  }
  if (has_node_timeout && !frame::arg_f64(a[9], a.name(9), node_timeout)) return nullptr;
  if (has_workflow_timeout && !frame::arg_f64(a[10], a.name(10), workflow_timeout)) return nullptr;

  if (!parse_conditional(conditional, d.config.conditional_execution)) return nullptr;
  if (has_validation) {
    if (!parse_connection_validation(validation, d.connection_validation)) return nullptr;
    if (!deprecation_warning("connection_validation")) return nullptr;
  }
  if ((d.enable_monitoring && !deprecation_warning("enable_monitoring")) ||
      (d.enable_resource_limits && !deprecation_warning("enable_resource_limits")) ||
      (d.enable_security && !deprecation_warning("enable_security")) ||
      (d.enable_audit && !deprecation_warning("enable_audit"))) {
    return nullptr;
  }
  if (!check_node_limit(nodes)) return nullptr;
  d.config.debug = debug;
  d.config.enable_cycles = cycles;
  d.config.max_concurrent_nodes = resolve_node_limit(nodes);
  if (has_node_timeout) {
    d.node_timeout = limit_seconds("RuntimeConfig.node_timeout", node_timeout);
    if (!d.node_timeout) return nullptr;
    d.config.node_timeout = run_limit(*d.node_timeout);
  }
  if (has_workflow_timeout) {
    d.workflow_timeout = limit_seconds("RuntimeConfig.workflow_timeout", workflow_timeout);
    if (!d.workflow_timeout) return nullptr;
    d.config.workflow_timeout = run_limit(*d.workflow_timeout);
  }
  return PyRuntimeConfig::create_in(type, std::move(d));
}

PyObject* config_repr(PyObject* self) {
  frame::SharedBorrow b;
  if (!b.take(PyRuntimeConfig::of(self)->borrow)) return nullptr;
  const auto& c = PyRuntimeConfig::of(self)->value.config;
  std::string s = "RuntimeConfig(debug=";
  s += c.debug ? "true" : "false";
  s += ", max_concurrent_nodes=" + std::to_string(c.max_concurrent_nodes) + ", enable_cycles=";
  s += c.enable_cycles ? "true" : "false";
  s += ")";
  return frame::str(s);
}

// Reads take a shared borrow, writes the exclusive one.
PyObject* get_debug(PyObject* self) {
  return read_shared<PyRuntimeConfig>(self, [](RuntimeConfigData& d) { return frame::boolean(d.config.debug); });
}
int set_debug(PyObject* self, PyObject* v) {
  bool b = false;
  if (!frame::arg_bool(v, "v", b)) return -1;
  return write_exclusive<PyRuntimeConfig>(self, [&](RuntimeConfigData& d) { return d.config.debug = b, true; });
}
PyObject* get_cycles(PyObject* self) {
  return read_shared<PyRuntimeConfig>(self,
                                      [](RuntimeConfigData& d) { return frame::boolean(d.config.enable_cycles); });
}
int set_cycles(PyObject* self, PyObject* v) {
  bool b = false;
  if (!frame::arg_bool(v, "v", b)) return -1;
  return write_exclusive<PyRuntimeConfig>(self, [&](RuntimeConfigData& d) { return d.config.enable_cycles = b, true; });
}
PyObject* get_nodes(PyObject* self) {
  return read_shared<PyRuntimeConfig>(self, [](RuntimeConfigData& d) {
    return PyLong_FromUnsignedLongLong(static_cast<unsigned long long>(d.config.max_concurrent_nodes));
  });
}
int set_nodes(PyObject* self, PyObject* v) {
  std::uint64_t n = 0;
  if (!frame::arg_u64(v, "v", n) || !check_node_limit(n)) return -1;
  return write_exclusive<PyRuntimeConfig>(
      self, [&](RuntimeConfigData& d) { return d.config.max_concurrent_nodes = resolve_node_limit(n), true; });
}
PyObject* get_conditional(PyObject* self) {
  return read_shared<PyRuntimeConfig>(
      self, [](RuntimeConfigData& d) { return frame::str(core::to_string(d.config.conditional_execution)); });
}
PyObject* get_validation(PyObject* self) {
  if (!deprecation_warning("connection_validation")) return nullptr;
  return read_shared<PyRuntimeConfig>(
      self, [](RuntimeConfigData& d) { return frame::str(core::to_string(d.connection_validation)); });
}
int set_validation(PyObject* self, PyObject* v) {
  std::string_view text;
  if (!frame::arg_str(v, "v", text)) return -1;
  return write_exclusive<PyRuntimeConfig>(self, [&](RuntimeConfigData& d) {
    core::ConnectionValidation mode;
    if (!parse_connection_validation(text, mode) || !deprecation_warning("connection_validation")) return false;
    d.connection_validation = mode;
    return true;
  });
}

template <std::optional<bool> RuntimeConfigData::*Field>
struct DeprecatedFlag {
  static const char* name();
  static PyObject* get(PyObject* self) {
    if (!deprecation_warning(name())) return nullptr;
    return read_shared<PyRuntimeConfig>(
        self, [](RuntimeConfigData& d) { return frame::boolean((d.*Field).value_or(false)); });
  }
  static int set(PyObject* self, PyObject* v) {
    bool b = false;
    if (!frame::arg_bool(v, "v", b)) return -1;
    return write_exclusive<PyRuntimeConfig>(self, [&](RuntimeConfigData& d) {
      if (!deprecation_warning(name())) return false;
      d.*Field = b;
      return true;
    });
  }
};
using Monitoring = DeprecatedFlag<&RuntimeConfigData::enable_monitoring>;
using ResourceLimits = DeprecatedFlag<&RuntimeConfigData::enable_resource_limits>;
using Security = DeprecatedFlag<&RuntimeConfigData::enable_security>;
using Audit = DeprecatedFlag<&RuntimeConfigData::enable_audit>;
template <> const char* Monitoring::name() { return "enable_monitoring"; }
template <> const char* ResourceLimits::name() { return "enable_resource_limits"; }
template <> const char* Security::name() { return "enable_security"; }
template <> const char* Audit::name() { return "enable_audit"; }

PyObject* get_node_timeout(PyObject* self) {
  return read_shared<PyRuntimeConfig>(self,
                                      [](RuntimeConfigData& d) { return limit_py(d.node_timeout); });
}
PyObject* get_workflow_timeout(PyObject* self) {
  return read_shared<PyRuntimeConfig>(self,
                                      [](RuntimeConfigData& d) { return limit_py(d.workflow_timeout); });
}

#define QV_DEPRECATED_DOC(what) \
  "Deprecated, no effect: the value last supplied. " what

PyGetSetDef kConfigGetSets[] = {
    frame::property<&get_debug, &set_debug>("debug", "Enable debug logging."),
    frame::property<&get_nodes, &set_nodes>("max_concurrent_nodes",
                                            "Maximum concurrent nodes (0 = auto-detect from CPU count)."),
    frame::property<&get_cycles, &set_cycles>("enable_cycles", "Whether cyclic workflow graphs are allowed."),
    frame::getter<&get_conditional>(
        "conditional_execution",
        "Conditional execution mode: \"skip\" or \"evaluate_all\".\n\n"
        "Always the canonical lower-case spelling, whichever accepted alias was supplied."),
    frame::property<&get_validation, &set_validation>(
        "connection_validation",
        QV_DEPRECATED_DOC("Connection validation runs in `WorkflowBuilder.build`, which never sees a "
                          "`RuntimeConfig`, and rejects a connection naming a non-existent node unconditionally.")),
    frame::property<&Monitoring::get, &Monitoring::set>(
        "enable_monitoring",
        QV_DEPRECATED_DOC("Metrics are unconditional and cost nothing when no collector is installed.")),
    frame::property<&ResourceLimits::get, &ResourceLimits::set>(
        "enable_resource_limits",
        QV_DEPRECATED_DOC("The real limits are `max_nodes_per_workflow`, `max_concurrent_workflows` and "
                          "`max_workflow_duration`, each enforced whenever it is set.")),
    frame::property<&Security::get, &Security::set>(
        "enable_security",
        QV_DEPRECATED_DOC("Classification redaction and tenant scoping are unconditional and fail closed.")),
    frame::property<&Audit::get, &Audit::set>(
        "enable_audit", QV_DEPRECATED_DOC("The runtime has never written to the audit log.")),
    frame::getter<&get_node_timeout>("node_timeout", "Per-node execution timeout in seconds (None if not set)."),
    frame::getter<&get_workflow_timeout>("workflow_timeout",
                                         "Total workflow execution timeout in seconds (None if not set)."),
    frame::end_of_getsets(),
};

PyType_Slot kConfigSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&config_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&config_repr>)},
    {0, nullptr},
};

// ExecuteOpts ------------------------------------------------------------------

constexpr frame::Param kOptsParams[] = {{"soft_time_limit", false}, {"time_limit", false}};
constexpr frame::Signature kOptsSig{"ExecuteOpts.__new__()", kOptsParams, 2};

bool opts_limit(PyObject* o, const char* param, std::optional<Seconds>& out) {
  if (!frame::given(o)) return true;
  double v = 0;
  if (!frame::arg_f64(o, param, v)) return false;
  auto s = limit_seconds(std::string("ExecuteOpts.") + param, v);
  if (!s) return false;
  out = *s;
  return true;
}

PyObject* opts_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  if (!a.parse(kOptsSig, args, nargs, kwnames)) return nullptr;
  ExecuteOptsData d;
  if (!opts_limit(a[0], a.name(0), d.soft_time_limit) || !opts_limit(a[1], a.name(1), d.time_limit)) {
    return nullptr;
  }
  return PyExecuteOpts::create_in(type, d);
}

// "Some(1.5)" or "None", the float in its debug form.
std::string limit_text(const std::optional<Seconds>& s) {
  return frame::debug_string(s ? std::optional<double>(s->as_double()) : std::nullopt);
}

PyObject* opts_repr(PyObject* self) {
  frame::SharedBorrow b;
  if (!b.take(PyExecuteOpts::of(self)->borrow)) return nullptr;
  const auto& d = PyExecuteOpts::of(self)->value;
  return frame::str("ExecuteOpts(soft_time_limit=" + limit_text(d.soft_time_limit) +
                    ", time_limit=" + limit_text(d.time_limit) + ")");
}

PyObject* get_soft(PyObject* self) {
  frame::SharedBorrow b;
  if (!b.take(PyExecuteOpts::of(self)->borrow)) return nullptr;
  return limit_py(PyExecuteOpts::of(self)->value.soft_time_limit);
}
PyObject* get_hard(PyObject* self) {
  frame::SharedBorrow b;
  if (!b.take(PyExecuteOpts::of(self)->borrow)) return nullptr;
  return limit_py(PyExecuteOpts::of(self)->value.time_limit);
}

PyGetSetDef kOptsGetSets[] = {
    frame::getter<&get_soft>("soft_time_limit", "Soft time-limit in seconds (None = disabled)."),
    frame::getter<&get_hard>("time_limit", "Hard time-limit in seconds (None = disabled)."),
    frame::end_of_getsets(),
};

PyType_Slot kOptsSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&opts_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&opts_repr>)},
    {0, nullptr},
};

}  // namespace

frame::ClassSpec RuntimeConfigClass::spec() {
  return {"builtins.RuntimeConfig",
          frame::class_doc(
              "RuntimeConfig", kConfigSig,
              "Configuration for the workflow runtime.\n\n"
              "Exposes the engine configuration fields the runtime reads, plus five deprecated arguments\n"
              "that have no effect and remain accepted for one minor release cycle.\n\n"
              "Args:\n"
              "    debug: Enable debug logging (default: False).\n"
              "    max_concurrent_nodes: Maximum parallel node execution (default: 0 = auto).\n"
              "    enable_cycles: Allow cyclic workflow graphs (default: False).\n"
              "    conditional_execution: How conditional branches are handled, \"skip\" or \"evaluate_all\"\n"
              "        (default: \"skip\").\n"
              "    node_timeout: Per-node execution timeout in seconds (default: None).\n"
              "    workflow_timeout: Total workflow execution timeout in seconds (default: None).\n\n"
              "Deprecated arguments (no effect; removed in 5.0.0):\n"
              "    connection_validation, enable_monitoring, enable_resource_limits, enable_security and\n"
              "    enable_audit were engine fields that no code path ever read, so passing one never changed\n"
              "    execution; passing or reading one now emits a DeprecationWarning. They were removed rather\n"
              "    than wired up because wiring them would be fail-open: resource limits, classification\n"
              "    redaction and metrics are already unconditional, and a flag defaulting to False would turn\n"
              "    them off for every caller who never set it."),
          nullptr, kConfigGetSets, kConfigSlots};
}

frame::ClassSpec ExecuteOptsClass::spec() {
  return {"quorvel.ExecuteOpts",
          frame::class_doc(
              "ExecuteOpts", kOptsSig,
              "Per-invocation options for `Runtime.execute_with_opts()`.\n\nMirrors the engine's per-run "
              "options.\n\nsoft_time_limit (seconds, optional): a watchdog cancels an internal token after "
              "this\nduration; long-running callback bodies that poll their context's `check_cancellation()`\nreceive "
              "`SoftTimeLimitExceeded` and can flush state, write a checkpoint or close handles\nbefore returning "
              "(cooperative cancellation).\n\ntime_limit (seconds, optional): the entire workflow is wrapped in a hard "
              "timeout; on elapse\nthe runtime raises `RuntimeError` (workflow execution timed out), with no chance to "
              "flush state.\n\nSetting only one is valid. When both are set the soft limit fires first (graceful "
              "wind-down)\nand the hard limit aborts whatever is still running. A soft limit of 0.0 is treated as "
              "None,\nmatching stored task and schedule records (`WorkflowTask`, "
              "`WorkflowSchedule`).\n\nExample:\n\n```python\nopts = ExecuteOpts(soft_time_limit=300.0, "
              "time_limit=600.0)\ntry:\n    result = runtime.execute_with_opts(workflow, inputs, opts)\nexcept "
              "SoftTimeLimitExceeded:\n    save_checkpoint()\n```"),
          nullptr, kOptsGetSets, kOptsSlots};
}

}  // namespace quorvel::python
