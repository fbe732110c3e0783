// Python callables as node types, and the ExecutionContext class their
// two-parameter form receives.
//
// A callback node's Python call runs on its runtime's callback pool; the
// node's coroutine only waits for it, so a time limit or a cancellation ends
// the wait at once while an abandoned call finishes in the background and its
// outputs are dropped.
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bridge/callback_pool.hpp"
#include "bridge/claimed_outcome.hpp"
#include "bridge/interpreter_exit.hpp"
#include "convert/convert.hpp"
#include "core/register.hpp"
#include "core/node/node_dispatcher.hpp"
#include "core/runtime/execution_context.hpp"
#include "core_classes.hpp"
#include "frame/exceptions.hpp"
#include "frame/method_call.hpp"

namespace quorvel::python {

namespace {

namespace asio = boost::asio;
using frame::Ref;
using CallResult = Result<core::ValueMap, core::NodeError>;

std::vector<core::ParamDef> any_params(const std::vector<std::string>& names) {
  std::vector<core::ParamDef> out;
  out.reserve(names.size());
  for (const auto& n : names) {
    core::ParamDef p;
    p.name = core::SharedText(n);
    out.push_back(std::move(p));
  }
  return out;
}

// The class looked up through the package, as user code would see it.
Ref soft_limit_class() {
  Ref mod = Ref::steal(PyImport_ImportModule("quorvel._quorvel"));
  if (!mod) return {};
  return Ref::steal(PyObject_GetAttrString(mod.get(), "SoftTimeLimitExceeded"));
}

class CallbackNode;

// One Python call queued on a callback pool. Whoever claims it first (the
// pool thread with the outputs, or the cancel hook) resumes the waiting
// coroutine; the other's outcome is dropped.
class CallbackCall final : public CallbackJob {
 public:
  // `handler` resumes the waiting coroutine.
  template <class Handler>
  CallbackCall(Handler&& handler, std::shared_ptr<const CallbackNode> node, core::ValueMap inputs,
               std::optional<ExecutionContextData> context)
      : node_(std::move(node)),
        inputs_(std::move(inputs)),
        context_(std::move(context)),
        outcome_(std::forward<Handler>(handler)) {}

  void run() noexcept override;
  void abandon() noexcept override {
    finish(Err(core::NodeError::execution_failed("the runtime shut down before the Python callback ran")));
  }
  bool calls_python() const noexcept override { return true; }

  // Resumes the waiter through its executor unless the call was claimed.
  void finish(CallResult result) noexcept { outcome_.finish(std::move(result)); }

  bool claimed() const noexcept { return outcome_.claimed(); }

 private:
  std::shared_ptr<const CallbackNode> node_;  // keeps the callable past an abandoned run
  core::ValueMap inputs_;
  std::optional<ExecutionContextData> context_;
  ClaimedOutcome<CallResult> outcome_;
};

// In the waiting coroutine's cancellation slot.
struct CancelCall {
  std::weak_ptr<CallbackCall> call;
  void operator()(asio::cancellation_type type) const {
    if (type == asio::cancellation_type::none) return;
    if (auto c = call.lock()) c->finish(Err(core::NodeError::cancelled()));
  }
};

asio::awaitable<CallResult> call_on_pool(std::shared_ptr<const CallbackNode> node, core::ValueMap inputs,
                                         std::optional<ExecutionContextData> context, CallbackPool& pool) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(CallResult)>(
      [&pool](auto handler, std::shared_ptr<const CallbackNode> node, core::ValueMap inputs,
              std::optional<ExecutionContextData> context) {
        auto slot = asio::get_associated_cancellation_slot(handler);
        auto call = std::make_shared<CallbackCall>(std::move(handler), std::move(node), std::move(inputs),
                                                   std::move(context));
        if (slot.is_connected()) slot.template emplace<CancelCall>(std::weak_ptr<CallbackCall>(call));
        if (!pool.submit(call)) {
          call->finish(Err(core::NodeError::execution_failed("no thread could be started for the Python callback")));
        }
      },
      asio::use_awaitable, std::move(node), std::move(inputs), std::move(context));
}

// One Python call of a level's batch; its outcome goes to the level's
// receiver, which may have given up on it.
class DispatchedCall final : public CallbackJob {
 public:
  DispatchedCall(std::shared_ptr<const CallbackNode> node, core::ValueMap inputs,
                 std::optional<ExecutionContextData> context, std::shared_ptr<core::DispatchReceiver> receiver,
                 std::size_t slot)
      : node_(std::move(node)),
        inputs_(std::move(inputs)),
        context_(std::move(context)),
        receiver_(std::move(receiver)),
        slot_(slot) {}

  void run() noexcept override;
  void abandon() noexcept override {
    receiver_->deliver(slot_, Err(core::NodeError::execution_failed("the runtime shut down before the Python callback ran")));
  }
  bool calls_python() const noexcept override { return true; }

 private:
  std::shared_ptr<const CallbackNode> node_;  // keeps the callable past an abandoned run
  core::ValueMap inputs_;
  std::optional<ExecutionContextData> context_;
  std::shared_ptr<core::DispatchReceiver> receiver_;
  std::size_t slot_;
};

// Hands a level's callback calls to the callback threads in one go.
class CallbackDispatcher final : public core::NodeDispatcher {
 public:
  void dispatch(std::vector<core::DispatchCall> calls, std::shared_ptr<core::DispatchReceiver> receiver) const override;
};

const CallbackDispatcher kDispatcher;

class CallbackNode final : public core::Node, public std::enable_shared_from_this<CallbackNode> {
 public:
  CallbackNode(std::string type_name, std::vector<core::ParamDef> inputs, std::vector<core::ParamDef> outputs,
               frame::SharedRef callable, bool accepts_context)
      : type_name_(std::move(type_name)),
        inputs_(std::move(inputs)),
        outputs_(std::move(outputs)),
        callable_(std::move(callable)),
        accepts_context_(accepts_context) {}

  std::string_view type_name() const override { return type_name_; }
  const std::vector<core::ParamDef>& input_params() const override { return inputs_; }
  const std::vector<core::ParamDef>& output_params() const override { return outputs_; }

  asio::awaitable<CallResult> execute(core::ValueMap inputs, const core::ExecutionContext& ctx) const override {
    if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) {
      co_return Err(core::NodeError::cancelled());
    }
    std::optional<ExecutionContextData> data;
    if (accepts_context_) {
      data = ExecutionContextData{ctx.run_id(), ctx.node_id(), ctx.cancel_token(), ctx.soft_limit_token()};
    }
    std::shared_ptr<const CallbackNode> self = weak_from_this().lock();
    if (!self) co_return Err(core::NodeError::internal("callback node is not shared"));
    co_return co_await call_on_pool(std::move(self), std::move(inputs), std::move(data),
                                    callback_pool_for_current_thread());
  }

  const core::NodeDispatcher* dispatcher() const noexcept override { return &kDispatcher; }

  // What a call needs of the node's context, when the callable takes one.
  std::optional<ExecutionContextData> context_data(const core::ExecutionContext& ctx) const {
    if (!accepts_context_) return std::nullopt;
    return ExecutionContextData{ctx.run_id(), ctx.node_id(), ctx.cancel_token(), ctx.soft_limit_token()};
  }

  // The call itself, on a callback thread without the lock; takes the lock
  // for the call and drops every Python reference before letting it go.
  CallResult call(const core::ValueMap& inputs, std::optional<ExecutionContextData> data) const {
    // Taking the lock while the interpreter exits would end this thread
    // inside native frames; fail the node instead.
    if (!enter_python_callback()) {
      return Err(core::NodeError::execution_failed("Python interpreter is shutting down"));
    }
    struct Leave {
      ~Leave() { leave_python_callback(); }
    } leave;
    frame::GilAcquire gil;
    Ref args = Ref::steal(value_map_to_py_dict(inputs));
    if (!args) {
      return Err(core::NodeError::execution_failed("failed to convert inputs to Python dict: " +
                                                   frame::take_error_text(true)));
    }
    Ref result;
    if (data) {
      Ref context = Ref::steal(PyExecutionContext::create(std::move(*data)));
      if (!context) {
        return Err(core::NodeError::execution_failed("failed to allocate PyExecutionContext: " +
                                                     frame::take_error_text(true)));
      }
      PyObject* argv[] = {args.get(), context.get()};
      result = Ref::steal(PyObject_Vectorcall(callable_.get(), argv, 2, nullptr));
    } else {
      PyObject* argv[] = {args.get()};
      result = Ref::steal(PyObject_Vectorcall(callable_.get(), argv, 1, nullptr));
    }
    if (!result) {
      PyObject *type, *value, *tb;
      PyErr_Fetch(&type, &value, &tb);
      PyErr_NormalizeException(&type, &value, &tb);
      Ref t = Ref::steal(type), v = Ref::steal(value), b = Ref::steal(tb);
      Ref soft = soft_limit_class();
      if (soft && v) {
        int is_soft = PyObject_IsInstance(v.get(), soft.get());
        if (is_soft == 1) return Err(core::NodeError::soft_time_limit_exceeded());
      }
      PyErr_Clear();
      std::string text;
      if (v) {
        Ref s = Ref::steal(PyObject_Str(v.get()));
        const char* u = s ? PyUnicode_AsUTF8(s.get()) : nullptr;
        text = u ? u : "<exception str() failed>";
        PyErr_Clear();
        // KeyboardInterrupt() and the like print as nothing; their class
        // is then all that says what happened.
        if (text.empty()) text = frame::type_name(v.get());
      }
      return Err(core::NodeError::execution_failed("Python callback raised: " + text));
    }
    if (!PyDict_Check(result.get())) {
      std::string name = frame::type_name(result.get());
      return Err(core::NodeError::execution_failed("Python callback must return a dict, got " +
                                                   (name.empty() ? std::string("<unknown>") : name)));
    }
    core::ValueMap outputs;
    if (!py_dict_to_value_map(result.get(), outputs)) {
      return Err(core::NodeError::execution_failed("failed to convert Python result to ValueMap: " +
                                                   frame::take_error_text(true)));
    }
    return outputs;
  }

 private:
  std::string type_name_;
  std::vector<core::ParamDef> inputs_;
  std::vector<core::ParamDef> outputs_;
  frame::SharedRef callable_;  // dropped without the lock through the pending-release pool
  bool accepts_context_;
};

void CallbackCall::run() noexcept {
  if (claimed()) return;  // the run gave up before the call started
  try {
    finish(node_->call(inputs_, std::move(context_)));
  } catch (const std::exception& e) {
    finish(Err(core::NodeError::internal(std::string("Python callback failed: ") + e.what())));
  }
}

void DispatchedCall::run() noexcept {
  if (receiver_->abandoned(slot_)) {  // the run gave up before the call started
    receiver_->deliver(slot_, Err(core::NodeError::cancelled()));
    return;
  }
  try {
    receiver_->deliver(slot_, node_->call(inputs_, std::move(context_)));
  } catch (const std::exception& e) {
    receiver_->deliver(slot_, Err(core::NodeError::internal(std::string("Python callback failed: ") + e.what())));
  }
}

void CallbackDispatcher::dispatch(std::vector<core::DispatchCall> calls,
                                  std::shared_ptr<core::DispatchReceiver> receiver) const {
  std::vector<std::shared_ptr<CallbackJob>> jobs;
  jobs.reserve(calls.size());
  for (auto& c : calls) {
    // Only callback nodes answer with this dispatcher.
    const auto* node = static_cast<const CallbackNode*>(c.node);
    std::shared_ptr<const CallbackNode> self = node->weak_from_this().lock();
    if (!self) {
      receiver->deliver(c.slot, Err(core::NodeError::internal("callback node is not shared")));
      continue;
    }
    auto data = self->context_data(*c.ctx);
    jobs.push_back(std::make_shared<DispatchedCall>(std::move(self), std::move(c.inputs), std::move(data), receiver, c.slot));
  }
  if (!callback_pool_for_current_thread().submit_all(jobs)) {
    for (const auto& job : jobs) job->abandon();
  }
}

class CallbackNodeFactory final : public core::NodeFactory {
 public:
  CallbackNodeFactory(core::NodeMetadata metadata, frame::SharedRef callable, bool accepts_context)
      : metadata_(std::move(metadata)), callable_(std::move(callable)), accepts_context_(accepts_context) {}

  core::NodeResult create(core::ValueMap) const override {
    // SharedRef's copy takes the lock only when this thread lacks it.
    return std::shared_ptr<const core::Node>(std::make_shared<CallbackNode>(
        metadata_.type_name, metadata_.inputs, metadata_.outputs, callable_, accepts_context_));
  }
  const core::NodeMetadata& metadata() const override { return metadata_; }

 private:
  core::NodeMetadata metadata_;
  frame::SharedRef callable_;
  bool accepts_context_;
};

// ExecutionContext ----------------------------------------------------------

PyObject* ctx_run_id(PyObject* self) {
  frame::SharedBorrow b;
  if (!b.take(PyExecutionContext::of(self)->borrow)) return nullptr;
  return frame::str(PyExecutionContext::of(self)->value.run_id);
}

PyObject* ctx_node_id(PyObject* self) {
  frame::SharedBorrow b;
  if (!b.take(PyExecutionContext::of(self)->borrow)) return nullptr;
  return frame::str(PyExecutionContext::of(self)->value.node_id);
}

constexpr frame::Param kNoParams[] = {{"", false}};
const frame::Signature kCheckSig{"ExecutionContext.check_cancellation()", std::span(kNoParams, 0), 0};

PyObject* ctx_check_cancellation(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyExecutionContext> call;
  if (!call.begin(kCheckSig, self, args, nargs, kwnames)) return nullptr;
  const auto& d = call.value();
  if (d.soft_limit_token && d.soft_limit_token->is_cancelled()) {
    Ref cls = soft_limit_class();
    if (!cls) return nullptr;
    Ref exc = Ref::steal(PyObject_CallFunction(cls.get(), "s", "workflow soft time-limit exceeded"));
    if (!exc) return nullptr;
    PyErr_SetObject(cls.get(), exc.get());
    return nullptr;
  }
  if (d.cancel_token.is_cancelled()) {
    frame::raise(PyExc_RuntimeError, "node execution was cancelled");
    return nullptr;
  }
  return frame::none();
}

PyMethodDef kContextMethods[] = {
    frame::method<&ctx_check_cancellation>(
        "check_cancellation", kCheckSig,
        "Poll the soft-watchdog and external-cancel tokens.\n\nRaises `SoftTimeLimitExceeded` once the workflow's soft "
        "time-limit watchdog has fired, and\n`RuntimeError` once the run was cancelled. Long-running callback bodies "
        "should poll it\nbetween batches to wind down gracefully before the hard timeout aborts the workflow."),
    frame::end_of_methods(),
};

PyGetSetDef kContextGetters[] = {
    frame::getter<&ctx_run_id>("run_id", "The unique run identifier for this workflow execution."),
    frame::getter<&ctx_node_id>("node_id", "The id of the node whose callback is currently executing."),
    frame::end_of_getsets(),
};

}  // namespace

frame::ClassSpec ExecutionContextClass::spec() {
  return {"quorvel.ExecutionContext",
          "A subset of the engine's execution context, exposed to Python callback bodies.\n\n"
          "The runtime constructs it when a callback declares two parameters and passes it as the\n"
          "second positional argument. Single-parameter callbacks keep working unchanged: the\n"
          "runtime introspects the callback at registration time and passes the context only when\n"
          "the signature accepts it.\n\n"
          "It currently exposes the single method `check_cancellation()`, which raises the module's\n"
          "`SoftTimeLimitExceeded` when the workflow's soft time-limit watchdog has fired.",
          kContextMethods, kContextGetters, nullptr};
}

bool register_execution_context(PyObject* module) { return frame::add_class<ExecutionContextClass>(module); }

std::unique_ptr<core::NodeFactory> make_callback_factory(std::string name, PyObject* callable,
                                                         std::vector<std::string> inputs,
                                                         std::vector<std::string> outputs, bool accepts_context) {
  core::NodeMetadata md;
  md.type_name = std::move(name);
  md.description = "Python callback node: " + md.type_name;
  md.category = "callback";
  md.inputs = any_params(inputs);
  md.outputs = any_params(outputs);
  md.version = "0.1.0";
  md.author = "user";
  md.tags = {"python", "callback"};
  return std::make_unique<CallbackNodeFactory>(std::move(md), frame::SharedRef(callable), accepts_context);
}

}  // namespace quorvel::python
