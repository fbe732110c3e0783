// The task records (WorkflowTask, TaskStatus, TaskInfo) and
// InProcessTaskQueue.
//
// The records are read-only copies of a queue's own records. The queue runs
// each method as one queue operation on the shared "infra" runtime with the
// interpreter lock released; its methods only read the Python object, so any
// number of threads may call them at once.
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "bridge/call.hpp"
#include "convert/convert.hpp"
#include "frame/class_helpers.hpp"
#include "frame/debug_render.hpp"
#include "frame/frame.hpp"
#include "frame/method_call.hpp"
#include "infra/infra.hpp"
#include "infra/task_records.hpp"
#include "stores/task_queue/in_process_task_queue.hpp"

namespace quorvel::python {

// The record is held by value, so each Python object owns its own copy and later changes inside a
// queue do not show through it.
struct WorkflowTaskClass {
  using Value = core::WorkflowTask;
  static constexpr const char* kName = "WorkflowTask";
  static frame::ClassSpec spec();
};
// Objects come from the static methods pending(), running(), completed() and failed(), or from a
// TaskInfo; the slot table has no constructor entry.
struct TaskStatusClass {
  using Value = core::TaskStatus;
  static constexpr const char* kName = "TaskStatus";
  static frame::ClassSpec spec();
};
// Python's TaskInfo wraps the type called TaskEntry on the C++ side. The task and the status
// inside it are turned into Python objects only when they are read.
struct TaskInfoClass {
  using Value = core::TaskEntry;
  static constexpr const char* kName = "TaskInfo";
  static frame::ClassSpec spec();
};
struct InProcessTaskQueueClass {
  // Shared with every call running on it, so the queue outlives the object
  // while a call still uses it.
  using Value = std::shared_ptr<core::TaskQueue>;
  // The held type is the TaskQueue interface; queue_new() is the one place here that names the
  // concrete queue.
  static constexpr const char* kName = "InProcessTaskQueue";
  static frame::ClassSpec spec();
};

using PyWorkflowTask = frame::Class<WorkflowTaskClass>;
using PyTaskStatus = frame::Class<TaskStatusClass>;
using PyTaskInfo = frame::Class<TaskInfoClass>;
using PyTaskQueue = frame::Class<InProcessTaskQueueClass>;

// Every InProcessTaskQueue method runs on the infra runtime, holding the
// queue, so Ctrl-C may leave it to finish; a queue error becomes the
// RuntimeError carrying its text (outcome_to_py).
constexpr bridge::Policy kQueueCalls{bridge::on(ProcessRuntime::Infra), bridge::Interrupted::leave};

// These three take the record by value and move it into the new object. A caller can move in a
// record it is done with, or pass an lvalue and have it copied, as the TaskInfo getters do.
PyObject* workflow_task_to_py(core::WorkflowTask task) { return PyWorkflowTask::create(std::move(task)); }
PyObject* task_status_to_py(core::TaskStatus status) { return PyTaskStatus::create(std::move(status)); }
PyObject* task_info_to_py(core::TaskEntry info) { return PyTaskInfo::create(std::move(info)); }

// Result converter for claim(): an empty optional means there was nothing to claim and becomes
// None, not an error.
PyObject* claimed_task_to_py(std::optional<core::WorkflowTask> task) {
  return task ? workflow_task_to_py(std::move(*task)) : frame::none();
}
// Result converter for fail(): a number is the next attempt of a requeued task, None a final
// failure. Unsigned long holds at least 32 bits, so no value is cut.
PyObject* next_attempt_to_py(std::optional<std::uint32_t> next_attempt) {
  return next_attempt ? PyLong_FromUnsignedLong(*next_attempt) : frame::none();
}
// Result converter for status(): an unknown task ID arrives as an empty optional and becomes None.
PyObject* found_task_info_to_py(std::optional<core::TaskEntry> info) {
  return info ? task_info_to_py(std::move(*info)) : frame::none();
}

// Copies the record out of a WorkflowTask argument. On failure it returns false and leaves `out`
// as it was.
bool extract_workflow_task_arg(PyObject* o, const char* param, core::WorkflowTask& out) {
  // The holder has to outlive the copy below, since it keeps the shared borrow on the argument
  // while the record is read. Once the copy is made, `out` no longer depends on the Python object.
  frame::SharedBorrow holder;
  auto* task = PyWorkflowTask::extract(o, param, holder);
  if (task == nullptr) return false;
  out = task->value;
  return true;
}

namespace {

using frame::read_shared;
using frame::Ref;

// The views point at string literals and stay valid for the whole program. There is no default
// case, so compilers that check enum switches can point out a kind added later; the empty view
// after the switch covers a value outside the listed ones.
std::string_view status_kind(const core::TaskStatus& s) noexcept {
  switch (s.kind()) {
    case core::TaskStatus::Kind::Pending: return "pending";
    case core::TaskStatus::Kind::Running: return "running";
    case core::TaskStatus::Kind::Completed: return "completed";
    case core::TaskStatus::Kind::Failed: return "failed";
  }
  return {};
}

// ---------------------------------------------------------------------------
// WorkflowTask

constexpr frame::Param kTaskParams[] = {
    {"task_id"}, {"workflow_hash"}, {"inputs", false}, {"priority", false, "0"}, {"queue", false}, {"metadata", false}};
// The positions in kTaskParams are the indices task_new() uses, a[0] for task_id up to a[5] for
// metadata. Reordering the table means changing those indices too.
constexpr frame::Signature kTaskSig{"WorkflowTask.__new__()", kTaskParams, 6};

// A signed 32-bit priority: an int or an __index__ object; OverflowError
// outside the range.
bool arg_priority(PyObject* o, std::int32_t& out) {
  // The number is read into 64 bits first so that the range can be tested before narrowing.
  // 2147483647 passes, while 2147483648 is refused as greater than the maximum.
  std::int64_t v = 0;
  if (!frame::arg_i64(o, "priority", v)) return false;
  if (v > std::numeric_limits<std::int32_t>::max() || v < std::numeric_limits<std::int32_t>::min()) {
    // Inside this branch the value is known to be out of range, so its sign alone tells which
    // bound was crossed: -2147483649 is negative and reports the minimum.
    frame::raise(PyExc_OverflowError, v > 0 ? "signed integer is greater than maximum"
                                            : "signed integer is less than minimum");
    // arg_i64() was given the parameter name for its own errors. An error raised here has to have
    // the name added separately, after the exception has been set.
    frame::add_param_note("priority");
    return false;
  }
  out = static_cast<std::int32_t>(v);
  return true;
}

// Copies a dict of str to str; keys are checked before values, item by item.
bool metadata_from_dict(PyObject* dict, core::StringMap& out) {
  // PyDict_Next keeps its place in `pos`, which must start at zero and not be altered by the loop.
  // The key and value it yields are borrowed references, so nothing here releases them.
  Py_ssize_t pos = 0;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  while (PyDict_Next(dict, &pos, &key, &value)) {
    // Entries copied before a bad one stay in `out`. That does no harm in task_new(), which drops
    // the whole unfinished task on failure.
    if (!PyUnicode_Check(key)) {
      frame::raise(PyExc_TypeError, "metadata keys must be strings");
      return false;
    }
    if (!PyUnicode_Check(value)) {
      frame::raise(PyExc_TypeError, "metadata values must be strings");
      return false;
    }
    // The lengths are taken along with the pointers so that text with an embedded NUL character is
    // copied whole.
    Py_ssize_t key_len = 0, value_len = 0;
    const char* k = PyUnicode_AsUTF8AndSize(key, &key_len);
    // A str that cannot be encoded as UTF-8, such as one with a lone surrogate, gives null here
    // with the Python error already set.
    if (k == nullptr) return false;
    const char* v = PyUnicode_AsUTF8AndSize(value, &value_len);
    if (v == nullptr) return false;
    // The UTF-8 buffers belong to the Python strings, so the text is copied into strings the task
    // owns.
    out.insert_or_assign(std::string(k, static_cast<std::size_t>(key_len)),
                         std::string(v, static_cast<std::size_t>(value_len)));
  }
  return true;
}

// Builds a WorkflowTask in three passes: the arguments' types in parameter order, then the
// contents of the two dicts, then the move into the Python object. A wrong metadata type is thus
// reported before a bad entry in inputs, and no object exists until everything has passed.
PyObject* task_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<6> a;
  if (!a.parse(kTaskSig, args, nargs, kwnames)) return nullptr;
  // These are non-owning views, and the arguments must stay alive until both are copied into the
  // task near the end.
  std::string_view task_id, workflow_hash;
  if (!frame::arg_str(a[0], a.name(0), task_id) || !frame::arg_str(a[1], a.name(1), workflow_hash)) {
    return nullptr;
  }
  // From here on a null pointer means that no inputs were given, so the later step can skip the
  // conversion with one test. Metadata is handled the same way.
  PyObject* inputs = frame::given(a[2]) ? a[2] : nullptr;
  if (inputs != nullptr && !frame::arg_dict(inputs, "inputs")) return nullptr;
  // Starts from the record's own defaults. An omitted priority, queue, inputs or metadata leaves
  // the matching field untouched.
  core::WorkflowTask task;
  // Tests for null directly instead of using given(), so an explicit None is handed to
  // arg_priority() as a value.
  if (a[3] != nullptr && !arg_priority(a[3], task.priority)) return nullptr;
  if (frame::given(a[4])) {
    std::string_view queue;
    if (!frame::arg_str(a[4], a.name(4), queue)) return nullptr;
    task.queue_name = std::string(queue);
  }
  PyObject* metadata = frame::given(a[5]) ? a[5] : nullptr;
  if (metadata != nullptr && !frame::arg_dict(metadata, "metadata")) return nullptr;
  // Both dicts' types are known good; now their contents, inputs first.
  if (inputs != nullptr && !py_dict_to_value_map(inputs, task.inputs)) return nullptr;
  // Runs last of the checks that can fail. The steps after it only copy the two required strings
  // and create the object.
  if (metadata != nullptr && !metadata_from_dict(metadata, task.metadata)) return nullptr;
  task.task_id = std::string(task_id);
  task.workflow_hash = std::string(workflow_hash);
  return PyWorkflowTask::create_in(type, std::move(task));
}

// Like the other attribute functions of the records, this leaves access to the object to
// read_shared() and only turns one field into a new Python value.
PyObject* task_id(PyObject* self) {
  return read_shared<PyWorkflowTask>(self, [](const core::WorkflowTask& t) { return frame::str(t.task_id); });
}
PyObject* task_workflow_hash(PyObject* self) {
  return read_shared<PyWorkflowTask>(self, [](const core::WorkflowTask& t) { return frame::str(t.workflow_hash); });
}
// The dict is built anew on each read. Changing the returned dict does not change the task, and
// code that needs several entries should read the attribute once.
PyObject* task_inputs(PyObject* self) {
  return read_shared<PyWorkflowTask>(self, [](const core::WorkflowTask& t) { return value_map_to_py_dict(t.inputs); });
}
// A C long has at least 32 bits, so each priority accepted by arg_priority() fits.
PyObject* task_priority(PyObject* self) {
  return read_shared<PyWorkflowTask>(self, [](const core::WorkflowTask& t) { return PyLong_FromLong(t.priority); });
}
// The Python attribute `queue` is the field queue_name; it holds the record's default when the
// constructor was given no queue.
PyObject* task_queue(PyObject* self) {
  return read_shared<PyWorkflowTask>(self, [](const core::WorkflowTask& t) { return frame::str(t.queue_name); });
}
PyObject* task_metadata(PyObject* self) {
  // The return type is spelled out because the body returns both nullptr and a PyObject*, from
  // which the compiler could not deduce one type.
  return read_shared<PyWorkflowTask>(self, [](const core::WorkflowTask& t) -> PyObject* {
    // The Ref owns the dict while it is being filled, so each early return below also frees the
    // partly built dict.
    Ref dict = Ref::steal(PyDict_New());
    if (!dict) return nullptr;
    for (const auto& [key, value] : t.metadata) {
      Ref k = Ref::steal(frame::str(key));
      // A failed key makes this null as well, without calling str() while an error is pending. The
      // single test of `v` below therefore covers both conversions.
      Ref v = Ref::steal(k ? frame::str(value) : nullptr);
      // PyDict_SetItem takes its own references, so `k` and `v` may drop theirs at the end of each
      // round.
      if (!v || PyDict_SetItem(dict.get(), k.get(), v.get()) < 0) return nullptr;
    }
    // Gives the only reference to the caller; without release() the Ref would free the dict on the
    // way out.
    return dict.release();
  });
}
// Shows the ID, hash and priority only. Inputs, queue and metadata are left out, so two different
// tasks can print alike. debug_string() renders the two texts.
PyObject* task_repr(PyObject* self) {
  return read_shared<PyWorkflowTask>(self, [](const core::WorkflowTask& t) {
    return frame::str("WorkflowTask(task_id=" + frame::debug_string(t.task_id) + ", workflow_hash=" +
                      frame::debug_string(t.workflow_hash) + ", priority=" + std::to_string(t.priority) + ")");
  });
}

// Several texts here are visible to users through help(), and the names match the constructor's
// parameters one for one.
PyGetSetDef kTaskGetSets[] = {
    frame::getter<&task_id>("task_id", "The task ID."),
    frame::getter<&task_workflow_hash>("workflow_hash", "The workflow hash."),
    frame::getter<&task_inputs>("inputs", "The workflow inputs as a dict."),
    frame::getter<&task_priority>("priority", "The task priority (lower = higher priority)."),
    frame::getter<&task_queue>("queue",
                               "The named queue this task is routed to. Workers configured for\nthis queue (or "
                               "workers with no explicit queue map) will claim it."),
    frame::getter<&task_metadata>("metadata", "The metadata dict."),
    frame::end_of_getsets(),
};
// Has a constructor entry, unlike the tables of the two other records: tasks are created by Python
// code, whereas statuses and infos have no direct constructor.
PyType_Slot kTaskSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&task_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&task_repr>)},
    {Py_tp_str, reinterpret_cast<void*>(&frame::unary_trampoline<&task_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// TaskStatus

constexpr frame::Signature kPendingSig{"pending()", {}, 0};
// Shared by TaskStatus.running() and InProcessTaskQueue.claim(), so renaming the parameter changes
// the keyword of both.
constexpr frame::Param kWorkerIdParams[] = {{"worker_id"}};
constexpr frame::Signature kRunningSig{"running()", kWorkerIdParams, 1};
// Single-entry tables, because status_with_text() reads entry 0 for the argument's name.
constexpr frame::Param kRunIdParams[] = {{"run_id"}};
constexpr frame::Signature kCompletedSig{"completed()", kRunIdParams, 1};
constexpr frame::Param kErrorParams[] = {{"error"}};
constexpr frame::Signature kFailedSig{"failed()", kErrorParams, 1};

// A static method has no instance to work on, so the first parameter is ignored and no borrow is
// taken.
PyObject* status_pending(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<> a;
  if (!a.parse(kPendingSig, args, nargs, kwnames)) return nullptr;
  return task_status_to_py(core::TaskStatus::pending());
}

// running, completed and failed: one text argument carried by the status.
template <const frame::Signature& Sig, core::TaskStatus (*Make)(std::string)>
PyObject* status_with_text(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // One body serves three methods. The signature is a template argument, so each instantiation
  // carries its own parameter name and its own factory.
  frame::Args<1> a;
  std::string_view text;
  // The argument is looked at only when parsing succeeded. Taking the name from the signature
  // makes a wrong type passed to failed() speak of `error`, and one passed to running() of
  // `worker_id`.
  if (!a.parse(Sig, args, nargs, kwnames) || !frame::arg_str(a[0], Sig.params[0].name, text)) {
    return nullptr;
  }
  // `Make` takes an owned string, so the text is copied out of the view before the status is
  // built.
  return task_status_to_py(Make(std::string(text)));
}

PyObject* status_kind(PyObject* self) {
  // The inner call picks the overload that takes a TaskStatus, declared near the top of this
  // namespace. It is not a recursion.
  return read_shared<PyTaskStatus>(self, [](const core::TaskStatus& s) { return frame::str(status_kind(s)); });
}

// The carried text when the status is of kind `K`, else None.
template <core::TaskStatus::Kind K>
PyObject* status_text(PyObject* self) {
  // All the kinds share one payload, and the kind decides what it means. For completed("r1"),
  // run_id gives "r1" while worker_id and error give None, because their `K` does not match.
  return read_shared<PyTaskStatus>(
      self, [](const core::TaskStatus& s) { return s.kind() == K ? frame::str(s.payload()) : frame::none(); });
}

// Writes the status as the call that would make it: a pending one prints TaskStatus.pending(), the
// others carry their text between the parentheses.
PyObject* status_repr(PyObject* self) {
  return read_shared<PyTaskStatus>(self, [](const core::TaskStatus& s) {
    // A pending status carries no text, so its payload is not read and the parentheses stay empty.
    const std::string inner =
        s.kind() == core::TaskStatus::Kind::Pending ? std::string() : frame::debug_string(s.payload());
    return frame::str("TaskStatus." + std::string(status_kind(s)) + "(" + inner + ")");
  });
}

// Each of the last three entries pairs a signature with its factory twice, in the template
// arguments and in the entry itself. Both must name the same signature, or parsing and
// documentation would differ.
PyMethodDef kStatusMethods[] = {
    frame::static_method<&status_pending>("pending", kPendingSig, "Creates a `Pending` status."),
    frame::static_method<&status_with_text<kRunningSig, &core::TaskStatus::running>>(
        "running", kRunningSig, "Creates a `Running` status with the given worker ID."),
    frame::static_method<&status_with_text<kCompletedSig, &core::TaskStatus::completed>>(
        "completed", kCompletedSig, "Creates a `Completed` status with the given run ID."),
    frame::static_method<&status_with_text<kFailedSig, &core::TaskStatus::failed>>(
        "failed", kFailedSig, "Creates a `Failed` status with the given error message."),
    frame::end_of_methods(),
};
// worker_id, run_id and error are the same function with a different kind, so for a given status
// at most one of them carries text.
PyGetSetDef kStatusGetSets[] = {
    frame::getter<&status_kind>("kind", "Returns the variant kind as a lowercase string."),
    frame::getter<&status_text<core::TaskStatus::Kind::Running>>(
        "worker_id", "For `\"running\"` status, the worker ID. `None` otherwise."),
    frame::getter<&status_text<core::TaskStatus::Kind::Completed>>(
        "run_id", "For `\"completed\"` status, the run ID. `None` otherwise."),
    frame::getter<&status_text<core::TaskStatus::Kind::Failed>>(
        "error", "For `\"failed\"` status, the error message. `None` otherwise."),
    frame::end_of_getsets(),
};
// str() gives just the kind, such as "running", while repr() adds the carried text. Statuses
// compare by value but refuse hash(), so they cannot be dict keys or set members.
PyType_Slot kStatusSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&status_repr>)},
    {Py_tp_str, reinterpret_cast<void*>(&frame::unary_trampoline<&status_kind>)},
    {Py_tp_richcompare, reinterpret_cast<void*>(&frame::value_richcompare<PyTaskStatus>)},
    {Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// TaskInfo

PyObject* info_task(PyObject* self) {
  // The entry is only readable here, so the task is copied into a new WorkflowTask. Each read
  // makes a separate object that stays usable after the TaskInfo is gone.
  return read_shared<PyTaskInfo>(self, [](const core::TaskEntry& e) { return workflow_task_to_py(e.task); });
}
PyObject* info_status(PyObject* self) {
  // Copies the status as it was when the queue handed out this entry. To see a later state, ask
  // the queue again with status().
  return read_shared<PyTaskInfo>(self, [](const core::TaskEntry& e) { return task_status_to_py(e.status); });
}
PyObject* info_submitted_at(PyObject* self) {
  // The timestamp is already text in the record and is passed on unparsed. Unlike the two below,
  // it is not optional.
  return read_shared<PyTaskInfo>(self, [](const core::TaskEntry& e) { return frame::str(e.submitted_at); });
}
PyObject* info_claimed_at(PyObject* self) {
  // Absent until the record holds a claim time; optional_str() covers the empty case.
  return read_shared<PyTaskInfo>(self, [](const core::TaskEntry& e) { return frame::optional_str(e.claimed_at); });
}
PyObject* info_finished_at(PyObject* self) {
  // One field serves both endings, completion and failure; the status tells which of them it was.
  return read_shared<PyTaskInfo>(self, [](const core::TaskEntry& e) { return frame::optional_str(e.finished_at); });
}
// Prints the task ID and the kind of the status, not its text, so an error message has to be read
// from status.error.
PyObject* info_repr(PyObject* self) {
  return read_shared<PyTaskInfo>(self, [](const core::TaskEntry& e) {
    return frame::str("TaskInfo(task_id=" + frame::debug_string(e.task.task_id) +
                      ", status=" + frame::debug_string(status_kind(e.status)) + ")");
  });
}

// The first two entries return further record objects, so reads can be chained, as in
// info.status.kind or info.task.inputs.
PyGetSetDef kInfoGetSets[] = {
    frame::getter<&info_task>("task", "The original task definition."),
    frame::getter<&info_status>("status", "The current task status."),
    frame::getter<&info_submitted_at>("submitted_at", "ISO 8601 timestamp of when the task was submitted."),
    frame::getter<&info_claimed_at>("claimed_at", "ISO 8601 timestamp of when the task was claimed, or `None`."),
    frame::getter<&info_finished_at>("finished_at",
                                     "ISO 8601 timestamp of when the task completed or failed, or `None`."),
    frame::end_of_getsets(),
};
// No constructor entry: Python code gets a TaskInfo from InProcessTaskQueue.status().
PyType_Slot kInfoSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&info_repr>)},
    {Py_tp_str, reinterpret_cast<void*>(&frame::unary_trampoline<&info_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// InProcessTaskQueue

constexpr frame::Param kQueueNewParams[] = {{"capacity", false, "100"}};
// The "100" in the table above is the default as text for the signature. The number really used
// comes from kDefaultCapacity in queue_new(), so the two must be kept in step.
constexpr frame::Signature kQueueNewSig{"InProcessTaskQueue.__new__()", kQueueNewParams, 1};

// Creates the queue object directly, without going through the infra runtime; only the method
// calls are sent there.
PyObject* queue_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kQueueNewSig, args, nargs, kwnames)) return nullptr;
  std::uint64_t capacity = stores::InProcessTaskQueue::kDefaultCapacity;
  // An omitted capacity keeps the default, while an explicit None is passed on to arg_u64(). No
  // range beyond that of an unsigned 64-bit integer is checked here.
  if (a[0] != nullptr && !frame::arg_u64(a[0], a.name(0), capacity)) return nullptr;
  // The concrete queue is converted to a pointer to its TaskQueue interface, which is all the
  // methods below use.
  return PyTaskQueue::create_in(type, std::make_shared<stores::InProcessTaskQueue>(capacity));
}

// Reads nothing from the object, so it needs no borrow and does not wait for a queue operation.
PyObject* queue_repr(PyObject*) { return frame::str("InProcessTaskQueue()"); }

constexpr frame::Param kSubmitParams[] = {{"task"}};
constexpr frame::Signature kSubmitSig{"InProcessTaskQueue.submit()", kSubmitParams, 1};
// Reuses the parameter table of TaskStatus.running(), since both take a single worker_id.
constexpr frame::Signature kClaimSig{"InProcessTaskQueue.claim()", kWorkerIdParams, 1};
constexpr frame::Param kCompleteParams[] = {{"task_id"}, {"run_id"}};
constexpr frame::Signature kCompleteSig{"InProcessTaskQueue.complete()", kCompleteParams, 2};
constexpr frame::Param kFailParams[] = {{"task_id"}, {"error"}};
constexpr frame::Signature kFailSig{"InProcessTaskQueue.fail()", kFailParams, 2};
// Its own one-entry table, although complete() and fail() also begin with task_id: the count in a
// signature must match the table it points to.
constexpr frame::Param kTaskIdParams[] = {{"task_id"}};
constexpr frame::Signature kStatusSig{"InProcessTaskQueue.status()", kTaskIdParams, 1};
constexpr frame::Signature kPendingCountSig{"InProcessTaskQueue.pending_count()", {}, 0};

// Sends a copy of the record to the queue. The caller's WorkflowTask is left unchanged and can be
// submitted or read again afterwards.
PyObject* queue_submit(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyTaskQueue, 1> call;
  core::WorkflowTask task;
  // The order matters: call[0] holds an argument only once begin() has succeeded, and the short
  // circuit keeps it from being read before that.
  if (!call.begin(kSubmitSig, self, args, nargs, kwnames) || !extract_workflow_task_arg(call[0], call.name(0), task)) {
    return nullptr;
  }
  auto r = bridge::call_holding(kQueueCalls, call.value(),
                                [&task](core::TaskQueue& q) { return q.submit(std::move(task)); });
  // A submit has no result of its own, so success is turned into None; a queue error, such as a
  // refused task, becomes an exception.
  return outcome_to_py(std::move(r), frame::none);
}

// Follows the pattern of the remaining methods: check the arguments, copy the text into the
// operation, run it through call_holding(), then convert the outcome.
PyObject* queue_claim(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyTaskQueue, 1> call;
  std::string_view worker_id;
  if (!call.begin(kClaimSig, self, args, nargs, kwnames) || !frame::arg_str(call[0], call.name(0), worker_id)) {
    return nullptr;
  }
  // The operation owns its copy of the ID. It is marked mutable because moving out of a captured
  // value needs a non-const closure, which also makes it good for a single run.
  auto r = bridge::call_holding(kQueueCalls, call.value(), [id = std::string(worker_id)](core::TaskQueue& q) mutable {
    return q.claim(std::move(id));
  });
  // Two outcomes that look alike stay apart here: no available task gives None, while a failing
  // queue raises.
  return outcome_to_py(std::move(r), &claimed_task_to_py);
}

PyObject* queue_complete(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyTaskQueue, 2> call;
  std::string_view task_id, run_id;
  // The checks run from left to right and stop at the first failure, so a wrong task_id is
  // reported before a wrong run_id.
  if (!call.begin(kCompleteSig, self, args, nargs, kwnames) || !frame::arg_str(call[0], call.name(0), task_id) ||
      !frame::arg_str(call[1], call.name(1), run_id)) {
    return nullptr;
  }
  auto r = bridge::call_holding(kQueueCalls, call.value(),
                                [id = std::string(task_id), run = std::string(run_id)](core::TaskQueue& q) mutable {
                                  // The order of the two strings counts. Both have the same type,
                                  // so swapping them would compile and file the run ID as the task
                                  // ID.
                                  return q.complete(std::move(id), std::move(run));
                                });
  // Completion reports nothing back; the run ID can be read later through status(), in the status
  // of the returned TaskInfo.
  return outcome_to_py(std::move(r), frame::none);
}

// Differs from complete() in its result: the queue decides whether the task is tried again, and
// the caller learns of that decision from the return value.
PyObject* queue_fail(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyTaskQueue, 2> call;
  std::string_view task_id, error;
  if (!call.begin(kFailSig, self, args, nargs, kwnames) || !frame::arg_str(call[0], call.name(0), task_id) ||
      !frame::arg_str(call[1], call.name(1), error)) {
    return nullptr;
  }
  auto r = bridge::call_holding(kQueueCalls, call.value(),
                                [id = std::string(task_id), text = std::string(error)](core::TaskQueue& q) mutable {
                                  return q.fail(std::move(id), std::move(text));
                                });
  // A returned 2 means the task went back to the queue for attempt 2; None means it has failed for
  // good.
  return outcome_to_py(std::move(r), &next_attempt_to_py);
}

// Returns the whole TaskInfo record and not just a TaskStatus, so the kind is read as
// queue.status(id).status.kind.
PyObject* queue_status(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyTaskQueue, 1> call;
  std::string_view task_id;
  if (!call.begin(kStatusSig, self, args, nargs, kwnames) || !frame::arg_str(call[0], call.name(0), task_id)) {
    return nullptr;
  }
  auto r = bridge::call_holding(kQueueCalls, call.value(), [id = std::string(task_id)](core::TaskQueue& q) mutable {
    return q.status(std::move(id));
  });
  // An unknown ID is a normal answer, None, so callers have to test the result before reading its
  // attributes.
  return outcome_to_py(std::move(r), &found_task_info_to_py);
}

PyObject* queue_pending_count(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyTaskQueue> call;
  if (!call.begin(kPendingCountSig, self, args, nargs, kwnames)) return nullptr;
  // Goes through the runtime like the other operations, even though it only reads a number. The
  // count can be out of date by the time Python sees it if other threads use the queue.
  auto r = bridge::call_holding(kQueueCalls, call.value(), [](core::TaskQueue& q) { return q.pending_count(); });
  // The lambda fixes the argument type for the converter and builds the Python int from the full
  // std::size_t range.
  return outcome_to_py(std::move(r), [](std::size_t n) { return PyLong_FromSize_t(n); });
}

// Each entry names its signature a second time, next to the function that parses with it; keep the
// two the same so the help text agrees with the accepted arguments.
PyMethodDef kQueueMethods[] = {
    frame::method<&queue_submit>("submit", kSubmitSig, "Submits a task to the queue."),
    frame::method<&queue_claim>("claim", kClaimSig,
                                "Claims the next available task for a worker.\n\nReturns the claimed `WorkflowTask`, "
                                "or `None` if no tasks are available."),
    frame::method<&queue_complete>("complete", kCompleteSig, "Marks a task as completed."),
    frame::method<&queue_fail>("fail", kFailSig,
                               "Marks a task as failed.\n\nReturns `None` when the task transitions terminally to "
                               "`Failed`, or\nthe integer next-attempt number when the queue's retry policy\nrequeued "
                               "the task. Callers that ignore the return value keep working\nunchanged."),
    frame::method<&queue_status>("status", kStatusSig, "Returns the status of a task, or `None` if not found."),
    frame::method<&queue_pending_count>("pending_count", kPendingCountSig, "Returns the number of pending tasks."),
    frame::end_of_methods(),
};
// No str entry, so str() uses the repr, which is the same fixed text for each queue.
PyType_Slot kQueueSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&queue_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&queue_repr>)},
    {0, nullptr},
};

}  // namespace

// The first null says that the class has no methods: a task is plain data read through its
// attributes.
frame::ClassSpec WorkflowTaskClass::spec() {
  return {
      "builtins.WorkflowTask",
      frame::class_doc("WorkflowTask", kTaskSig,
                       "A unit of work submitted to a task queue.\n\nRepresents a workflow that needs to be executed "
                       "by a worker.\n\nArgs:\n    task_id: Unique task identifier.\n    workflow_hash: Hash of the "
                       "workflow definition to execute.\n    inputs: Workflow inputs as a dict (default empty).\n    "
                       "priority: Lower values are claimed first (default 0).\n    queue: Named queue to route the "
                       "task to (default \"default\").\n    metadata: A dict of str to str carried with the task."),
      nullptr, kTaskGetSets, kTaskSlots};
}

// The doc is a plain string instead of a class_doc() result, because there is no constructor
// signature to put in front of it.
frame::ClassSpec TaskStatusClass::spec() {
  return {"builtins.TaskStatus",
          "Status of a task in the queue.\n\nOne of:\n- `\"pending\"`: waiting to be claimed\n- `\"running\"`: "
          "claimed by a worker\n- `\"completed\"`: completed successfully\n- `\"failed\"`: failed with an error",
          kStatusMethods, kStatusGetSets, kStatusSlots};
}

// Like TaskStatus, it has no constructor signature to document; the null is the missing method
// table.
frame::ClassSpec TaskInfoClass::spec() {
  return {"builtins.TaskInfo", "Full information about a task including its current status.", nullptr,
          kInfoGetSets, kInfoSlots};
}

// The null stands for attributes, which a queue does not have; its state is reached through
// methods, so that each read runs as a queue operation.
frame::ClassSpec InProcessTaskQueueClass::spec() {
  return {"builtins.InProcessTaskQueue",
          frame::class_doc(
              "InProcessTaskQueue", kQueueNewSig,
              "In-process task queue for distributing workflow tasks to workers.\n\nSuitable for single-process "
              "deployments.\n\nArgs:\n    capacity: Maximum number of pending tasks (default "
              "100).\n\nExample:\n\n```python\nqueue = "
              "InProcessTaskQueue(capacity=10)\nqueue.submit(WorkflowTask(\"task-1\", \"hash\"))\nassert "
              "queue.pending_count() == 1\ntask = queue.claim(\"worker-1\")\nassert task.task_id == \"task-1\"\n```"),
          kQueueMethods, nullptr, kQueueSlots};
}

// Adds the record classes before the queue whose methods return them. The chain stops at the first
// failure, leaves the later classes out and returns false.
bool add_task_classes(PyObject* module) {
  return frame::add_class<WorkflowTaskClass>(module) && frame::add_class<TaskStatusClass>(module) &&
         frame::add_class<TaskInfoClass>(module) && frame::add_class<InProcessTaskQueueClass>(module);
}

}  // namespace quorvel::python
