/*
 * Turns Python calls into raw-SQL bridge calls along one shared path. An entry point fixes the
 * signature and error prefix, and RawCall parses the arguments into native values before any SQL
 * starts. Row-returning calls then go through rows_on_runtime or rows_blocking, which differ in
 * whether the object's runtime handle is passed on; the affected-rows call uses RawCall directly
 * because its result is a count. The signatures and docstrings defined alongside are what the
 * class's method table refers to.
 */
#include "zantoria/connection/zantoria_raw.hpp"

#include <string>
#include <utility>
#include <vector>

#include "zantoria/express/express_raw.hpp"
#include "zantoria/connection/zantoria_class.hpp"

namespace quorvel::python {
namespace {

// The false marks params as optional, while sql must be given. Every signature below shares this
// array, so a change here alters all five methods.
constexpr frame::Param kRawParams[] = {{"sql"}, {"params", false}};

// Keeps the parsed call and the native copies of its arguments together. It has to outlive the
// bridge call, since state() refers into the object that call holds and the blocking route passes
// sql and params without moving them.
struct RawCall {
  frame::MethodCall<PyZantoria, 2> call;
  std::string sql;
  std::vector<core::Value> params;

  bool begin(const frame::Signature& sig, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
             PyObject* kwnames) {
    // The order matters: call[0] and call[1] are read only once begin has accepted the arguments.
    // If either step fails, the result is false with a Python exception already set, so callers
    // just return nullptr.
    return call.begin(sig, self, args, nargs, kwnames) && raw_sql_args(call[0], call[1], sql, params);
  }
  ZantoriaState& state() { return call.value(); }
};

PyObject* rows_on_runtime(const frame::Signature& sig, RawPool pool, const char* prefix, PyObject* self,
                          PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  RawCall c;
  if (!c.begin(sig, self, args, nargs, kwnames)) return nullptr;
  // sql and params are moved out, so c must not be used for them afterwards; c itself lives until
  // the bridge has returned its result.
  return raw_sql_rows(c.state().runtime.handle(), c.state().core, std::move(c.sql), std::move(c.params), prefix, pool);
}

PyObject* rows_blocking(const frame::Signature& sig, RawPool pool, const char* prefix, PyObject* self,
                        PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  RawCall c;
  if (!c.begin(sig, self, args, nargs, kwnames)) return nullptr;
  // No runtime handle is passed here, which is what keeps this route off the object's runtime.
  // Note that pool and prefix come in the opposite order to raw_sql_rows.
  return raw_sql_rows_blocking(c.state().core, c.sql, c.params, pool, prefix);
}

}  // namespace

// constexpr alone would give these internal linkage; the extern declarations in the included
// header make them visible to other sources. The 2 matches the entries of kRawParams and the size
// in RawCall's MethodCall, so change them together.
constexpr frame::Signature kZantoriaExecuteRawSig{"Zantoria.execute_raw()", kRawParams, 2};
constexpr frame::Signature kZantoriaExecuteRawParamsAffectedSig{"Zantoria.execute_raw_params_affected()", kRawParams,
                                                                2};
constexpr frame::Signature kZantoriaExecuteLightweightSig{"Zantoria.execute_lightweight()", kRawParams, 2};
constexpr frame::Signature kZantoriaExecuteRawBlockingSig{"Zantoria.execute_raw_blocking()", kRawParams, 2};
constexpr frame::Signature kZantoriaExecuteLightweightBlockingSig{"Zantoria.execute_lightweight_blocking()", kRawParams,
                                                                  2};

PyObject* zantoria_execute_raw(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return rows_on_runtime(kZantoriaExecuteRawSig, RawPool::Primary, "SQL execution failed: ", self, args, nargs,
                         kwnames);
}

PyObject* zantoria_execute_raw_params_affected(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                               PyObject* kwnames) {
  RawCall c;
  if (!c.begin(kZantoriaExecuteRawParamsAffectedSig, self, args, nargs, kwnames)) return nullptr;
  return raw_sql_affected(c.state().runtime.handle(), c.state().core, std::move(c.sql), std::move(c.params),
                          "SQL execution failed: ");
}

PyObject* zantoria_execute_lightweight(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return rows_on_runtime(kZantoriaExecuteLightweightSig, RawPool::Lightweight,
                         "lightweight SQL execution failed: ", self, args, nargs, kwnames);
}

PyObject* zantoria_execute_raw_blocking(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return rows_blocking(kZantoriaExecuteRawBlockingSig, RawPool::Primary, "SQL execution failed (blocking): ", self,
                       args, nargs, kwnames);
}

PyObject* zantoria_execute_lightweight_blocking(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                                PyObject* kwnames) {
  return rows_blocking(kZantoriaExecuteLightweightBlockingSig, RawPool::Lightweight,
                       "lightweight SQL execution failed (blocking): ", self, args, nargs, kwnames);
}

// Adjacent string literals are joined by the compiler, so each docstring below ends with this
// sentence. The text before it must therefore end in a space.
#define QV_RAW_ARGS_DOC \
  "\"?\" placeholders on every database, bound in order from the list `params` (None or missing: none)."

const char kZantoriaExecuteRawDoc[] =
    "Run one SQL statement on the main pool; returns its rows as a "
    "list of dicts ([] without a result set). " QV_RAW_ARGS_DOC;
const char kZantoriaExecuteRawParamsAffectedDoc[] =
    "Run one SQL statement on the main pool; returns "
    "the number of rows it affected. " QV_RAW_ARGS_DOC;
const char kZantoriaExecuteLightweightDoc[] =
    "Run one SQL statement on the lightweight pool (the main "
    "pool when there is none); returns its rows as a list of dicts. " QV_RAW_ARGS_DOC;
const char kZantoriaExecuteRawBlockingDoc[] =
    "execute_raw without this object's runtime: safe from "
    "synchronous code running on a worker of another runtime. " QV_RAW_ARGS_DOC;
const char kZantoriaExecuteLightweightBlockingDoc[] =
    "execute_lightweight without this object's "
    "runtime. " QV_RAW_ARGS_DOC;

#undef QV_RAW_ARGS_DOC

}  // namespace quorvel::python
