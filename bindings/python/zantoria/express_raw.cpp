/*
 * Runs one raw SQL statement for a Python caller and answers its rows as a list of dicts. The
 * method borrows the express object, raw_sql_args copies the text and parameters into C++ values,
 * and raw_sql_rows moves them into a coroutine and waits for it. The copying has to come first
 * because the operation can go on after an interrupted wait, when the Python arguments may be
 * gone.
 */
#include "zantoria/express_raw.hpp"

#include <utility>

#include "zantoria/area_support.hpp"
#include "zantoria/express_call.hpp"

namespace quorvel::python {
namespace {

using ::quorvel::zantoria::RowMap;
using ::quorvel::zantoria::Zantoria;
using ::quorvel::zantoria::ZantoriaError;

// Owns the database object, so a wait left by Ctrl-C cannot outlive it.
boost::asio::awaitable<Result<std::vector<RowMap>, ZantoriaError>> run_raw(std::shared_ptr<Zantoria> db,
                                                                           std::string sql,
                                                                           std::vector<core::Value> params) {
  auto out = co_await db->execute_raw_params(std::move(sql), std::move(params));
  co_return out;
}

constexpr frame::Param kRawParams[] = {{"sql"}, {"params", false}};
constexpr frame::Signature kRawSig{"ZantoriaExpress.execute_raw()", kRawParams, 2};

}  // namespace

// On false `sql_out` may already hold the text, when it was `params` that failed, so a caller must
// drop both outputs. Omitted `params` succeed and leave `params_out` as it came in, which is empty
// in express_execute_raw.
bool raw_sql_args(PyObject* sql, PyObject* params, std::string& sql_out, std::vector<core::Value>& params_out) {
  std::string_view text;
  if (!frame::arg_str(sql, "sql", text)) return false;
  sql_out.assign(text);
  return !frame::given(params) || zantoria_area::arg_params(params, "params", params_out);
}

PyObject* raw_sql_rows(const std::shared_ptr<AsyncRuntime>& runtime, std::shared_ptr<Zantoria> db, std::string sql,
                       std::vector<core::Value> params, std::string_view failure_prefix) {
  // An absent runtime is thrown as a C++ CallError, not reported as nullptr with a Python error
  // set.
  if (!runtime) throw frame::CallError("GuardedRuntime dereferenced after its Drop took the runtime");
  auto op = run_raw(std::move(db), std::move(sql), std::move(params));
  std::optional<Result<std::vector<RowMap>, ZantoriaError>> out = wait_released(*runtime, std::move(op), OnInterrupt{{}, true});
  // The prefix is captured as a view, which is enough because the error is converted before
  // raw_sql_rows returns.
  return outcome_to_py(std::move(out), records_to_list, [failure_prefix](const ZantoriaError& e) {
    frame::raise(PyExc_RuntimeError, std::string(failure_prefix) + e.to_string());
  });
}

PyObject* express_execute_raw(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // Keeps the object borrowed until the rows are converted, since `state` below refers into it.
  frame::MethodCall<PyZantoriaExpress, 2> call;
  std::string sql;
  std::vector<core::Value> params;
  if (!call.begin(kRawSig, self, args, nargs, kwnames) || !raw_sql_args(call[0], call[1], sql, params)) return nullptr;
  ExpressState& state = call.value();
  return raw_sql_rows(state.runtime.handle(), state.express->handle(), std::move(sql), std::move(params));
}

const char kExpressExecuteRawDoc[] =
    "execute_raw($self, sql, params=None)\n--\n\nRun one SQL statement with the positional parameters of the list "
    "`params` (\"?\" placeholders on every database); returns the rows as a list of dicts, [] for a statement "
    "without rows. A failure raises RuntimeError \"SQL execution failed: ...\".";

}  // namespace quorvel::python
