/*
 * Turns the framework's logging presets into Python values and gives read access to their
 * settings. The three presets without arguments share one template, while custom() fills in
 * defaults, converts its arguments and resolves the level text before it builds a value. All four
 * factories end in PyLoggingConfig::create, and the getters and the repr read the stored value
 * through read_shared. The tables near the end bind these functions to their Python names, and
 * spec() hands the tables to the class frame.
 */
#include "zantoria/monitor/logging_config_class.hpp"

#include <string>
#include <string_view>

#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"

namespace quorvel::python::zantoria_area {
namespace {

using ::quorvel::zantoria::LoggingConfig;

constexpr frame::Signature kProductionSig{"LoggingConfig.production()", {}, 0};
constexpr frame::Signature kDevelopmentSig{"LoggingConfig.development()", {}, 0};
constexpr frame::Signature kQuietSig{"LoggingConfig.quiet()", {}, 0};

// Both the factory and the signature are template arguments, so each preset becomes a plain
// function of its own that fits a method table row. Sig is a pointer because it must name an
// object with static storage, which the constants above have.
template <LoggingConfig (*Make)(), const frame::Signature* Sig>
PyObject* preset(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<> a;
  if (!a.parse(*Sig, args, nargs, kwnames)) return nullptr;
  return PyLoggingConfig::create(Make());
}

// The `false` entries mark arguments that may be left out; custom() then finds a null slot and
// keeps its default. The order here fixes the indexes a[0] to a[3] used there.
constexpr frame::Param kCustomParams[] = {
    {"log_queries", false}, {"log_results", false}, {"log_timing", false}, {"level", false}};
constexpr frame::Signature kCustomSig{"LoggingConfig.custom()", kCustomParams, 4};

PyObject* custom(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<4> a;
  if (!a.parse(kCustomSig, args, nargs, kwnames)) return nullptr;
  // Defaults for omitted arguments. The docstring in kMethods repeats them, so the two have to
  // change together. custom(log_results=True) ends with queries, results and timing all true and
  // level "debug".
  bool queries = true, results = false, timing = true;
  std::string_view level_text = "debug";
  // Evaluated left to right and stopped at the first failed conversion, so the exception that
  // reaches Python belongs to the first bad argument.
  if ((a[0] != nullptr && !frame::arg_bool(a[0], "log_queries", queries)) ||
      (a[1] != nullptr && !frame::arg_bool(a[1], "log_results", results)) ||
      (a[2] != nullptr && !frame::arg_bool(a[2], "log_timing", timing)) ||
      (a[3] != nullptr && !frame::arg_str(a[3], "level", level_text))) {
    return nullptr;
  }
  auto level = ::quorvel::zantoria::parse_log_level(level_text);
  // An unknown level is reported as ValueError with the parser's own text, before any config
  // object is made.
  if (!level) {
    frame::raise(PyExc_ValueError, level.error());
    return nullptr;
  }
  return PyLoggingConfig::create(LoggingConfig::custom(queries, results, timing, *level));
}

constexpr frame::Signature kApplySig{"LoggingConfig.apply()", {}, 0};

PyObject* apply(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyLoggingConfig> call;
  if (!call.begin(kApplySig, self, args, nargs, kwnames)) return nullptr;
  ::quorvel::zantoria::apply_logging_config(call.value());
  return frame::none();
}

PyObject* log_queries(PyObject* self) {
  return frame::read_shared<PyLoggingConfig>(self,
                                             [](const LoggingConfig& c) { return frame::boolean(c.log_queries); });
}
PyObject* log_results(PyObject* self) {
  return frame::read_shared<PyLoggingConfig>(self,
                                             [](const LoggingConfig& c) { return frame::boolean(c.log_results); });
}
PyObject* log_timing(PyObject* self) {
  return frame::read_shared<PyLoggingConfig>(self, [](const LoggingConfig& c) { return frame::boolean(c.log_timing); });
}
PyObject* preset_name(PyObject* self) {
  return frame::read_shared<PyLoggingConfig>(self, [](const LoggingConfig& c) { return frame::str(c.preset_name); });
}

PyObject* config_repr(PyObject* self) {
  // The level is not part of the text, so two custom configs that differ only in level print
  // alike.
  return frame::read_shared<PyLoggingConfig>(self, [](const LoggingConfig& c) {
    const auto flag = [](bool b) { return b ? "True" : "False"; };
    return frame::str("LoggingConfig(preset=" + c.preset_name + ", queries=" + flag(c.log_queries) +
                      ", results=" + flag(c.log_results) + ", timing=" + flag(c.log_timing) + ")");
  });
}

// CPython's method descriptors point into this table, so it needs static storage and the end row.
// The `name(...)\n--\n\n` head of each docstring is the form CPython splits off as
// __text_signature__; with a changed marker it would stay in the visible help text.
PyMethodDef kMethods[] = {
    frame::static_method<&preset<&LoggingConfig::production, &kProductionSig>>(
        "production", "production()\n--\n\nProduction preset: errors only, no SQL logging."),
    frame::static_method<&preset<&LoggingConfig::development, &kDevelopmentSig>>(
        "development",
        "development()\n--\n\nDevelopment preset: SQL queries at DEBUG, results at TRACE, timing enabled."),
    frame::static_method<&preset<&LoggingConfig::quiet, &kQuietSig>>("quiet",
                                                                     "quiet()\n--\n\nQuiet preset: no logging at all."),
    frame::static_method<&custom>(
        "custom",
        "custom(log_queries=True, log_results=False, log_timing=True, level=\"debug\")\n--\n\nCustom preset with "
        "full control.\n\n`level` is one of \"error\", \"warn\" (or \"warning\"), \"info\", \"debug\" and "
        "\"trace\", exactly as written.\n\nRaises:\n    ValueError: For any other level text."),
    frame::method<&apply>("apply",
                          "apply($self)\n--\n\nApply this logging configuration globally.\n\nAnnounces the "
                          "configuration as one INFO event on the target quorvel_zantoria::logging; no log level "
                          "or output of the process is changed."),
    frame::end_of_methods(),
};

PyGetSetDef kGetSets[] = {
    frame::getter<&log_queries>("log_queries", "Whether SQL query logging is enabled."),
    frame::getter<&log_results>("log_results", "Whether SQL result logging is enabled."),
    frame::getter<&log_timing>("log_timing", "Whether timing logging is enabled."),
    frame::getter<&preset_name>("preset_name", "The preset name."),
    frame::end_of_getsets(),
};

PyType_Slot kSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&config_repr>)},
    {0, nullptr},
};

}  // namespace

// The fields are name, doc, methods, getsets and slots. CPython takes the part of the name before
// the last dot as the type's __module__.
frame::ClassSpec LoggingConfigClass::spec() {
  return {"builtins.LoggingConfig", "Configurable logging presets for Zantoria operations.", kMethods, kGetSets,
          kSlots};
}

}  // namespace quorvel::python::zantoria_area
