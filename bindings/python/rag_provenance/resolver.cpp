#include "rag_provenance/resolver.hpp"

#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>

#include "bridge/callback_pool.hpp"
#include "bridge/interpreter_exit.hpp"
#include "frame/class_helpers.hpp"
#include "frame/frame.hpp"
#include "rag_provenance/provenance_call.hpp"

namespace quorvel::python::rag_provenance {

namespace prov = ::quorvel::zantoria::provenance;
using ::quorvel::zantoria::ZantoriaError;

namespace {

// What a failed resolver call tells the core; the exception itself waits
// in the slot.
const ZantoriaError& resolver_failed() {
  static const ZantoriaError error = ZantoriaError::query_build("the resolver raised (kept for the caller)");
  return error;
}

}  // namespace

struct PythonResolver::State {
  frame::SharedRef callable;
  std::mutex mu;  // guards the kept exception; never held across a call into Python
  frame::SharedRef type, value, traceback;
  bool kept = false;

  // Takes the pending exception into the slot if it is empty, else drops it.
  // Needs the lock.
  void keep_pending() {
    PyObject *t = nullptr, *v = nullptr, *tb = nullptr;
    PyErr_Fetch(&t, &v, &tb);
    PyErr_NormalizeException(&t, &v, &tb);
    frame::Ref ot = frame::Ref::steal(t), ov = frame::Ref::steal(v), otb = frame::Ref::steal(tb);
    std::lock_guard lock(mu);
    if (kept) return;
    kept = true;
    type = frame::SharedRef(ot.get());
    value = frame::SharedRef(ov.get());
    traceback = frame::SharedRef(otb.get());
  }

  // One call of the callable, on a thread without the lock or holding it.
  Result<bool, ZantoriaError> call(const std::string& anchor) {
    // Taking the lock while the interpreter exits would end this thread
    // inside native frames.
    if (!enter_python_callback()) return Err(ZantoriaError::config("Python interpreter is shutting down"));
    struct Leave {
      ~Leave() { leave_python_callback(); }
    } leave;
    frame::GilAcquire gil;
    frame::Ref arg = frame::Ref::steal(frame::str(anchor));
    frame::Ref answer;
    if (arg) answer = frame::Ref::steal(PyObject_CallOneArg(callable.get(), arg.get()));
    bool resolves = false;
    if (!answer || !frame::arg_flag(answer.get(), "resolver", resolves)) {
      keep_pending();
      return Err(resolver_failed());
    }
    return resolves;
  }
};

namespace {

// One resolver call queued on a callback thread; the worker that queued it
// waits for the answer.
class ResolveJob final : public CallbackJob {
 public:
  ResolveJob(std::shared_ptr<PythonResolver::State> state, std::string anchor)
      : state_(std::move(state)), anchor_(std::move(anchor)) {}

  void run() noexcept override { finish(state_->call(anchor_)); }
  void abandon() noexcept override {
    finish(Err(ZantoriaError::config("the runtime shut down before the Python resolver ran")));
  }
  bool calls_python() const noexcept override { return true; }

  Result<bool, ZantoriaError> wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return answer_.has_value(); });
    return std::move(*answer_);
  }

 private:
  void finish(Result<bool, ZantoriaError> answer) noexcept {
    std::lock_guard lock(mu_);
    answer_.emplace(std::move(answer));
    cv_.notify_all();
  }

  std::shared_ptr<PythonResolver::State> state_;
  std::string anchor_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<Result<bool, ZantoriaError>> answer_;
};

Result<bool, ZantoriaError> resolve(const std::shared_ptr<PythonResolver::State>& state, std::string anchor) {
  // A callback thread may call Python itself, and a thread that holds the
  // lock must: waiting for another thread to take it would never end.
  if (CallbackPool::current() != nullptr || PyGILState_Check()) return state->call(anchor);
  auto job = std::make_shared<ResolveJob>(state, std::move(anchor));
  if (!callback_pool_for_current_thread().submit(job)) {
    return Err(ZantoriaError::config("no thread could be started for the Python resolver"));
  }
  return job->wait();
}

}  // namespace

std::optional<PythonResolver> PythonResolver::from_arg(PyObject* callable) {
  if (PyCallable_Check(callable) == 0) {
    frame::raise(PyExc_ValueError, "resolver must be callable(anchor: str) -> bool");
    return std::nullopt;
  }
  auto state = std::make_shared<State>();
  state->callable = frame::SharedRef(callable);
  return PythonResolver(std::move(state));
}

prov::AnchorResolver PythonResolver::core_resolver() const {
  return [state = state_](std::string_view anchor) { return resolve(state, std::string(anchor)); };
}

bool PythonResolver::raise_kept(const ZantoriaError* core_error) const {
  if (core_error != nullptr && core_error->to_string() != resolver_failed().to_string()) return false;
  std::unique_lock lock(state_->mu);
  if (!state_->kept) return false;
  frame::SharedRef t = std::move(state_->type), v = std::move(state_->value), tb = std::move(state_->traceback);
  state_->kept = false;
  lock.unlock();
  Py_XINCREF(t.get());
  Py_XINCREF(v.get());
  Py_XINCREF(tb.get());
  PyErr_Restore(t.get(), v.get(), tb.get());
  return true;
}

PyObject* anchor_record_to_dict(const prov::AnchorRow& row) {
  frame::Ref refs =
      frame::Ref::steal(frame::list_of(row.chunk_refs, [](const std::string& r) { return frame::str(r); }));
  frame::Ref d = frame::Ref::steal(PyDict_New());
  if (!refs || !d || !set_new(d.get(), "id", frame::str(row.id)) ||
      !set_new(d.get(), "anchor", frame::str(row.anchor)) ||
      !set_new(d.get(), "chunk_refs", refs.release()) ||
      !set_new(d.get(), "origin", frame::str(prov::anchor_origin_text(row.origin)))) {
    return nullptr;
  }
  return d.release();
}

PyObject* anchor_records_to_list(const std::vector<prov::AnchorRow>& rows) {
  return frame::list_of(rows, [](const prov::AnchorRow& row) { return anchor_record_to_dict(row); });
}

}  // namespace quorvel::python::rag_provenance
