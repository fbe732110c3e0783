// SqlxTaskQueue: one worker's handle on the SQL task queue. Each method
// copies its arguments, runs one queue operation as its policy (kCalls)
// says, with the interpreter lock released, and converts the outcome; queue errors
// become RuntimeError with the error's own text.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "bridge/call.hpp"
#include "common/sql/pool.hpp"
#include "durable/durable.hpp"
#include "frame/frame.hpp"
#include "frame/method_call.hpp"
#include "infra/task_records.hpp"
#include "stores/task_queue/sql_task_queue.hpp"
#include "task_queue/task_queue.hpp"

namespace quorvel::python::task_queue {

namespace {

using QueueHandle = std::shared_ptr<stores::SqlxTaskQueue>;
template <class T>
using QueueResult = Result<T, core::TaskQueueError>;

struct SqlxTaskQueueClass {
  using Value = QueueHandle;
  static constexpr const char* kName = "SqlxTaskQueue";
  static frame::ClassSpec spec();
};
using PyQueue = frame::Class<SqlxTaskQueueClass>;

// Every method is one queue operation on the calling thread (the task-queue
// runtime where this thread cannot drive its loop), waited for to its end
// even when interrupted: the caller's borrow keeps the queue it uses.
constexpr bridge::Policy kCalls{bridge::here(ProcessRuntime::TaskQueue), bridge::Interrupted::finish};

PyObject* count_result(std::uint64_t n) { return PyLong_FromUnsignedLongLong(n); }

constexpr frame::Param kNewParams[] = {{"database_url"}, {"worker_id"}, {"visibility_timeout_secs", false, "1800"}};
constexpr frame::Signature kNewSig{"SqlxTaskQueue.__new__()", kNewParams, 3};
constexpr frame::Signature kRegisterSig{"SqlxTaskQueue.register_worker()", {}, 0};
constexpr frame::Param kHeartbeatParams[] = {{"task_count"}};
constexpr frame::Signature kHeartbeatSig{"SqlxTaskQueue.heartbeat()", kHeartbeatParams, 1};
constexpr frame::Param kReapDeadParams[] = {{"timeout_secs"}};
constexpr frame::Signature kReapDeadSig{"SqlxTaskQueue.reap_dead_workers()", kReapDeadParams, 1};
constexpr frame::Signature kReapTimedOutSig{"SqlxTaskQueue.reap_timed_out_tasks()", {}, 0};
constexpr frame::Param kExtendParams[] = {{"task_id"}, {"additional_secs"}};
constexpr frame::Signature kExtendSig{"SqlxTaskQueue.extend_visibility()", kExtendParams, 2};
constexpr frame::Param kSubmitParams[] = {{"task"}};
constexpr frame::Signature kSubmitSig{"SqlxTaskQueue.submit()", kSubmitParams, 1};
constexpr frame::Signature kClaimSig{"SqlxTaskQueue.claim()", {}, 0};
constexpr frame::Param kCompleteParams[] = {{"task_id"}, {"run_id"}};
constexpr frame::Signature kCompleteSig{"SqlxTaskQueue.complete()", kCompleteParams, 2};
constexpr frame::Param kFailParams[] = {{"task_id"}, {"error"}};
constexpr frame::Signature kFailSig{"SqlxTaskQueue.fail()", kFailParams, 2};
constexpr frame::Param kStatusParams[] = {{"task_id"}};
constexpr frame::Signature kStatusSig{"SqlxTaskQueue.status()", kStatusParams, 1};
constexpr frame::Signature kPendingSig{"SqlxTaskQueue.pending_count()", {}, 0};

// Why the queue could not be opened: the runtime, the pool or the schema;
// `text` is the whole message.
struct OpenFailure {
  std::string text;
};

// Runs without the interpreter lock.
Result<QueueHandle, OpenFailure> open_queue(const std::string& url, std::string worker_id,
                                            std::uint64_t visibility_timeout_secs) {
  auto pool = durable::connect_pool(url);
  if (!pool) return Err(OpenFailure{std::move(pool).error()});
  auto queue = std::make_shared<stores::SqlxTaskQueue>(std::move(*pool), std::move(worker_id), visibility_timeout_secs);
  // The pool goes with `queue` on failure; tables made so far stay.
  auto schema = bridge::call_unlocked(kCalls.where, queue->initialize());
  if (!schema) return Err(OpenFailure{std::move(schema).error()});
  if (!*schema) return Err(OpenFailure{schema->error().to_string()});
  return queue;
}

PyObject* queue_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<3> a;
  if (!a.parse(kNewSig, args, nargs, kwnames)) return nullptr;
  std::string_view url_arg;
  std::string_view worker_arg;
  std::uint64_t visibility = stores::SqlxTaskQueue::kDefaultVisibilityTimeoutSecs;
  if (!frame::arg_str(a[0], a.name(0), url_arg) || !frame::arg_str(a[1], a.name(1), worker_arg)) return nullptr;
  if (a[2] != nullptr && !frame::arg_u64(a[2], a.name(2), visibility)) return nullptr;
  const std::string url(url_arg);
  std::string worker_id(worker_arg);
  auto opened = bridge::call_released([&] { return open_queue(url, std::move(worker_id), visibility); });
  if (!opened) {
    frame::raise(PyExc_RuntimeError, opened.error().text);
    return nullptr;
  }
  return PyQueue::create_in(type, std::move(opened).value());
}

PyObject* queue_register_worker(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyQueue> call;
  if (!call.begin(kRegisterSig, self, args, nargs, kwnames)) return nullptr;
  return outcome_to_py(bridge::call(kCalls, call.value()->register_worker()), frame::none);
}

PyObject* queue_heartbeat(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyQueue, 1> call;
  if (!call.begin(kHeartbeatSig, self, args, nargs, kwnames)) return nullptr;
  std::int64_t task_count = 0;
  if (!frame::arg_i64(call[0], call.name(0), task_count)) return nullptr;
  return outcome_to_py(bridge::call(kCalls, call.value()->heartbeat(task_count)), frame::none);
}

PyObject* queue_reap_dead_workers(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyQueue, 1> call;
  if (!call.begin(kReapDeadSig, self, args, nargs, kwnames)) return nullptr;
  std::uint64_t timeout_secs = 0;
  if (!frame::arg_u64(call[0], call.name(0), timeout_secs)) return nullptr;
  return outcome_to_py(bridge::call(kCalls, call.value()->reap_dead_workers(timeout_secs)), count_result);
}

PyObject* queue_reap_timed_out_tasks(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyQueue> call;
  if (!call.begin(kReapTimedOutSig, self, args, nargs, kwnames)) return nullptr;
  return outcome_to_py(bridge::call(kCalls, call.value()->reap_timed_out_tasks()), count_result);
}

PyObject* queue_extend_visibility(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyQueue, 2> call;
  if (!call.begin(kExtendSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view task_id;
  std::uint64_t additional_secs = 0;
  if (!frame::arg_str(call[0], call.name(0), task_id) || !frame::arg_u64(call[1], call.name(1), additional_secs)) {
    return nullptr;
  }
  return outcome_to_py(bridge::call(kCalls, call.value()->extend_visibility(std::string(task_id), additional_secs)),
                       frame::none);
}

PyObject* queue_submit(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyQueue, 1> call;
  if (!call.begin(kSubmitSig, self, args, nargs, kwnames)) return nullptr;
  core::WorkflowTask task;
  if (!extract_workflow_task_arg(call[0], call.name(0), task)) return nullptr;
  return outcome_to_py(bridge::call(kCalls, call.value()->submit(std::move(task))), frame::none);
}

PyObject* queue_claim(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyQueue> call;
  if (!call.begin(kClaimSig, self, args, nargs, kwnames)) return nullptr;
  return outcome_to_py(bridge::call(kCalls, call.value()->claim(call.value()->worker_id())), &claimed_task_to_py);
}

PyObject* queue_complete(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyQueue, 2> call;
  if (!call.begin(kCompleteSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view task_id;
  std::string_view run_id;
  if (!frame::arg_str(call[0], call.name(0), task_id) || !frame::arg_str(call[1], call.name(1), run_id)) {
    return nullptr;
  }
  return outcome_to_py(bridge::call(kCalls, call.value()->complete(std::string(task_id), std::string(run_id))),
                       frame::none);
}

PyObject* queue_fail(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyQueue, 2> call;
  if (!call.begin(kFailSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view task_id;
  std::string_view error;
  if (!frame::arg_str(call[0], call.name(0), task_id) || !frame::arg_str(call[1], call.name(1), error)) {
    return nullptr;
  }
  return outcome_to_py(bridge::call(kCalls, call.value()->fail(std::string(task_id), std::string(error))),
                       &next_attempt_to_py);
}

PyObject* queue_status(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyQueue, 1> call;
  if (!call.begin(kStatusSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view task_id;
  if (!frame::arg_str(call[0], call.name(0), task_id)) return nullptr;
  return outcome_to_py(bridge::call(kCalls, call.value()->status(std::string(task_id))), &found_task_info_to_py);
}

PyObject* queue_pending_count(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyQueue> call;
  if (!call.begin(kPendingSig, self, args, nargs, kwnames)) return nullptr;
  return outcome_to_py(bridge::call(kCalls, call.value()->pending_count()),
                       [](std::size_t n) { return count_result(n); });
}

PyObject* queue_repr(PyObject* self) {
  frame::SharedBorrow b;
  if (!b.take(PyQueue::of(self)->borrow)) return nullptr;
  return frame::str("SqlxTaskQueue(...)");
}

PyMethodDef kMethods[] = {
    frame::method<&queue_register_worker>(
        "register_worker", kRegisterSig,
        "Register this worker in the `_quorvel_workers` table.\n\nSafe to call on restart; uses upsert semantics."),
    frame::method<&queue_heartbeat>(
        "heartbeat", kHeartbeatSig,
        "Send a heartbeat for this worker.\n\nArgs:\n    task_count: Number of tasks currently being processed."),
    frame::method<&queue_reap_dead_workers>(
        "reap_dead_workers", kReapDeadSig,
        "Reap workers whose last heartbeat is older than `timeout_secs`.\n\nReturns the number of tasks reclaimed from "
        "dead workers."),
    frame::method<&queue_reap_timed_out_tasks>(
        "reap_timed_out_tasks", kReapTimedOutSig,
        "Reap tasks whose visibility timeout has expired.\n\nReturns the number of tasks reclaimed."),
    frame::method<&queue_extend_visibility>(
        "extend_visibility", kExtendSig,
        "Extend the visibility timeout for a task currently being processed.\n\nLong-running tasks should call this "
        "periodically so that the\nreaper does not reclaim them."),
    frame::method<&queue_submit>("submit", kSubmitSig, "Submit a task to the queue."),
    frame::method<&queue_claim>(
        "claim", kClaimSig,
        "Claim the next available task.\n\nReturns the claimed `WorkflowTask`, or None if no tasks are available."),
    frame::method<&queue_complete>("complete", kCompleteSig, "Mark a task as completed."),
    frame::method<&queue_fail>("fail", kFailSig,
                               "Mark a task as failed.\n\nReturns `None` when the task transitions terminally to "
                               "Failed, or the\ninteger next-attempt number when the queue's retry policy requeued "
                               "the\ntask. Callers that ignore the return value remain compatible."),
    frame::method<&queue_status>("status", kStatusSig, "Return the status of a task."),
    frame::method<&queue_pending_count>("pending_count", kPendingSig, "Return the number of pending tasks."),
    frame::end_of_methods(),
};

PyType_Slot kSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&queue_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&queue_repr>)},
    {0, nullptr},
};

frame::ClassSpec SqlxTaskQueueClass::spec() {
  return {
      "builtins.SqlxTaskQueue",
      frame::class_doc(
          "SqlxTaskQueue", kNewSig,
          "Distributed task queue backed by PostgreSQL or SQLite.\n\nOn PostgreSQL, claiming uses `SELECT ... FOR "
          "UPDATE SKIP LOCKED` so that\nworkers claim without contention. On SQLite it falls back to "
          "a\ncompare-and-swap pattern that is safe under SQLite's serialised writes.\n\nArgs:\n    database_url: "
          "Connection string (e.g. \"postgresql://user:pass@host/db\"\n        or \"sqlite::memory:\").\n    "
          "worker_id: Unique identifier of this worker process.\n    visibility_timeout_secs: How long (in seconds) "
          "before an uncompleted\n        claimed task becomes reclaimable. Default 1800 (30 minutes).\n\nRaises:\n    "
          "RuntimeError: If the pool cannot connect or the schema cannot be "
          "initialised.\n\nExample:\n\n```python\nqueue = SqlxTaskQueue(\"postgresql://user:pass@localhost/quorvel\", "
          "\"worker-1\")\nqueue.register_worker()\nqueue.submit(WorkflowTask(\"task-1\", \"hash-1\"))\ntask = "
          "queue.claim()\nif task is not None:\n    queue.complete(task.task_id, \"run-abc\")\n```"),
      kMethods, nullptr, kSlots};
}

}  // namespace

bool add_sqlx_task_queue_class(PyObject* module) { return frame::add_class<SqlxTaskQueueClass>(module); }

}  // namespace quorvel::python::task_queue
