// RowStream: one statement's rows in batches, over one pooled connection
// held by the framework's row stream until close or release.
//
// The state sits behind one blocking mutex, waited for with the
// interpreter lock released (its holder may be waiting for that lock to
// come back). Iteration hands out rows from a buffer of at most one batch
// and fetches the next batch only when it is empty; next_batch fetches a
// batch of its own and leaves the buffer alone; close discards the buffer,
// ends the stream (CLOSE and COMMIT on PostgreSQL) and gives the
// connection back. Every fetch and close runs on the runtime of the object
// that opened the stream, with the interpreter lock released; a failed
// fetch leaves the stream as it was, so the next call tries again.
//
// Need the interpreter lock; nullptr means a Python exception is set.
#pragma once

#include <Python.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "bridge/async_runtime.hpp"
#include "core/value/value.hpp"
#include "frame/frame.hpp"
#include "zantoria/stream/row_stream.hpp"

namespace quorvel::python {

// Owned by the Python object alone (a fetch borrows the stream under `mu`),
// so its buffered dicts go with the interpreter lock held.
struct RowStreamState {
  std::mutex mu;
  frame::Ref buffer;  // a list of the batch's dicts, handed out from `next`
  Py_ssize_t next = 0;
  std::optional<::quorvel::zantoria::RowStream> stream;  // none once closed
  bool exhausted = false;
};

// The runtime is declared first so that it is released last.
struct RowStreamValue {
  GuardedRuntime runtime;
  std::shared_ptr<RowStreamState> state;
};

struct RowStreamClass : LeakedAfterFork {
  using Value = RowStreamValue;
  static constexpr const char* kName = "RowStream";
  static frame::ClassSpec spec();
};
using PyRowStream = frame::Class<RowStreamClass>;

// A new RowStream over an opened framework stream, its fetches and close
// run on `runtime`.
PyObject* make_row_stream(GuardedRuntime runtime, ::quorvel::zantoria::RowStream stream);

namespace row_stream_detail {
// The batch fetches every RowStream of the process has sent to a database
// (the test hook _row_stream_fetches reads it).
std::uint64_t fetch_count() noexcept;
}  // namespace row_stream_detail

}  // namespace quorvel::python
