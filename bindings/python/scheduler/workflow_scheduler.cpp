// WorkflowScheduler and WorkflowSchedulerBuilder.
//
// The primitives (schedule_cron, add_schedule, remove, set_enabled,
// list_schedules, schedule_count) are short in-memory operations on the
// schedule table and keep the interpreter lock. The administration
// operations (pause_schedule, resume_schedule, update_cron, delete_schedule)
// release it and run one at a time per scheduler on the shared scheduler
// runtime. Every method only reads the Python object (the schedules live in
// the engine scheduler, which has its own locks), so any number of threads
// may call them at once.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bridge/call.hpp"
#include "common/uuid.hpp"
#include "convert/convert.hpp"
#include "core/schedule/workflow_scheduler.hpp"
#include "frame/class_helpers.hpp"
#include "frame/exceptions.hpp"
#include "frame/frame.hpp"
#include "frame/method_call.hpp"
#include "scheduler/scheduler_classes.hpp"

namespace quorvel::python {

struct WorkflowSchedulerClass {
  // Shared with every administration call running on it, so the scheduler
  // outlives the object while a call still uses it.
  using Value = std::shared_ptr<core::WorkflowScheduler>;
  static constexpr const char* kName = "WorkflowScheduler";
  static frame::ClassSpec spec();
};
struct WorkflowSchedulerBuilderClass {
  // True once build() has taken the builder.
  using Value = bool;
  static constexpr const char* kName = "WorkflowSchedulerBuilder";
  static frame::ClassSpec spec();
};

using PyWorkflowScheduler = frame::Class<WorkflowSchedulerClass>;
using PySchedulerBuilder = frame::Class<WorkflowSchedulerBuilderClass>;

// Every WorkflowScheduler administration method runs on the scheduler
// runtime, holding the scheduler, so Ctrl-C may leave it to finish.
constexpr bridge::Policy kAdminCalls{bridge::on(ProcessRuntime::Scheduler), bridge::Interrupted::leave};

namespace {

using frame::ExceptionId;
using frame::Ref;

// The key under which schedule_cron's queue name travels in the inputs.
constexpr std::string_view kQueueOverrideKey = "__queue_override__";

// A scheduler error as its Python class: InvalidCron, ScheduleNotFound, or
// SchedulerError for every other kind.
void raise_scheduler_error(const core::SchedulerError& error) {
  ExceptionId id = ExceptionId::SchedulerError;
  switch (error.kind()) {
    case core::SchedulerError::Kind::InvalidCron: id = ExceptionId::InvalidCron; break;
    case core::SchedulerError::Kind::ScheduleNotFound: id = ExceptionId::ScheduleNotFound; break;
    default: break;
  }
  PyObject* type = frame::exception(id);
  if (type != nullptr) frame::raise(type, error.to_string());
}

PyObject* check(const Result<void, core::SchedulerError>& r) {
  if (r) return frame::none();
  raise_scheduler_error(r.error());
  return nullptr;
}

// The engine scheduler of `self`, read under the caller's shared borrow.
core::WorkflowScheduler* scheduler_of(PyObject* self, frame::SharedBorrow& b) {
  if (!b.take(PyWorkflowScheduler::of(self)->borrow)) return nullptr;
  return PyWorkflowScheduler::of(self)->value.get();
}

// An optional dict argument (None or absent: empty) as a ValueMap.
bool inputs_arg(PyObject* o, const char* param, core::ValueMap& out) {
  if (!frame::given(o)) return true;
  return frame::arg_dict(o, param) && py_dict_to_value_map(o, out);
}

// ---------------------------------------------------------------------------
// Builder

constexpr frame::Signature kBuilderSig{"builder()", {}, 0};
constexpr frame::Signature kBuildSig{"WorkflowSchedulerBuilder.build()", {}, 0};

PyObject* scheduler_builder(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<> a;
  if (!a.parse(kBuilderSig, args, nargs, kwnames)) return nullptr;
  return PySchedulerBuilder::create(false);
}

PyObject* builder_build(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MutatingCall<PySchedulerBuilder> call;
  if (!call.begin(kBuildSig, self, args, nargs, kwnames)) return nullptr;
  bool& consumed = call.value();
  if (consumed) {
    frame::raise(PyExc_RuntimeError, "WorkflowSchedulerBuilder.build() already called \u2014 builder is consumed");
    return nullptr;
  }
  PyObject* built = PyWorkflowScheduler::create(std::make_shared<core::WorkflowScheduler>());
  if (built != nullptr) consumed = true;
  return built;
}

PyMethodDef kBuilderMethods[] = {
    frame::method<&builder_build>(
        "build", kBuildSig,
        "Builds the `WorkflowScheduler`. A builder builds once; a second call\nraises RuntimeError."),
    frame::end_of_methods(),
};
PyType_Slot kBuilderSlots[] = {{0, nullptr}};

// ---------------------------------------------------------------------------
// Primitives

constexpr frame::Param kScheduleCronParams[] = {
    {"workflow_hash"}, {"cron_expr"}, {"inputs", false}, {"queue_name", false}};
constexpr frame::Signature kScheduleCronSig{"WorkflowScheduler.schedule_cron()", kScheduleCronParams, 4};
constexpr frame::Param kAddParams[] = {{"schedule"}};
constexpr frame::Signature kAddSig{"WorkflowScheduler.add_schedule()", kAddParams, 1};
constexpr frame::Param kIdParams[] = {{"schedule_id"}};
constexpr frame::Signature kRemoveSig{"WorkflowScheduler.remove()", kIdParams, 1};
constexpr frame::Param kSetEnabledParams[] = {{"schedule_id"}, {"enabled"}};
constexpr frame::Signature kSetEnabledSig{"WorkflowScheduler.set_enabled()", kSetEnabledParams, 2};
constexpr frame::Signature kListSig{"WorkflowScheduler.list_schedules()", {}, 0};
constexpr frame::Signature kCountSig{"WorkflowScheduler.schedule_count()", {}, 0};

PyObject* schedule_cron(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyWorkflowScheduler, 4> call;
  if (!call.begin(kScheduleCronSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view workflow_hash, cron_expr;
  if (!frame::arg_str(call[0], call.name(0), workflow_hash) || !frame::arg_str(call[1], call.name(1), cron_expr)) {
    return nullptr;
  }
  if (frame::given(call[2]) && !frame::arg_dict(call[2], call.name(2))) return nullptr;
  std::optional<std::string_view> queue_name;
  if (frame::given(call[3])) {
    std::string_view name;
    if (!frame::arg_str(call[3], call.name(3), name)) return nullptr;
    queue_name = name;
  }
  core::WorkflowSchedule schedule;
  if (!inputs_arg(call[2], call.name(2), schedule.inputs)) return nullptr;
  schedule.schedule_id = common::uuid_v4();
  if (queue_name) schedule.inputs.insert(kQueueOverrideKey, core::Value(*queue_name));
  schedule.cron_expr = std::string(cron_expr);
  schedule.workflow_hash = std::string(workflow_hash);
  std::string id = schedule.schedule_id;
  if (!check(call.value()->scheduler().add_schedule(std::move(schedule)))) return nullptr;
  return frame::str(id);
}

// The value under `key` of the add_schedule dict (borrowed), or nullptr:
// with an error set when looking it up raised, without one when absent.
PyObject* dict_item(PyObject* dict, const char* key) {
  Ref k = Ref::steal(PyUnicode_FromString(key));
  return k ? PyDict_GetItemWithError(dict, k.get()) : nullptr;
}

// The text under `key` of the add_schedule dict: RuntimeError when missing,
// TypeError when not a str.
bool required_text(PyObject* dict, const char* key, std::string& out) {
  PyObject* v = dict_item(dict, key);
  if (v == nullptr) {
    if (!PyErr_Occurred()) frame::raise(PyExc_RuntimeError, std::string("schedule dict missing '") + key + "'");
    return false;
  }
  std::string_view text;
  if (!frame::arg_str(v, "schedule", text)) return false;
  out = std::string(text);
  return true;
}

PyObject* add_schedule(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyWorkflowScheduler, 1> call;
  if (!call.begin(kAddSig, self, args, nargs, kwnames) || !frame::arg_dict(call[0], call.name(0))) return nullptr;
  PyObject* dict = call[0];
  core::WorkflowSchedule schedule;
  if (!required_text(dict, "schedule_id", schedule.schedule_id) ||
      !required_text(dict, "cron_expr", schedule.cron_expr) ||
      !required_text(dict, "workflow_hash", schedule.workflow_hash)) {
    return nullptr;
  }
  PyObject* enabled = dict_item(dict, "enabled");
  if (enabled == nullptr ? PyErr_Occurred() != nullptr : !frame::arg_bool(enabled, "schedule", schedule.enabled)) {
    return nullptr;
  }
  PyObject* inputs = dict_item(dict, "inputs");
  if ((inputs == nullptr && PyErr_Occurred()) || !inputs_arg(inputs, "schedule", schedule.inputs)) return nullptr;
  return check(call.value()->scheduler().add_schedule(std::move(schedule)));
}

PyObject* remove(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyWorkflowScheduler, 1> call;
  std::string_view id;
  if (!call.begin(kRemoveSig, self, args, nargs, kwnames) || !frame::arg_str(call[0], call.name(0), id)) {
    return nullptr;
  }
  return frame::boolean(call.value()->scheduler().remove_schedule(id));
}

PyObject* set_enabled(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyWorkflowScheduler, 2> call;
  std::string_view id;
  bool enabled = false;
  if (!call.begin(kSetEnabledSig, self, args, nargs, kwnames) || !frame::arg_str(call[0], call.name(0), id) ||
      !frame::arg_bool(call[1], call.name(1), enabled)) {
    return nullptr;
  }
  return check(call.value()->scheduler().set_enabled(id, enabled));
}

PyObject* optional_secs(const std::optional<std::uint32_t>& secs) {
  return secs ? PyFloat_FromDouble(static_cast<double>(*secs)) : frame::none();
}

// One listing entry; the keys in their documented order.
PyObject* schedule_to_dict(const core::WorkflowSchedule& s) {
  Ref dict = Ref::steal(PyDict_New());
  if (!dict) return nullptr;
  const std::pair<const char*, Ref> items[] = {
      {"schedule_id", Ref::steal(frame::str(s.schedule_id))},
      {"cron_expr", Ref::steal(frame::str(s.cron_expr))},
      {"workflow_hash", Ref::steal(frame::str(s.workflow_hash))},
      {"enabled", Ref::steal(frame::boolean(s.enabled))},
      {"time_limit_secs", Ref::steal(optional_secs(s.time_limit_secs))},
      {"soft_time_limit_secs", Ref::steal(optional_secs(s.soft_time_limit_secs))},
      {"inputs", Ref::steal(value_map_to_py_dict(s.inputs))},
      {"retry_policy", Ref::steal(frame::none())},
  };
  for (const auto& [key, value] : items) {
    if (!value || PyDict_SetItemString(dict.get(), key, value.get()) < 0) return nullptr;
  }
  return dict.release();
}

PyObject* list_schedules(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyWorkflowScheduler> call;
  if (!call.begin(kListSig, self, args, nargs, kwnames)) return nullptr;
  return frame::list_of(call.value()->scheduler().list_schedules(), &schedule_to_dict);
}

PyObject* schedule_count(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyWorkflowScheduler> call;
  if (!call.begin(kCountSig, self, args, nargs, kwnames)) return nullptr;
  return PyLong_FromSize_t(call.value()->scheduler().schedule_count());
}

PyObject* scheduler_repr(PyObject* self) {
  frame::SharedBorrow b;
  core::WorkflowScheduler* scheduler = scheduler_of(self, b);
  if (scheduler == nullptr) return nullptr;
  return frame::str("WorkflowScheduler(schedules=" + std::to_string(scheduler->scheduler().schedule_count()) + ")");
}

// ---------------------------------------------------------------------------
// Administration operations

constexpr frame::Signature kPauseSig{"WorkflowScheduler.pause_schedule()", kIdParams, 1};
constexpr frame::Signature kResumeSig{"WorkflowScheduler.resume_schedule()", kIdParams, 1};
constexpr frame::Param kUpdateCronParams[] = {{"schedule_id"}, {"cron_expr"}};
constexpr frame::Signature kUpdateCronSig{"WorkflowScheduler.update_cron()", kUpdateCronParams, 2};
constexpr frame::Signature kDeleteSig{"WorkflowScheduler.delete_schedule()", kIdParams, 1};

// Runs the operation `make_op(scheduler)` makes as kAdminCalls says; a
// failure raises its scheduler exception.
template <class MakeOp>
PyObject* run_admin_op(const std::shared_ptr<core::WorkflowScheduler>& scheduler, MakeOp make_op) {
  return outcome_to_py(bridge::call_holding(kAdminCalls, scheduler, std::move(make_op)), frame::none,
                       &raise_scheduler_error);
}

template <const frame::Signature& Sig, auto Op>
PyObject* admin_by_id(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyWorkflowScheduler, 1> call;
  std::string_view id;
  if (!call.begin(Sig, self, args, nargs, kwnames) || !frame::arg_str(call[0], "schedule_id", id)) return nullptr;
  return run_admin_op(call.value(), [id = std::string(id)](core::WorkflowScheduler& s) mutable {
    return (s.*Op)(std::move(id));
  });
}

PyObject* update_cron(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyWorkflowScheduler, 2> call;
  std::string_view id, cron_expr;
  if (!call.begin(kUpdateCronSig, self, args, nargs, kwnames) || !frame::arg_str(call[0], call.name(0), id) ||
      !frame::arg_str(call[1], call.name(1), cron_expr)) {
    return nullptr;
  }
  return run_admin_op(call.value(), [id = std::string(id), cron = std::string(cron_expr)](core::WorkflowScheduler& s) mutable {
    return s.update_cron(std::move(id), std::move(cron));
  });
}

PyMethodDef kSchedulerMethods[] = {
    frame::static_method<&scheduler_builder>("builder", kBuilderSig,
                                             "Returns a new `WorkflowSchedulerBuilder`; call `build()` on it."),
    frame::method<&schedule_cron>(
        "schedule_cron", kScheduleCronSig,
        "Adds an enabled schedule and returns its new ID (a random UUID).\n\n`cron_expr` has six fields: second minute "
        "hour day-of-month month\nday-of-week. A `queue_name` travels in the inputs under\n\"__queue_override__\". "
        "Raises `InvalidCron` for a bad expression."),
    frame::method<&add_schedule>("add_schedule", kAddSig,
                                 "Adds a schedule from a dict with \"schedule_id\", \"cron_expr\" and "
                                 "\"workflow_hash\",\nand optionally \"enabled\" (default True) and \"inputs\". A "
                                 "schedule with\nthe same ID is replaced. Raises `InvalidCron` for a bad expression."),
    frame::method<&remove>("remove", kRemoveSig, "Removes a schedule. Returns True when one was removed."),
    frame::method<&set_enabled>("set_enabled", kSetEnabledSig,
                                "Enables or disables a schedule. Raises `ScheduleNotFound` for an unknown ID."),
    frame::method<&list_schedules>("list_schedules", kListSig,
                                   "Returns every schedule as a dict, in no particular order."),
    frame::method<&admin_by_id<kPauseSig, &core::WorkflowScheduler::pause_schedule>>(
        "pause_schedule", kPauseSig, "Disables a schedule. Raises `ScheduleNotFound` for an unknown ID."),
    frame::method<&admin_by_id<kResumeSig, &core::WorkflowScheduler::resume_schedule>>(
        "resume_schedule", kResumeSig, "Enables a schedule. Raises `ScheduleNotFound` for an unknown ID."),
    frame::method<&update_cron>("update_cron", kUpdateCronSig,
                                "Replaces a schedule's cron expression. The expression is parsed first:\n`InvalidCron` "
                                "leaves the schedule as it was; an unknown ID raises\n`ScheduleNotFound`."),
    frame::method<&admin_by_id<kDeleteSig, &core::WorkflowScheduler::delete_schedule>>(
        "delete_schedule", kDeleteSig, "Deletes a schedule. Raises `ScheduleNotFound` for an unknown ID."),
    frame::method<&schedule_count>("schedule_count", kCountSig, "Returns the number of schedules."),
    frame::end_of_methods(),
};
PyType_Slot kSchedulerSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&scheduler_repr>)},
    {0, nullptr},
};

}  // namespace

frame::ClassSpec WorkflowSchedulerClass::spec() {
  return {"builtins.WorkflowScheduler",
          "A registry of cron schedules for workflows, with their administration.\n\n"
          "Made through `WorkflowScheduler.builder().build()`; it starts empty.\nThe primitives "
          "(`schedule_cron`, `add_schedule`, `remove`, `set_enabled`,\n`list_schedules`, `schedule_count`) work on "
          "the schedules at once. The\nadministration operations (`pause_schedule`, `resume_schedule`,\n"
          "`update_cron`, `delete_schedule`) log an info event, run one at a time\nper scheduler with the "
          "interpreter lock released, and raise\n`ScheduleNotFound` for an unknown ID.\n\nSafe to use from several "
          "threads at once.\n\nExample:\n\n```python\nscheduler = WorkflowScheduler.builder().build()\n"
          "sid = scheduler.schedule_cron(\"hash1\", \"0 0 9 * * *\")\nscheduler.pause_schedule(sid)\n```",
          kSchedulerMethods, nullptr, kSchedulerSlots};
}

frame::ClassSpec WorkflowSchedulerBuilderClass::spec() {
  return {"builtins.WorkflowSchedulerBuilder",
          "Builder of a `WorkflowScheduler`, from `WorkflowScheduler.builder()`.\n\nEach builder builds one "
          "scheduler; schedulers never share schedules.",
          kBuilderMethods, nullptr, kBuilderSlots};
}

bool add_workflow_scheduler_classes(PyObject* module) {
  return frame::add_class<WorkflowSchedulerClass>(module) && frame::add_class<WorkflowSchedulerBuilderClass>(module);
}

}  // namespace quorvel::python
