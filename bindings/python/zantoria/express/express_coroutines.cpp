// The coroutine methods of ZantoriaExpress on the one call frame: on the
// event loop's own thread (PostgreSQL, MariaDB) or through asyncio.to_thread
// (SQLite).
#include "zantoria/express/express_coroutines.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "bridge/interpreter_exit.hpp"
#include "bridge/loop_awaitable.hpp"
#include "bridge/loop_driver.hpp"
#include "bridge/to_thread.hpp"
#include "convert/convert.hpp"
#include "zantoria/express/express_call.hpp"
#include "zantoria/express/express_operations.hpp"
#include "zantoria/express/express_params.hpp"

namespace quorvel::python {
namespace {

using ::quorvel::zantoria::ZantoriaError;
using ::quorvel::zantoria::ZantoriaExpress;
using ::quorvel::zantoria::express_sync::CallerContext;
using Record = ZantoriaExpress::Record;

// The converted inputs of one awaitable with the operation they feed,
// taken out by its one run.
class PendingWork {
 public:
  virtual ~PendingWork() = default;
  // Runs the operation on `runtime` with the interpreter lock released and
  // converts its result (nullptr: a Python exception is set).
  virtual PyObject* run(const GuardedRuntime& runtime, const std::shared_ptr<ZantoriaExpress>& express) = 0;
};

// A SQLite database's operation runs on the executor thread that awaits it,
// as the blocking object runs its calls: on that thread's own loop, its
// statements in place (no hop to the object's runtime or to a pool thread
// and back). Never on the main thread, whose waits must stay open to
// Ctrl-C; the other backends go through the object's runtime.
bool runs_on_this_thread(const ZantoriaExpress& express) {
  return _PyOS_IsMainThread() == 0 && express.handle()->pool()->backend() == ::quorvel::common::sql::Backend::Sqlite;
}

template <class Make, class Convert>
class Work final : public PendingWork {
 public:
  Work(const char* op, CallerContext caller, Make make, Convert convert)
      : op_(op), caller_(std::move(caller)), make_(std::move(make)), convert_(std::move(convert)) {}

  PyObject* run(const GuardedRuntime& runtime, const std::shared_ptr<ZantoriaExpress>& express) override {
    using Out = typename std::invoke_result_t<Make&, ZantoriaExpress&>::value_type;
    std::optional<Out> outcome;
    if (runs_on_this_thread(*express)) {
      std::shared_ptr<AsyncRuntime> rt = runtime.handle();
      if (!rt) throw frame::CallError("GuardedRuntime dereferenced after its Drop took the runtime");
      outcome = run_with_policy_as(database_calls_here(*rt), express, std::move(caller_), std::move(make_));
    } else {
      outcome = run_on_runtime_as(runtime, express, std::move(caller_), std::move(make_));
    }
    const char* op = op_;
    return outcome_to_py(std::move(outcome), convert_, [op](const ZantoriaError& e) { zantoria_err_to_py(op, e); });
  }

 private:
  const char* op_;
  CallerContext caller_;
  Make make_;
  Convert convert_;
};

// The operation of one awaitable on a PostgreSQL or MariaDB database, run on
// the awaiting loop's thread (bridge/loop_driver.hpp): its statements are
// sent from there without blocking, and the loop settles the future itself
// once the answer is in. The caller's context is the one captured at the
// call.
template <class Make, class Convert>
class OnLoop final : public LoopStart {
 public:
  using Out = typename std::invoke_result_t<Make&, ZantoriaExpress&>::value_type;

  OnLoop(std::shared_ptr<ZantoriaExpress> express, const char* op, CallerContext caller, Make make, Convert convert)
      : express_(std::move(express)), op_(op), caller_(std::move(caller)), make_(std::move(make)),
        convert_(std::move(convert)) {}

  bool start(PyObject* loop, PyObject* fut) override {
    std::shared_ptr<bridge::LoopDriver> driver = bridge::LoopDriver::of(loop);
    if (!driver) return false;
    // Weakly: an operation in flight keeps neither the future nor its loop
    // alive, so a loop let go takes the operations still on it along.
    frame::Ref weak = frame::Ref::steal(PyWeakref_NewRef(fut, nullptr));
    if (!weak) return false;
    auto state = std::make_shared<State>(frame::SharedRef(weak.get()), op_, std::move(convert_));
    auto op = runtime_call_detail::holding(express_, make_(*express_));
    driver->spawn(store(std::move(op), state), runtime_call_detail::InCallerContext{std::move(caller_), std::nullopt},
                  [state](std::exception_ptr error) { settle(*state, error); });
    return true;
  }

 private:
  struct State {
    State(frame::SharedRef f, const char* o, Convert c) : fut(std::move(f)), op(o), convert(std::move(c)) {}
    frame::SharedRef fut;  // a weak reference to the future
    const char* op;
    Convert convert;
    std::optional<Out> result;
  };

  static boost::asio::awaitable<void> store(boost::asio::awaitable<Out> op, std::shared_ptr<State> state) {
    state->result.emplace(co_await std::move(op));
  }

  // On the loop's thread, with the lock: the outcome into the future.
  static void settle(State& state, std::exception_ptr error) {
    frame::Ref value;
    if (error) {
      frame::raise_exception(error);
    } else if (!*state.result) {
      zantoria_err_to_py(state.op, state.result->error());
    } else if constexpr (std::is_void_v<typename Out::value_type>) {
      value = frame::Ref::steal(state.convert());
    } else {
      value = frame::Ref::steal(state.convert(std::move(**state.result)));
    }
    state.result.reset();
    PyObject* fut = PyWeakref_GetObject(state.fut.get());  // borrowed; None once nobody awaits it
    if (fut == nullptr || fut == Py_None) {
      PyErr_Clear();
    } else if (!settle_future(fut, std::move(value))) {
      PyErr_WriteUnraisable(fut);
    }
    state.fut.reset();
  }

  std::shared_ptr<ZantoriaExpress> express_;
  const char* op_;
  CallerContext caller_;
  Make make_;
  Convert convert_;
};

struct ExpressAwaitableTag {
  static constexpr const char* kName = "ExpressAwaitable";
  static constexpr const char* kQualifiedName = "quorvel.ExpressAwaitable";
  static constexpr const char* kDoc = "The awaitable of a ZantoriaExpress coroutine method; await it once.";
  static constexpr const char* kSend = "ExpressAwaitable.send()";
  static constexpr const char* kThrow = "ExpressAwaitable.throw()";
  static constexpr const char* kClose = "ExpressAwaitable.close()";
  static constexpr const char* kCloseDoc = "Close the awaitable; an operation not yet started never starts.";
};

// The pending-inputs cell: its lock is held only to take the work out.
struct PendingInputs {
  std::mutex mu;
  std::unique_ptr<PendingWork> work;
};

// What the operation callable owns. The runtime is declared first so that
// it is released last.
struct Operation {
  GuardedRuntime runtime;
  std::shared_ptr<ZantoriaExpress> express;
  std::shared_ptr<PendingInputs> inputs;
  const char* method;
};

PyObject* run_operation(Operation& op) {
  std::unique_ptr<PendingWork> work;
  {
    std::lock_guard lock(op.inputs->mu);
    work = std::move(op.inputs->work);
  }
  if (!work) {
    frame::raise(PyExc_RuntimeError, std::string(op.method) + " coroutine was awaited more than once");
    return nullptr;
  }
  return work->run(op.runtime, op.express);
}

// The awaitable asyncio.to_thread makes of the operation around `work`.
PyObject* to_thread(ExpressState& state, const char* method, std::unique_ptr<PendingWork> work) {
  auto inputs = std::make_shared<PendingInputs>();
  inputs->work = std::move(work);
  auto op = std::make_shared<Operation>(Operation{state.runtime, state.express, std::move(inputs), method});
  return bridge::to_thread([op]() -> PyObject* { return run_operation(*op); });
}

using Call = frame::MethodCall<PyZantoriaExpress, kMaxArgs>;

// The awaitable of `method`, running `make` under the operation name `op`;
// the caller's context is captured here, on the calling thread.
template <class Make, class Convert>
PyObject* defer(Call& call, const char* method, const char* op, Make make, Convert convert) {
  ExpressState& state = call.value();
  if (state.express->handle()->pool()->backend() != ::quorvel::common::sql::Backend::Sqlite) {
    return make_loop_awaitable<ExpressAwaitableTag>(
        std::make_unique<OnLoop<Make, Convert>>(state.express, op, CallerContext::capture(), std::move(make),
                                                std::move(convert)),
        std::string(method) + " coroutine was awaited more than once");
  }
  std::unique_ptr<PendingWork> work =
      std::make_unique<Work<Make, Convert>>(op, CallerContext::capture(), std::move(make), std::move(convert));
  return to_thread(state, method, std::move(work));
}

// A coroutine method: the row's arguments converted now, `Run` deferred to
// the awaitable's one run.
template <const ExpressRow& Row, auto Run, auto Convert>
PyObject* awaitable_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  Call call;
  CallArgs a;
  if (!begin_call(call, Row, self, args, nargs, kwnames, a)) return nullptr;
  return defer(
      call, Row.name, Row.op, [a = std::move(a)](ZantoriaExpress& ex) mutable { return Run(ex, a); }, Convert);
}

template <const ExpressRow& Row, auto Run, auto Convert>
PyMethodDef awaitable_entry(const char* doc) {
  return frame::method<&awaitable_method<Row, Run, Convert>>(Row.name, Row.sig, doc);
}

using A = Arg;

constexpr ExpressRow kCreateAsync =
    express_row<A::model, A::data>("ZantoriaExpress.create_async()", "create_async", "create");
constexpr ExpressRow kReadAsync = express_row<A::model, A::id>("ZantoriaExpress.read_async()", "read_async", "read");
constexpr ExpressRow kUpdateAsync =
    express_row<A::model, A::id, A::data>("ZantoriaExpress.update_async()", "update_async", "update");
constexpr ExpressRow kDeleteAsync =
    express_row<A::model, A::id>("ZantoriaExpress.delete_async()", "delete_async", "delete");
constexpr ExpressRow kListAsync = express_row<A::model, A::filters, A::order_by, A::order_dir, A::limit, A::offset>(
    "ZantoriaExpress.list_async()", "list_async", "list");
constexpr ExpressRow kCountAsync =
    express_row<A::model, A::filters>("ZantoriaExpress.count_async()", "count_async", "count");
constexpr ExpressRow kUpsertAsync =
    express_row<A::model, A::data>("ZantoriaExpress.upsert_async()", "upsert_async", "upsert");
constexpr ExpressRow kBulkCreateAsync =
    express_row<A::model, A::items>("ZantoriaExpress.bulk_create_async()", "bulk_create_async", "bulk_create");

#define QV_AWAITABLE_DOC \
  "\n\nReturns an awaitable; the arguments are converted now, the database is reached only when it is awaited:\n" \
  "on PostgreSQL and MariaDB from the event loop's own thread, which it never blocks; on SQLite in a worker\n" \
  "thread of the event loop's default executor (asyncio.to_thread). Await it once."

constexpr char kCreateAsyncDoc[] = "Awaitable create: the created row as a dict." QV_AWAITABLE_DOC;
constexpr char kReadAsyncDoc[] = "Awaitable read: the live record `id` as a dict, or None." QV_AWAITABLE_DOC;
constexpr char kUpdateAsyncDoc[] = "Awaitable update: the row after the write." QV_AWAITABLE_DOC;
constexpr char kDeleteAsyncDoc[] = "Awaitable delete: True when a row was deleted." QV_AWAITABLE_DOC;
constexpr char kListAsyncDoc[] = "Awaitable list of the live rows as dicts." QV_AWAITABLE_DOC;
constexpr char kCountAsyncDoc[] = "Awaitable count of the live rows." QV_AWAITABLE_DOC;
constexpr char kUpsertAsyncDoc[] = "Awaitable upsert: the row after the write." QV_AWAITABLE_DOC;
constexpr char kBulkCreateAsyncDoc[] =
    "Awaitable bulk create: the inserted rows as dicts, in the "
    "order of `items`." QV_AWAITABLE_DOC;

#undef QV_AWAITABLE_DOC

}  // namespace

std::span<const PyMethodDef> express_coroutine_methods() {
  namespace ops = express_ops;
  static const PyMethodDef methods[] = {
      awaitable_entry<kCreateAsync, &ops::create, &record_to_dict>(kCreateAsyncDoc),
      awaitable_entry<kReadAsync, &ops::read, &row_or_none>(kReadAsyncDoc),
      awaitable_entry<kUpdateAsync, &ops::update, &record_to_dict>(kUpdateAsyncDoc),
      awaitable_entry<kDeleteAsync, &ops::delete_, &changed_flag>(kDeleteAsyncDoc),
      awaitable_entry<kListAsync, &ops::list, &records_to_list>(kListAsyncDoc),
      awaitable_entry<kCountAsync, &ops::count, &count_to_py>(kCountAsyncDoc),
      awaitable_entry<kUpsertAsync, &ops::upsert, &record_to_dict>(kUpsertAsyncDoc),
      awaitable_entry<kBulkCreateAsync, &ops::bulk_create, &records_to_list>(kBulkCreateAsyncDoc),
  };
  return methods;
}

}  // namespace quorvel::python
