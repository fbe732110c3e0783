// Raw SQL on a database object: the one bridge that runs a statement with
// positional parameters on an object's runtime and answers its rows as a
// list of dicts, and ZantoriaExpress.execute_raw on it.
//
// Need the interpreter lock; nullptr/false means a Python exception is set.
#pragma once

#include <Python.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/async_runtime.hpp"
#include "core/value/value.hpp"
#include "frame/frame.hpp"
#include "zantoria/connection/zantoria.hpp"

namespace quorvel::python {

// The (sql, params=None) arguments of the raw-SQL methods: `sql` a str,
// `params` missing or None for none, else a list (a tuple refused with the
// type-check TypeError naming 'list', noted `params`), its items converted
// in order.
bool raw_sql_args(PyObject* sql, PyObject* params, std::string& sql_out, std::vector<core::Value>& params_out);

// Which of the database object's pools a raw statement runs on: the
// lightweight one when the object has one, else the primary.
enum class RawPool { Primary, Lightweight };

// Runs `sql` with `params` on `db`'s pool, on `runtime`, with the
// interpreter lock released (blocking in place on a runtime worker, on a
// side thread inside a current-thread runtime). The rows in the order the
// database gave them, one dict each; a failure raises RuntimeError
// `failure_prefix` + the error's text, never a tenant class.
PyObject* raw_sql_rows(const std::shared_ptr<AsyncRuntime>& runtime, std::shared_ptr<::quorvel::zantoria::Zantoria> db,
                       std::string sql, std::vector<core::Value> params,
                       std::string_view failure_prefix = "SQL execution failed: ", RawPool pool = RawPool::Primary);
// The same on the primary pool, answering the rows affected as an int.
PyObject* raw_sql_affected(const std::shared_ptr<AsyncRuntime>& runtime,
                           std::shared_ptr<::quorvel::zantoria::Zantoria> db, std::string sql,
                           std::vector<core::Value> params, std::string_view failure_prefix);
// The framework's blocking entry points, with the interpreter lock
// released: no runtime of the caller's or the object's is touched (a
// runtime of their own on this thread, or a bridge thread when this one is
// inside a runtime).
PyObject* raw_sql_rows_blocking(const std::shared_ptr<::quorvel::zantoria::Zantoria>& db, const std::string& sql,
                                const std::vector<core::Value>& params, RawPool pool, std::string_view failure_prefix);

PyObject* express_execute_raw(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
extern const char kExpressExecuteRawDoc[];
extern const frame::Signature kExpressExecuteRawSig;

}  // namespace quorvel::python
