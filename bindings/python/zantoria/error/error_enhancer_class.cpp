// ErrorEnhancer.enhance: the caller's error text, redacted, becomes a
// framework error of the kind its wording names, so the one enhancer of the
// framework gives the same context and suggestions here as for the
// framework's own errors.
#include "zantoria/error/error_enhancer_class.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/redact/driver_error.hpp"
#include "common/redact/url_mask.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "zantoria/area_support.hpp"
#include "zantoria/error/error_enhancer.hpp"
#include "zantoria/express/express_args.hpp"

namespace quorvel::python {
namespace {

using ::quorvel::zantoria::ErrorContext;
using ::quorvel::zantoria::ErrorEnhancer;
using ::quorvel::zantoria::ZantoriaError;
using K = ::quorvel::zantoria::ZantoriaErrorKinds;

bool mentions(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

// The caller's text may be a driver's, with row values and connection
// URLs in it: it is redacted as driver texts are before anything reads it,
// so no category shows a value and no value picks the category.
std::string redacted(std::string_view message) {
  return common::redact::mask_db_urls(common::redact::redact_driver_error(message).text);
}

// The first test that holds wins; the tests are case-sensitive, so a
// driver's "Duplicate entry" alone reads as a query-building error.
ZantoriaError categorised(std::string message) {
  if (mentions(message, "not found")) return ZantoriaError(K::NotFound{std::move(message)});
  if (mentions(message, "conflict") || mentions(message, "duplicate")) {
    return ZantoriaError(K::Conflict{std::move(message)});
  }
  if (mentions(message, "configuration") || mentions(message, "url")) return ZantoriaError::config(std::move(message));
  if (mentions(message, "model definition")) return ZantoriaError(K::ModelDefinition{std::move(message)});
  return ZantoriaError::query_build(std::move(message));
}

constexpr frame::Param kEnhanceParams[] = {
    {"error_message"}, {"model", false}, {"table", false}, {"sql", false}, {"known_columns", false}};
constexpr frame::Signature kEnhanceSig{"enhance()", kEnhanceParams, 5};

PyObject* enhance(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<5> a;
  if (!a.parse(kEnhanceSig, args, nargs, kwnames)) return nullptr;
  std::string_view message;
  ErrorContext context;
  if (!frame::arg_str(a[0], "error_message", message) ||
      !zantoria_area::opt_str(a[1], "model", context.model) ||
      !zantoria_area::opt_str(a[2], "table", context.table) ||
      !zantoria_area::opt_str(a[3], "sql", context.sql)) {
    return nullptr;
  }
  if (frame::given(a[4]) && !str_sequence_from_py(a[4], "known_columns", context.known_columns)) return nullptr;

  const auto enhanced = ErrorEnhancer::enhance(categorised(redacted(message)), context);
  frame::Ref dict = frame::Ref::steal(PyDict_New());
  if (!dict || !zantoria_area::set_item(dict.get(), "original_message", frame::str(enhanced.original_message)) ||
      !zantoria_area::set_item(dict.get(), "context", frame::str(enhanced.context)) ||
      !zantoria_area::set_item(dict.get(), "suggestion", frame::optional_str(enhanced.suggestion))) {
    return nullptr;
  }
  return dict.release();
}

PyObject* enhancer_repr(PyObject*) { return frame::str("ErrorEnhancer()"); }

PyMethodDef kMethods[] = {
    frame::static_method<&enhance>(
        "enhance",
        "enhance(error_message, model=None, table=None, sql=None, known_columns=None)\n--\n\n"
        "Enhance an error message with context and suggestions.\n\n"
        "Args:\n"
        "    error_message: the error text to enhance.\n"
        "    model: the model name for the context, or None.\n"
        "    table: the table name for the context, or None.\n"
        "    sql: the failing SQL text, or None (kept with the context, shown by no message).\n"
        "    known_columns: a sequence of column names for the did-you-mean suggestion, or None.\n\n"
        "Returns:\n"
        "    dict with \"original_message\" (str), \"context\" (str) and \"suggestion\" (str or None)."),
    frame::end_of_methods(),
};

PyType_Slot kSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&enhancer_repr>)},
    {0, nullptr},
};

}  // namespace

frame::ClassSpec ErrorEnhancerClass::spec() {
  return {"builtins.ErrorEnhancer",
          "Enhanced error messages with context and fix suggestions.\n\n"
          "Wraps errors of the database framework with context such as the failing SQL query, parameter\n"
          "values, model and table names, and a suggested fix. All methods are static.\n\n"
          "Example:\n"
          "    info = ErrorEnhancer.enhance(\"query build error: unknown column 'nme'\",\n"
          "                                 \"User\", \"users\", None, [\"id\", \"name\", \"email\"])\n"
          "    print(info[\"suggestion\"])  # Did you mean column 'name'?",
          kMethods, nullptr, kSlots};
}

}  // namespace quorvel::python
