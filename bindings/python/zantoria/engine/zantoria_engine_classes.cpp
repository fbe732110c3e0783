// ZantoriaEngine and ZantoriaEngineBuilder. Both ways to an engine end in
// one construction: the framework's build of a builder copy on the database
// runtime with the interpreter lock released.
#include "zantoria/engine/zantoria_engine_classes.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "common/redact/url_credentials.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "zantoria/area_support.hpp"
#include "zantoria/classification/classification_classes.hpp"
#include "zantoria/runtime_call.hpp"

namespace quorvel::python::zantoria_area {
namespace {

using zantoria::ZantoriaEngine;
using zantoria::ZantoriaEngineBuilder;
using zantoria::ZantoriaError;

using BuildResult = Result<std::shared_ptr<ZantoriaEngine>, ZantoriaError>;

// The coroutine owns its builder, so nothing it reads lives on the
// caller's stack.
boost::asio::awaitable<BuildResult> build_owned(ZantoriaEngineBuilder builder) {
  // The builder is a by-value parameter and so lives in the coroutine frame until co_return;
  // whatever the build still refers to there outlasts the await.
  auto op = std::move(builder).build();
  BuildResult built = co_await std::move(op);
  co_return built;
}

// A new engine of `type` from a copy of `builder`, connected on the
// database runtime. On failure nothing stays open.
PyObject* construct(PyTypeObject* type, const ZantoriaEngineBuilder& builder) {
  // Calling build_owned copies the builder into the coroutine, so the caller's one is never
  // consumed. Two build() calls on one builder therefore connect twice, each from the same
  // settings.
  auto made = connect_on_database_runtime(build_owned(builder), &ZantoriaEngine::connection_failed_message);
  if (!made) return nullptr;
  // The caller decides `type`: engine_new forwards the type Python asked for, builder_build passes
  // the registered engine class. Runtime handle and engine move together into the one state
  // object.
  return PyZantoriaEngine::create_in(type, EngineState{std::move(made->runtime), std::move(made->value)});
}

// --- ZantoriaEngine

constexpr frame::Param kNewParams[] = {{"database_url"}, {"slow_query_threshold_ms", false, "1000"}};
// Both parameters may be positional. The default in the table is text; the number that applies to
// an omitted threshold is the initialiser in engine_new, so the two must be changed together.
constexpr frame::Signature kNewSig{"ZantoriaEngine.__new__()", kNewParams, 2};

// The direct way to an engine: it fills a temporary builder and joins the builder's path in
// construct(). It sets just the URL and the threshold; the validation and classification toggles
// are reached through builder().
PyObject* engine_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  if (!a.parse(kNewSig, args, nargs, kwnames)) return nullptr;
  std::string_view url;
  std::uint64_t threshold_ms = 1000;
  if (!frame::arg_str(a[0], a.name(0), url)) return nullptr;
  // A null slot means the argument was omitted and keeps 1000. An explicit 0 is not replaced and
  // reaches the builder as 0.
  if (a[1] != nullptr && !frame::arg_u64(a[1], a.name(1), threshold_ms)) return nullptr;
  ZantoriaEngineBuilder builder{std::string(url)};
  builder.slow_query_threshold_ms(threshold_ms);
  return construct(type, builder);
}

constexpr frame::Param kBuilderParams[] = {{"database_url"}};
constexpr frame::Signature kBuilderSig{"builder()", kBuilderParams, 1};

PyObject* engine_builder(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kBuilderSig, args, nargs, kwnames)) return nullptr;
  std::string_view url;
  if (!frame::arg_str(a[0], a.name(0), url)) return nullptr;
  // The URL is copied because the builder outlives this call and the argument that the view was
  // taken from.
  return PyZantoriaEngineBuilder::create(ZantoriaEngineBuilder{std::string(url)});
}

// Tests for the presence of a layer, not its content: the empty default layer that
// enable_validation() installs already counts as true.
PyObject* engine_has_validation(PyObject* self) {
  return frame::read_shared<PyZantoriaEngine>(
      self, [](const EngineState& s) { return frame::boolean(s.engine->validation() != nullptr); });
}

PyObject* engine_has_classification(PyObject* self) {
  return frame::read_shared<PyZantoriaEngine>(
      self, [](const EngineState& s) { return frame::boolean(s.engine->classification() != nullptr); });
}

// Gives lower-case words for the reprs, which therefore show true and false rather than Python's
// True and False.
const char* word(bool b) { return b ? "true" : "false"; }

// An engine with validation alone reads "ZantoriaEngine(validation=true, classification=false)".
// The database URL is left out here, unlike in the builder's repr.
PyObject* engine_repr(PyObject* self) {
  return frame::read_shared<PyZantoriaEngine>(self, [](const EngineState& s) {
    return frame::str(std::string("ZantoriaEngine(validation=") + word(s.engine->validation() != nullptr) +
                      ", classification=" + word(s.engine->classification() != nullptr) + ")");
  });
}

// CPython walks this table up to its terminating entry, so end_of_methods() has to stay last. The
// getset and slot tables below follow the same rule.
PyMethodDef kEngineMethods[] = {
    frame::static_method<&engine_builder>("builder", kBuilderSig, "Returns a builder for fluent configuration."),
    frame::end_of_methods(),
};

PyGetSetDef kEngineGetSets[] = {
    frame::getter<&engine_has_validation>("has_validation", "Whether validation is configured."),
    frame::getter<&engine_has_classification>("has_classification", "Whether classification masking is configured."),
    frame::end_of_getsets(),
};

// The connect happens in tp_new and there is no tp_init, so a failed connect yields no object at
// all rather than an unconnected engine.
PyType_Slot kEngineSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&engine_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&engine_repr>)},
    {0, nullptr},
};

// --- ZantoriaEngineBuilder

PyObject* same_builder(PyObject* self) { return Py_NewRef(self); }

constexpr frame::Signature kEnableValidationSig{"ZantoriaEngineBuilder.enable_validation()", {}, 0};

// The toggles share this shape: MutatingCall holds the builder exclusively, the value is changed
// in place, and a new reference to the same object is returned. A chain of calls thus edits one
// builder, and a variable still holding it sees the changes.
PyObject* builder_enable_validation(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MutatingCall<PyZantoriaEngineBuilder> call;
  if (!call.begin(kEnableValidationSig, self, args, nargs, kwnames)) return nullptr;
  call.value().enable_validation();
  return same_builder(self);
}

constexpr frame::Param kEnableClassificationParams[] = {{"mask_threshold", false}, {"audit_access", false, "False"}};
constexpr frame::Signature kEnableClassificationSig{"ZantoriaEngineBuilder.enable_classification()",
                                                    kEnableClassificationParams, 2};

PyObject* builder_enable_classification(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                        PyObject* kwnames) {
  frame::MutatingCall<PyZantoriaEngineBuilder, 2> call;
  if (!call.begin(kEnableClassificationSig, self, args, nargs, kwnames)) return nullptr;
  // Applies when the threshold is omitted and also when it is None.
  zantoria::DataClassification threshold = zantoria::DataClassification::Sensitive;
  bool audit = false;
  if (frame::given(call[0]) && !arg_value<PyDataClassification>(call[0], call.name(0), threshold)) return nullptr;
  // Tested for null alone, so an explicit None goes to arg_bool instead of selecting the default
  // as it does for the threshold.
  if (call[1] != nullptr && !frame::arg_bool(call[1], call.name(1), audit)) return nullptr;
  // Reached after both arguments have converted, so a bad second argument leaves the builder's
  // earlier classification settings as they were.
  call.value().enable_classification(threshold, audit);
  return same_builder(self);
}

constexpr frame::Param kSlowParams[] = {{"ms"}};
constexpr frame::Signature kSlowSig{"ZantoriaEngineBuilder.slow_query_threshold_ms()", kSlowParams, 1};

PyObject* builder_slow_query_threshold_ms(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MutatingCall<PyZantoriaEngineBuilder, 1> call;
  if (!call.begin(kSlowSig, self, args, nargs, kwnames)) return nullptr;
  // A placeholder that is never applied: `ms` is a required parameter, so arg_u64 either
  // overwrites it or the call returns.
  std::uint64_t ms = 0;
  if (!frame::arg_u64(call[0], call.name(0), ms)) return nullptr;
  call.value().slow_query_threshold_ms(ms);
  return same_builder(self);
}

constexpr frame::Signature kBuildSig{"ZantoriaEngineBuilder.build()", {}, 0};

// The shared borrow lasts through the connect, so a toggle from another
// thread meanwhile fails rather than changing what is being built.
PyObject* builder_build(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyZantoriaEngineBuilder> call;
  if (!call.begin(kBuildSig, self, args, nargs, kwnames)) return nullptr;
  // Resolved before connecting, so a failure to get the class costs no database connection.
  PyTypeObject* type = PyZantoriaEngine::type();
  if (type == nullptr) return nullptr;
  return construct(type, call.value());
}

PyObject* builder_repr(PyObject* self) {
  return frame::read_shared<PyZantoriaEngineBuilder>(self, [](const ZantoriaEngineBuilder& b) {
    const auto& t = b.slow_query_threshold();
    // Whole milliseconds, with the rest cut off: 2 s and 500,900,000 ns give 2 * 1000 + 500 =
    // 2500.
    const std::uint64_t ms = t.secs * 1000 + t.nanos / 1'000'000;
    // A database URL can carry a password and a repr easily ends up in logs, so the URL goes
    // through the masking helper first. Do not put database_url() into the text directly.
    return frame::str("ZantoriaEngineBuilder(url='" + common::redact::mask_db_url_for_display(b.database_url()) +
                      "', validation=" + word(b.validation() != nullptr) +
                      ", classification=" + word(b.classification() != nullptr) + ", slow_ms=" + std::to_string(ms) +
                      ")");
  });
}

PyMethodDef kBuilderMethods[] = {
    frame::method<&builder_enable_validation>("enable_validation", kEnableValidationSig,
                                              "Enable write-side validation with a default empty layer."),
    frame::method<&builder_enable_classification>(
        "enable_classification", kEnableClassificationSig,
        "Enable read-side classification masking. Values at or above `mask_threshold` (a\nDataClassification; "
        "sensitive when None) are masked on read; `audit_access` logs access\nto classified data."),
    frame::method<&builder_slow_query_threshold_ms>("slow_query_threshold_ms", kSlowSig,
                                                    "Set the slow-query threshold in milliseconds (default: 1000)."),
    frame::method<&builder_build>("build", kBuildSig, "Build the engine, opening the database connection."),
    frame::end_of_methods(),
};

// No tp_new is listed, since builders are made by engine_builder, which supplies the URL they
// need.
PyType_Slot kBuilderSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&builder_repr>)},
    {0, nullptr},
};

}  // namespace

// The doc text is built from kNewSig, the signature engine_new parses with, so the documented
// parameters and the accepted ones cannot drift apart.
frame::ClassSpec ZantoriaEngineClass::spec() {
  return {
      "builtins.ZantoriaEngine",
      frame::class_doc(
          "ZantoriaEngine", kNewSig,
          "Unified engine that combines connection, validation, classification and query tracking.\n\nWraps a database "
          "object with these features as a single entry point for production\ndatabase operations.\n\nRaises:\n    "
          "RuntimeError: \"ZantoriaEngine connection failed: ...\" when connecting fails."),
      kEngineMethods, kEngineGetSets, kEngineSlots};
}

// The null stands where the getset table would be: Python sees the builder's settings through its
// repr, not through attributes.
frame::ClassSpec ZantoriaEngineBuilderClass::spec() {
  return {"builtins.ZantoriaEngineBuilder",
          "Fluent configuration of a ZantoriaEngine, made by ZantoriaEngine.builder(database_url).\n\n"
          "The toggles return the builder itself; build() connects and may be called again.",
          kBuilderMethods, nullptr, kBuilderSlots};
}

}  // namespace quorvel::python::zantoria_area
