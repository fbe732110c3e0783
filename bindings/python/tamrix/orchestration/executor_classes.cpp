/*
 * Exposes a retry policy and an agent executor to Python and turns a Python call into an awaited
 * run of a worker. A policy object is a plain value: the executor's constructor copies it,
 * together with the limits and the governance arguments, into a new native executor. Running a
 * worker borrows the Python objects, builds a coroutine that co-owns that executor, and hands it
 * to run_to_dict, which returns the Python result. When retries are allowed, the coroutine is
 * first raced against a cancellation token. Failures in argument handling return nullptr with a
 * Python exception set.
 */
#include "tamrix/orchestration/executor_classes.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <chrono>
#include <string>
#include <utility>

#include "common/async/cancellation_token.hpp"
#include "common/async/clock.hpp"
#include "common/async/on_strand.hpp"
#include "common/async/timeout.hpp"
#include "common/quote.hpp"
#include "frame/class_helpers.hpp"
#include "frame/debug_render.hpp"
#include "frame/method_call.hpp"
#include "tamrix/governance_pair/governance_pair.hpp"
#include "tamrix/orchestration/orchestration_calls.hpp"
#include "tamrix/tamrix_calls.hpp"
#include "tamrix/orchestration/worker_class.hpp"

namespace quorvel::python::tamrix_area {
namespace {

using std::chrono::nanoseconds;
using tamrix::AgentError;

// A 64-bit millisecond count above roughly 9.2e12 does not fit in signed 64-bit nanoseconds, so
// the conversion goes through the saturating helper instead of a plain chrono cast, which would
// wrap.
nanoseconds from_ms(std::uint64_t ms) {
  return common::async::saturating_nanoseconds(std::chrono::duration<std::uint64_t, std::milli>(ms));
}

// Splits the count into whole seconds and leftover nanoseconds: 1500 gives 1 and 500'000'000. The
// remainder is at most 999, so the product stays below one billion and fits the 32-bit field.
std::string duration_text(std::uint64_t ms) {
  return frame::debug_string(
      frame::DebugDuration{ms / 1000, static_cast<std::uint32_t>((ms % 1000) * 1'000'000u)});
}

// ---------------------------------------------------------------------------
// RetryPolicy

constexpr frame::Param kPolicyParams[] = {{"max_retries", false, "3"},
                                          {"backoff", false, "\"exponential\""},
                                          {"base_delay_ms", false, "100"},
                                          {"max_delay_ms", false, "5000"}};
// The count must match both the array above and the Args<4> in policy_new. The default texts there
// do not set anything: the values used for omitted arguments are the initial values of
// policy_new's locals, so change both together.
constexpr frame::Signature kPolicyNewSig{"RetryPolicy.__new__()", kPolicyParams, 4};

// Only a null slot counts as omitted here; an explicit None is passed on to the converter, unlike
// in executor_new, which asks frame::given.
PyObject* policy_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<4> a;
  std::uint32_t max_retries = 3;
  std::string_view backoff = "exponential";
  std::uint64_t base_ms = 100;
  std::uint64_t max_ms = 5000;
  if (!a.parse(kPolicyNewSig, args, nargs, kwnames) ||
      (a[0] != nullptr && !frame::arg_u32(a[0], a.name(0), max_retries)) ||
      (a[1] != nullptr && !frame::arg_str(a[1], a.name(1), backoff)) ||
      (a[2] != nullptr && !frame::arg_u64(a[2], a.name(2), base_ms)) ||
      (a[3] != nullptr && !frame::arg_u64(a[3], a.name(3), max_ms))) {
    return nullptr;
  }
  RetryPolicyValue v;
  // The match is exact and case-sensitive, so "Exponential" ends in the ValueError below.
  if (backoff == "exponential") {
    v.exponential = true;
    // By the formula in the class doc, the defaults wait 100, 200 and 400 ms before the three
    // retries; with more retries the seventh, at 6400 ms, would be the first one capped to 5000.
    v.policy = tamrix::executor::RetryPolicy::exponential(max_retries, from_ms(base_ms), from_ms(max_ms));
  } else if (backoff == "fixed") {
    // max_ms has been converted by now, so a bad max_delay_ms still raises even though this branch
    // does not use it.
    v.policy = tamrix::executor::RetryPolicy::fixed(max_retries, from_ms(base_ms));
  } else {
    frame::raise(PyExc_ValueError,
                 "unknown backoff strategy: " + common::quoted(backoff) + "; use \"fixed\" or \"exponential\"");
    return nullptr;
  }
  return PyRetryPolicy::create_in(type, std::move(v));
}

PyObject* policy_max_retries(PyObject* self) {
  return frame::read_shared<PyRetryPolicy>(
      self, [](const RetryPolicyValue& v) { return PyLong_FromUnsignedLong(v.policy.max_retries); });
}

// Gives, for example, RetryPolicy(max_retries=3, backoff=exponential). The delays are left out, so
// two policies that differ only in delay look the same.
PyObject* policy_repr(PyObject* self) {
  return frame::read_shared<PyRetryPolicy>(self, [](const RetryPolicyValue& v) {
    return frame::str("RetryPolicy(max_retries=" + std::to_string(v.policy.max_retries) +
                      ", backoff=" + (v.exponential ? "exponential" : "fixed") + ")");
  });
}

// The executor's record in its structural form.
std::string policy_debug(const RetryPolicyValue& v) { return frame::debug_string(v.policy); }

PyGetSetDef kPolicyGetSets[] = {
    frame::getter<&policy_max_retries>("max_retries", "Maximum retry attempts."),
    frame::end_of_getsets(),
};

PyType_Slot kPolicySlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&policy_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&policy_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// AgentExecutor

constexpr frame::Param kExecutorParams[] = {{"retry_policy", false},
                                            {"agent_timeout_ms", false},
                                            {"global_timeout_ms", false},
                                            {"governance", false},
                                            {"role_address", false}};
constexpr frame::Signature kExecutorNewSig{"AgentExecutor.__new__()", kExecutorParams, 5};

// An argument that is not given leaves out untouched and still returns true; false means only that
// the conversion failed. A 0 is stored as a real limit of 0 ms, distinct from no limit.
bool optional_ms(PyObject* o, const char* param, std::optional<std::uint64_t>& out) {
  if (!frame::given(o)) return true;
  std::uint64_t ms = 0;
  if (!frame::arg_u64(o, param, ms)) return false;
  out = ms;
  return true;
}

PyObject* executor_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<5> a;
  AgentExecutorValue v;
  // The default is set before parsing because a given retry_policy overwrites it. With 0 retries
  // there is one attempt, so the 100 ms delay is not used.
  v.retry.policy = tamrix::executor::RetryPolicy::fixed(0, std::chrono::milliseconds(100));
  GovernancePairArgs pair;
  if (!a.parse(kExecutorNewSig, args, nargs, kwnames) ||
      (frame::given(a[0]) && !frame::copy_instance<PyRetryPolicy>(a[0], a.name(0), v.retry)) ||
      !optional_ms(a[1], a.name(1), v.agent_timeout_ms) || !optional_ms(a[2], a.name(2), v.global_timeout_ms) ||
      !convert_governance_args(a[3], a[4], pair)) {
    return nullptr;
  }
  auto executor = std::make_shared<tamrix::executor::AgentExecutor>();
  // The gate is written straight into the new executor, which is why the executor is created
  // before this step and discarded if it fails.
  if (!interceptor_from_pair(pair, executor->gate)) return nullptr;
  executor->retry_policy = v.retry.policy;
  if (v.agent_timeout_ms) executor->agent_timeout = from_ms(*v.agent_timeout_ms);
  if (v.global_timeout_ms) executor->global_timeout = from_ms(*v.global_timeout_ms);
  // Moved in last, once its fields are filled. v also keeps the policy and the limits in
  // milliseconds, since executor_repr prints from those.
  v.executor = std::move(executor);
  return PyAgentExecutor::create_in(type, std::move(v));
}

std::string limit_debug(const std::optional<std::uint64_t>& ms) {
  return ms ? "Some(" + duration_text(*ms) + ")" : "None";
}

// The policy appears in its structural form, not as policy_repr writes it, and an unset limit
// prints as None. The governance gate is not shown.
PyObject* executor_repr(PyObject* self) {
  return frame::read_shared<PyAgentExecutor>(self, [](const AgentExecutorValue& v) {
    return frame::str("AgentExecutor(retry=" + policy_debug(v.retry) + ", agent_timeout=" +
                      limit_debug(v.agent_timeout_ms) + ", global_timeout=" + limit_debug(v.global_timeout_ms) +
                      ")");
  });
}

// The parameters are taken by value so that the coroutine frame owns them; the shared pointer
// keeps the executor alive for as long as the run exists.
AgentRun execute_op(std::shared_ptr<const tamrix::executor::AgentExecutor> executor,
                    tamrix::orchestration::WorkerHandle worker, std::string input) {
  RowTask task;
  co_return co_await executor->execute_single(std::move(worker), std::move(input));
}

// The execution until `token` is cancelled (Ctrl-C), which ends a wait
// between attempts.
AgentRun until_cancelled(AgentRun run, common::async::CancellationToken token) {
  using namespace boost::asio::experimental::awaitable_operators;
  // The || operator waits for the first branch that succeeds, so an exception escaping from the
  // run would leave it waiting for a cancellation that may never come. caught() turns the
  // exception into a value, which lets a failing run finish the race too.
  auto raced = co_await common::async::on_strand(common::async::caught(std::move(run)) || token.cancelled());
  // Index 0 is the run and index 1 the token, following the order of the operands above.
  if (raced.index() != 0) co_return Err(AgentError::config("execution cancelled"));
  auto& done = std::get<0>(raced);
  // Must come before the dereference below, which reads the value without checking that there is
  // one.
  if (done.thrown) std::rethrow_exception(done.thrown);
  co_return std::move(*done.value);
}

constexpr frame::Param kExecuteParams[] = {{"worker"}, {"input", false}, {"input_text", false}};
constexpr frame::Signature kExecuteSig{"AgentExecutor.execute_single()", kExecuteParams, 3};

// The call and worker_borrow stay in scope until run_to_dict returns, so both borrows cover the
// whole execution and not just the argument handling.
PyObject* executor_execute_single(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyAgentExecutor, 3> call;
  frame::SharedBorrow worker_borrow;
  tamrix::orchestration::WorkerHandle worker;
  std::string input;
  if (!call.begin(kExecuteSig, self, args, nargs, kwnames) || !worker_arg(call[0], worker_borrow, worker) ||
      !resolve_input("AgentExecutor.execute_single", call[1], call[2], input)) {
    return nullptr;
  }
  // A reference into the borrowed value, still read after the run is built; execute_op receives
  // its own copy of the pointer.
  const auto& executor = call.value().executor;
  AgentRun run = execute_op(executor, std::move(worker), std::move(input));
  constexpr const char* kPrefix = "execution failed: ";
  // Only retries wait; a single attempt of a Python worker never does, and
  // needs no race.
  if (executor->retry_policy.max_retries == 0) return run_to_dict(std::move(run), kPrefix);
  // The coroutine and the callback each hold a copy of the token, and cancelling through one has
  // to be seen by the other for the race to end.
  common::async::CancellationToken token;
  return run_to_dict(until_cancelled(std::move(run), token), kPrefix, [token] { token.cancel(); });
}

PyMethodDef kExecutorMethods[] = {
    frame::method<&executor_execute_single>(
        "execute_single", kExecuteSig,
        "Runs the worker on the input under the retry policy and the time limits, and returns the agent-result "
        "dict.\n\n"
        "The global limit is checked before every attempt; the per-attempt limit only while an attempt waits, so\n"
        "a Python worker's attempt is never cut off by agent_timeout_ms. Failures that are retried are only\n"
        "logged. Raises RuntimeError \"execution failed: ...\" with the error that ended the call."),
    frame::end_of_methods(),
};

PyType_Slot kExecutorSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&executor_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&executor_repr>)},
    {0, nullptr},
};

}  // namespace

// This type has no methods, and max_retries is its only attribute; the backoff kind can be read
// only from the repr.
frame::ClassSpec RetryPolicyClass::spec() {
  return {"quorvel._quorvel.RetryPolicy",
          frame::class_doc("RetryPolicy", kPolicyNewSig,
                           "How an AgentExecutor retries a failed attempt.\n\n"
                           "backoff \"exponential\" waits base_delay_ms x 2^(n-1) before retry n, capped at "
                           "max_delay_ms;\n\"fixed\" waits base_delay_ms before every retry (max_delay_ms is "
                           "ignored). Every error is retryable."),
          nullptr, kPolicyGetSets, kPolicySlots};
}

// There are no attributes here, so Python code sees the configured policy and limits only through
// the repr.
frame::ClassSpec AgentExecutorClass::spec() {
  return {"quorvel._quorvel.AgentExecutor",
          frame::class_doc("AgentExecutor", kExecutorNewSig,
                           "Runs a worker agent with retries, an optional limit per attempt, an optional limit for "
                           "the whole call\nand an optional governance gate.\n\n"
                           "Without retry_policy: one attempt and no retry."),
          kExecutorMethods, nullptr, kExecutorSlots};
}

}  // namespace quorvel::python::tamrix_area
