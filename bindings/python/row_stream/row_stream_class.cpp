#include "row_stream/row_stream_class.hpp"

#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

#include "bridge/call.hpp"
#include "convert/row_dicts.hpp"
#include "frame/method_call.hpp"
#include "zantoria/express/express_args.hpp"
#include "zantoria/error/zantoria_error.hpp"

namespace quorvel::python {
namespace {

using ::quorvel::zantoria::RowStream;
using ::quorvel::zantoria::ZantoriaError;

std::atomic<std::uint64_t> g_fetches{0};

// The state lock, waited for with the interpreter lock released: its holder
// may itself be waiting to take the interpreter lock back.
std::unique_lock<std::mutex> lock_state(RowStreamState& state) {
  std::unique_lock lock(state.mu, std::try_to_lock);
  if (!lock.owns_lock()) {
    frame::GilRelease released;
    lock.lock();
  }
  return lock;
}

// The stream is borrowed: the caller holds the state lock until the fetch
// has finished (fetches are never left).
boost::asio::awaitable<Result<std::uint64_t, ZantoriaError>> fetch_body(RowStream* stream,
                                                                       std::shared_ptr<DictRows> rows) {
  auto n = co_await stream->next_batch(std::move(rows));
  co_return n;
}

// Owns the stream: it is out of the state whatever the outcome.
boost::asio::awaitable<Result<void, ZantoriaError>> close_body(RowStream stream) {
  auto done = co_await stream.close();
  co_return done;
}

// Every fetch and close runs on the runtime of the object that opened the
// stream (its connection lives there) and is not left on Ctrl-C: the fetch
// works on the state the caller's lock guards, the close on its connection.
bridge::Policy calls_of(RowStreamValue& v) {
  const std::shared_ptr<AsyncRuntime>& rt = v.runtime.handle();
  if (!rt) throw frame::CallError("GuardedRuntime dereferenced after its Drop took the runtime");
  return {bridge::on(*rt), bridge::Interrupted::finish};
}

// One batch from the open stream as a list of dicts, the state lock held by
// the caller; empty when no rows remain, nullptr with the error raised.
PyObject* fetch(RowStreamValue& v) {
  RowStreamState& s = *v.state;
  if (!s.stream->exhausted() && !s.stream->closed()) g_fetches.fetch_add(1, std::memory_order_relaxed);
  auto rows = std::make_shared<DictRows>();
  std::optional<Result<std::uint64_t, ZantoriaError>> out = bridge::call(calls_of(v), fetch_body(&*s.stream, rows));
  if (!out) return nullptr;
  if (!*out) {
    zantoria_err_to_py("stream.next_batch", out->error());
    return nullptr;
  }
  return rows->to_list();
}

PyObject* stream_next(PyObject* self) {
  frame::SharedBorrow borrow;
  if (!borrow.take(PyRowStream::of(self)->borrow)) return nullptr;
  RowStreamValue& v = PyRowStream::of(self)->value;
  auto lock = lock_state(*v.state);
  RowStreamState& s = *v.state;
  if (!s.buffer || s.next >= PyList_GET_SIZE(s.buffer.get())) {
    s.buffer = frame::Ref();
    s.next = 0;
    if (s.exhausted || !s.stream) return nullptr;  // StopIteration
    frame::Ref rows = frame::Ref::steal(fetch(v));
    if (!rows) return nullptr;
    if (PyList_GET_SIZE(rows.get()) == 0) {
      s.exhausted = true;
      return nullptr;
    }
    s.buffer = std::move(rows);
  }
  return Py_NewRef(PyList_GET_ITEM(s.buffer.get(), s.next++));
}

constexpr frame::Signature kNextBatchSig{"RowStream.next_batch()", {}, 0};
constexpr frame::Signature kCloseSig{"RowStream.close()", {}, 0};
constexpr frame::Signature kEnterSig{"RowStream.__enter__()", {}, 0};
constexpr frame::Param kExitParams[] = {{"_exc_type", false}, {"_exc_value", false}, {"_traceback", false}};
constexpr frame::Signature kExitSig{"RowStream.__exit__()", kExitParams, 3};

PyObject* stream_next_batch(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyRowStream> call;
  if (!call.begin(kNextBatchSig, self, args, nargs, kwnames)) return nullptr;
  RowStreamValue& v = call.value();
  auto lock = lock_state(*v.state);
  if (!v.state->stream) return frame::none();
  frame::Ref rows = frame::Ref::steal(fetch(v));
  if (!rows) return nullptr;
  if (PyList_GET_SIZE(rows.get()) == 0) {
    v.state->exhausted = true;
    return frame::none();
  }
  return rows.release();
}

// close() and __exit__: the buffer goes and the stream leaves the state
// before the round trip, so the stream is closed whatever it answers.
bool close_stream(RowStreamValue& v) {
  auto lock = lock_state(*v.state);
  RowStreamState& s = *v.state;
  s.buffer = frame::Ref();
  s.next = 0;
  s.exhausted = true;
  if (!s.stream) return true;
  RowStream taken = std::move(*s.stream);
  s.stream.reset();
  std::optional<Result<void, ZantoriaError>> done = bridge::call(calls_of(v), close_body(std::move(taken)));
  if (!done) return false;
  if (!*done) {
    zantoria_err_to_py("stream.close", done->error());
    return false;
  }
  return true;
}

PyObject* stream_close(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyRowStream> call;
  if (!call.begin(kCloseSig, self, args, nargs, kwnames)) return nullptr;
  return close_stream(call.value()) ? frame::none() : nullptr;
}

PyObject* stream_enter(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyRowStream> call;
  if (!call.begin(kEnterSig, self, args, nargs, kwnames)) return nullptr;
  return Py_NewRef(self);
}

// A close failure raised here, while the with block's exception is being
// handled, carries that exception as its context.
PyObject* stream_exit(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyRowStream, 3> call;
  if (!call.begin(kExitSig, self, args, nargs, kwnames)) return nullptr;
  return close_stream(call.value()) ? frame::boolean(false) : nullptr;
}

PyMethodDef kMethods[] = {
    frame::method<&stream_next_batch>(
        "next_batch",
        "next_batch($self)\n--\n\nFetch the next batch of rows: a list of 1 to batch-size dicts while rows remain, "
        "None once the result is exhausted (and after close, without a round trip). Mixing next_batch with "
        "iteration is not recommended: it fetches past the rows iteration has buffered, which iteration still "
        "yields."),
    frame::method<&stream_close>(
        "close",
        "close($self)\n--\n\nClose the stream and give its connection back. Optional (dropping the stream gives "
        "the connection back too) but preferred: on PostgreSQL it ends the read with a clean COMMIT and reports "
        "its error. Idempotent."),
    frame::method<&stream_enter>("__enter__", "__enter__($self)\n--\n\nReturns the stream itself."),
    frame::method<&stream_exit>("__exit__",
                                "__exit__($self, _exc_type=None, _exc_value=None, _traceback=None)\n--\n\nClose the "
                                "stream on leaving a with block; returns False, so an exception propagates."),
    frame::end_of_methods(),
};

PyType_Slot kSlots[] = {
    {Py_tp_iter, reinterpret_cast<void*>(&PyObject_SelfIter)},
    {Py_tp_iternext, reinterpret_cast<void*>(&frame::unary_trampoline<&stream_next>)},
    {0, nullptr},
};

}  // namespace

PyObject* make_row_stream(GuardedRuntime runtime, RowStream stream) {
  auto state = std::make_shared<RowStreamState>();
  state->stream.emplace(std::move(stream));
  return PyRowStream::create(RowStreamValue{std::move(runtime), std::move(state)});
}

namespace row_stream_detail {
std::uint64_t fetch_count() noexcept { return g_fetches.load(std::memory_order_relaxed); }
}  // namespace row_stream_detail

frame::ClassSpec RowStreamClass::spec() {
  return {"quorvel.RowStream",
          "A memory-bounded streaming read over one held database connection, made by Zantoria.stream and\n"
          "Zantoria.stream_keyset. Consume it row by row (for row in stream), pull explicit batches with\n"
          "next_batch(), or use it as a context manager for deterministic cleanup:\n\n"
          "    with db.stream(\"SELECT * FROM events\") as s:\n"
          "        for row in s:\n"
          "            ...\n\n"
          "Each row is a dict[str, Any] with the value mapping of Zantoria.execute_raw.",
          kMethods, nullptr, kSlots};
}

}  // namespace quorvel::python
