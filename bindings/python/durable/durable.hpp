// What the durable store classes share: the process-wide durability runtime
// their database work runs on, the opening of their connection pools and
// the blocking method path (bridge/call.hpp). Records cross to
// and from Python through core_types/record_codecs.hpp.
//
// Every function that takes or returns PyObject* needs the interpreter lock
// and, on failure, returns nullptr/nullopt with the Python error set; the
// others say whether they may run without it.
#pragma once

#include <Python.h>

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "bridge/call.hpp"
#include "bridge/process_runtimes.hpp"
#include "common/result.hpp"
#include "frame/frame.hpp"

namespace quorvel::common::sql {
class Pool;
}

namespace quorvel::python::durable {

// Opens a pool of at most 10 connections on `url` (PostgreSQL or SQLite),
// blocking the calling thread; call it without the interpreter lock. Err is
// the driver's text fit to show: every connection URL in it has its user
// information masked, and the user names and passwords `url` carries (drivers
// quote them) become "***" (common/redact/url_credentials.hpp).
Result<std::shared_ptr<common::sql::Pool>, std::string> connect_pool(std::string_view url);

// Why a pool-backed store could not be opened: the shared runtime or the
// pool (`text` is the whole message), or the schema (`text` is "schema
// error: <masked text>", which the store's error type then frames).
struct OpenFailure {
  bool schema = false;
  std::string text;
};

// Opens a pool on `url` and creates the shared schema on it, on the calling
// thread (the shared runtime where a runtime's thread calls). Call without
// the interpreter lock.
Result<std::shared_ptr<common::sql::Pool>, OpenFailure> open_with_schema(std::string_view url);

// The constructor of a pool-backed class: copies the URL, opens the pool and
// the schema with the interpreter lock released, builds the store with
// `make(pool)` and puts it into a new object of `type`. A failure raises
// RuntimeError with the runtime's or pool's text, or `schema_text(text)`.
template <class PyClass, class Make, class SchemaText>
PyObject* construct_pool_store(PyTypeObject* type, std::string_view url_arg, Make make, SchemaText schema_text) {
  const std::string url(url_arg);
  auto opened = bridge::call_released([&url] { return open_with_schema(url); });
  if (!opened) {
    const OpenFailure& f = opened.error();
    frame::raise(PyExc_RuntimeError, f.schema ? schema_text(f.text) : f.text);
    return nullptr;
  }
  return PyClass::create_in(type, make(std::move(opened).value()));
}

// The four classes, added to the module in this order by register_durability.
bool add_sqlite_checkpoint_store_class(PyObject* module);
bool add_postgres_checkpoint_store_class(PyObject* module);
bool add_postgres_execution_store_class(PyObject* module);
bool add_postgres_dlq_class(PyObject* module);

}  // namespace quorvel::python::durable
