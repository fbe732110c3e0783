#include "zantoria/express/express_raw.hpp"

#include <cstdint>
#include <optional>
#include <utility>

#include "zantoria/connection/raw_blocking.hpp"

#include "zantoria/area_support.hpp"
#include "zantoria/express/express_call.hpp"

namespace quorvel::python {
namespace {

using ::quorvel::zantoria::RowMap;
using ::quorvel::zantoria::Zantoria;
using ::quorvel::zantoria::ZantoriaError;

// Own the database object, so a wait left by Ctrl-C cannot outlive it.
boost::asio::awaitable<Result<std::vector<RowMap>, ZantoriaError>> run_raw(std::shared_ptr<Zantoria> db,
                                                                           std::string sql,
                                                                           std::vector<core::Value> params,
                                                                           RawPool pool) {
  if (pool == RawPool::Lightweight) {
    auto out = co_await db->execute_lightweight(std::move(sql), std::move(params));
    co_return out;
  }
  auto out = co_await db->execute_raw_params(std::move(sql), std::move(params));
  co_return out;
}

boost::asio::awaitable<Result<std::uint64_t, ZantoriaError>> run_affected(std::shared_ptr<Zantoria> db,
                                                                          std::string sql,
                                                                          std::vector<core::Value> params) {
  auto out = co_await db->execute_raw_params_affected(std::move(sql), std::move(params));
  co_return out;
}

template <class T, class Convert>
PyObject* raw_outcome(const std::shared_ptr<AsyncRuntime>& runtime, boost::asio::awaitable<Result<T, ZantoriaError>> op,
                      Convert convert, std::string_view failure_prefix) {
  if (!runtime) throw frame::CallError("GuardedRuntime dereferenced after its Drop took the runtime");
  std::optional<Result<T, ZantoriaError>> out = bridge::call(database_calls(*runtime), std::move(op));
  return outcome_to_py(std::move(out), std::move(convert), [failure_prefix](const ZantoriaError& e) {
    frame::raise(PyExc_RuntimeError, std::string(failure_prefix) + e.to_string());
  });
}

constexpr frame::Param kRawParams[] = {{"sql"}, {"params", false}};

}  // namespace

constexpr frame::Signature kExpressExecuteRawSig{"ZantoriaExpress.execute_raw()", kRawParams, 2};

bool raw_sql_args(PyObject* sql, PyObject* params, std::string& sql_out, std::vector<core::Value>& params_out) {
  std::string_view text;
  if (!frame::arg_str(sql, "sql", text)) return false;
  sql_out.assign(text);
  return !frame::given(params) || zantoria_area::arg_params(params, "params", params_out);
}

PyObject* raw_sql_rows(const std::shared_ptr<AsyncRuntime>& runtime, std::shared_ptr<Zantoria> db, std::string sql,
                       std::vector<core::Value> params, std::string_view failure_prefix, RawPool pool) {
  return raw_outcome(runtime, run_raw(std::move(db), std::move(sql), std::move(params), pool), records_to_list,
                     failure_prefix);
}

PyObject* raw_sql_affected(const std::shared_ptr<AsyncRuntime>& runtime, std::shared_ptr<Zantoria> db, std::string sql,
                           std::vector<core::Value> params, std::string_view failure_prefix) {
  return raw_outcome(runtime, run_affected(std::move(db), std::move(sql), std::move(params)),
                     [](std::uint64_t n) { return PyLong_FromUnsignedLongLong(n); }, failure_prefix);
}

PyObject* raw_sql_rows_blocking(const std::shared_ptr<Zantoria>& db, const std::string& sql,
                                const std::vector<core::Value>& params, RawPool pool, std::string_view failure_prefix) {
  std::optional<::quorvel::zantoria::RawBlockingResult> out;
  {
    frame::GilRelease released;
    out.emplace(pool == RawPool::Lightweight ? ::quorvel::zantoria::execute_lightweight_blocking(*db, sql, params)
                                             : ::quorvel::zantoria::execute_raw_blocking(*db, sql, params));
  }
  if (!*out) {
    frame::raise(PyExc_RuntimeError, std::string(failure_prefix) + out->error().message);
    return nullptr;
  }
  if (!**out) {
    frame::raise(PyExc_RuntimeError, std::string(failure_prefix) + (**out).error().to_string());
    return nullptr;
  }
  return records_to_list(***out);
}

PyObject* express_execute_raw(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyZantoriaExpress, 2> call;
  std::string sql;
  std::vector<core::Value> params;
  if (!call.begin(kExpressExecuteRawSig, self, args, nargs, kwnames) || !raw_sql_args(call[0], call[1], sql, params))
    return nullptr;
  ExpressState& state = call.value();
  return raw_sql_rows(state.runtime.handle(), state.express->handle(), std::move(sql), std::move(params));
}

const char kExpressExecuteRawDoc[] =
    "Run one SQL statement with the positional parameters of the list "
    "`params` (\"?\" placeholders on every database); returns the rows as a list of dicts, [] for a statement "
    "without rows. A failure raises RuntimeError \"SQL execution failed: ...\".";

}  // namespace quorvel::python
