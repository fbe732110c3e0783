// WorkflowSchedule, CronExpression and Scheduler: six-field cron expressions
// and an in-process table of workflow schedules. Nothing here reads a clock
// or runs a workflow; every call returns at once with the interpreter lock
// held throughout.
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>

#include "common/quote.hpp"
#include "convert/convert.hpp"
#include "core/schedule/cron_expression.hpp"
#include "core/schedule/schedule_table.hpp"
#include "core/schedule/scheduler.hpp"
#include "core_types/core_types.hpp"
#include "frame/class_helpers.hpp"
#include "frame/frame.hpp"
#include "frame/method_call.hpp"

namespace quorvel::python {

// The parsed expression together with the text exactly as the caller gave it.
struct ParsedCron {
  core::CronExpression cron;
  std::string text;
};

struct WorkflowScheduleClass {
  using Value = core::WorkflowSchedule;
  static constexpr const char* kName = "WorkflowSchedule";
  static frame::ClassSpec spec();
};
struct CronExpressionClass {
  using Value = ParsedCron;
  static constexpr const char* kName = "CronExpression";
  static frame::ClassSpec spec();
};
struct SchedulerClass {
  // Held through a pointer: the engine scheduler raises its stop signal when
  // destroyed, so it must never exist as a moved-from copy.
  using Value = std::unique_ptr<core::Scheduler>;
  static constexpr const char* kName = "Scheduler";
  static frame::ClassSpec spec();
};
using PyWorkflowSchedule = frame::Class<WorkflowScheduleClass>;
using PyCronExpression = frame::Class<CronExpressionClass>;
using PyScheduler = frame::Class<SchedulerClass>;

namespace {

using frame::read_shared;
using frame::Ref;

const char* flag_text(bool b) { return b ? "true" : "false"; }

// ---------------------------------------------------------------------------
// WorkflowSchedule

constexpr frame::Param kScheduleParams[] = {
    {"schedule_id"}, {"cron_expr"}, {"workflow_hash"}, {"enabled", false, "True"}, {"inputs", false}};
constexpr frame::Signature kScheduleSig{"WorkflowSchedule.__new__()", kScheduleParams, 5};

PyObject* schedule_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<5> a;
  if (!a.parse(kScheduleSig, args, nargs, kwnames)) return nullptr;
  std::string_view id, cron, hash;
  if (!frame::arg_str(a[0], a.name(0), id) || !frame::arg_str(a[1], a.name(1), cron) ||
      !frame::arg_str(a[2], a.name(2), hash)) {
    return nullptr;
  }
  core::WorkflowSchedule s;
  if (a[3] != nullptr && !frame::arg_bool(a[3], a.name(3), s.enabled)) return nullptr;
  if (frame::given(a[4])) {
    if (!frame::arg_dict(a[4], a.name(4)) || !py_dict_to_value_map(a[4], s.inputs)) return nullptr;
  }
  s.schedule_id = std::string(id);
  s.cron_expr = std::string(cron);  // parsed only when added to a Scheduler
  s.workflow_hash = std::string(hash);
  return PyWorkflowSchedule::create_in(type, std::move(s));
}

PyObject* schedule_id(PyObject* self) {
  return read_shared<PyWorkflowSchedule>(self,
                                         [](const core::WorkflowSchedule& s) { return frame::str(s.schedule_id); });
}
PyObject* schedule_cron(PyObject* self) {
  return read_shared<PyWorkflowSchedule>(self, [](const core::WorkflowSchedule& s) { return frame::str(s.cron_expr); });
}
PyObject* schedule_hash(PyObject* self) {
  return read_shared<PyWorkflowSchedule>(self,
                                         [](const core::WorkflowSchedule& s) { return frame::str(s.workflow_hash); });
}
PyObject* schedule_enabled(PyObject* self) {
  return read_shared<PyWorkflowSchedule>(self,
                                         [](const core::WorkflowSchedule& s) { return frame::boolean(s.enabled); });
}
PyObject* schedule_inputs(PyObject* self) {
  return read_shared<PyWorkflowSchedule>(
      self, [](const core::WorkflowSchedule& s) { return value_map_to_py_dict(s.inputs); });
}

PyObject* schedule_repr(PyObject* self) {
  return read_shared<PyWorkflowSchedule>(self, [](const core::WorkflowSchedule& s) {
    return frame::str("WorkflowSchedule(" + common::quoted(s.schedule_id) + ", " + common::quoted(s.cron_expr) +
                      ", enabled=" + flag_text(s.enabled) + ")");
  });
}

PyGetSetDef kScheduleGetSets[] = {
    frame::getter<&schedule_id>("schedule_id", "The schedule ID."),
    frame::getter<&schedule_cron>("cron_expr", "The cron expression."),
    frame::getter<&schedule_hash>("workflow_hash", "The workflow hash."),
    frame::getter<&schedule_enabled>("enabled", "Whether this schedule is enabled."),
    frame::getter<&schedule_inputs>("inputs", "The inputs as a dict."),
    frame::end_of_getsets(),
};

PyType_Slot kScheduleSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&schedule_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&schedule_repr>)},
    {Py_tp_str, reinterpret_cast<void*>(&frame::unary_trampoline<&schedule_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// CronExpression

constexpr frame::Param kCronParams[] = {{"expr"}};
constexpr frame::Signature kCronSig{"CronExpression.__new__()", kCronParams, 1};

PyObject* cron_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kCronSig, args, nargs, kwnames)) return nullptr;
  std::string_view text;
  if (!frame::arg_str(a[0], a.name(0), text)) return nullptr;
  auto parsed = core::CronExpression::parse(text);
  if (!parsed) {
    frame::raise(PyExc_ValueError, parsed.error().to_string());
    return nullptr;
  }
  return PyCronExpression::create_in(type, ParsedCron{std::move(parsed).value(), std::string(text)});
}

constexpr frame::Param kMatchesParams[] = {{"sec"}, {"min"}, {"hour"}, {"day"}, {"month"}, {"dow"}};
constexpr frame::Signature kMatchesSig{"CronExpression.matches()", kMatchesParams, 6};

PyObject* cron_matches(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyCronExpression, 6> call;
  if (!call.begin(kMatchesSig, self, args, nargs, kwnames)) return nullptr;
  std::uint32_t v[6];
  for (std::size_t i = 0; i < 6; ++i) {
    if (!frame::arg_u32(call[i], kMatchesParams[i].name, v[i])) return nullptr;
  }
  return frame::boolean(call.value().cron.matches(v[0], v[1], v[2], v[3], v[4], v[5]));
}

PyObject* cron_repr(PyObject* self) {
  frame::SharedBorrow b;
  if (!b.take(PyCronExpression::of(self)->borrow)) return nullptr;
  return frame::str("CronExpression(" + common::quoted(PyCronExpression::of(self)->value.text) + ")");
}

PyObject* cron_str(PyObject* self) {
  frame::SharedBorrow b;
  if (!b.take(PyCronExpression::of(self)->borrow)) return nullptr;
  return frame::str(PyCronExpression::of(self)->value.text);
}

PyMethodDef kCronMethods[] = {
    frame::method<&cron_matches>("matches", kMatchesSig,
                                 "Check if the given time components match this expression.\n\nArgs:\n    sec: Second "
                                 "(0-59).\n    min: Minute (0-59).\n    hour: Hour (0-23).\n    day: Day of month "
                                 "(1-31).\n    month: Month (1-12).\n    dow: Day of week (0=Sun, 6=Sat)."),
    frame::end_of_methods(),
};

PyType_Slot kCronSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&cron_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&cron_repr>)},
    {Py_tp_str, reinterpret_cast<void*>(&frame::unary_trampoline<&cron_str>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// Scheduler
//
// No method takes the object exclusively: the engine table has its own lock,
// so concurrent calls on one Scheduler never meet a borrow conflict.

core::Scheduler* scheduler_of(PyObject* self, frame::SharedBorrow& b) {
  if (!b.take(PyScheduler::of(self)->borrow)) return nullptr;
  return PyScheduler::of(self)->value.get();
}

constexpr frame::Signature kSchedulerNewSig{"Scheduler.__new__()", {}, 0};

PyObject* scheduler_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<> a;
  if (!a.parse(kSchedulerNewSig, args, nargs, kwnames)) return nullptr;
  return PyScheduler::create_in(type, std::make_unique<core::Scheduler>());
}

constexpr frame::Param kAddParams[] = {{"schedule"}};
constexpr frame::Signature kAddSig{"Scheduler.add()", kAddParams, 1};

PyObject* scheduler_add(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyScheduler, 1> call;
  if (!call.begin(kAddSig, self, args, nargs, kwnames)) return nullptr;
  frame::SharedBorrow record_borrow;
  auto* record = PyWorkflowSchedule::extract(call[0], call.name(0), record_borrow);
  if (record == nullptr) return nullptr;
  core::Scheduler* scheduler = call.value().get();
  auto added = scheduler->add_schedule(record->value);  // the table keeps its own copy
  if (!added) {
    frame::raise(PyExc_ValueError, "failed to add schedule: " + added.error().to_string());
    return nullptr;
  }
  return frame::none();
}

constexpr frame::Param kRemoveParams[] = {{"schedule_id"}};
constexpr frame::Signature kRemoveSig{"Scheduler.remove()", kRemoveParams, 1};

PyObject* scheduler_remove(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyScheduler, 1> call;
  if (!call.begin(kRemoveSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view id;
  if (!frame::arg_str(call[0], call.name(0), id)) return nullptr;
  core::Scheduler* scheduler = call.value().get();
  return frame::boolean(scheduler->remove_schedule(id));
}

constexpr frame::Signature kCountSig{"Scheduler.schedule_count()", {}, 0};

PyObject* scheduler_count(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyScheduler> call;
  if (!call.begin(kCountSig, self, args, nargs, kwnames)) return nullptr;
  core::Scheduler* scheduler = call.value().get();
  return PyLong_FromSize_t(scheduler->schedule_count());
}

constexpr frame::Signature kListSig{"Scheduler.list_schedules()", {}, 0};

PyObject* scheduler_list(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyScheduler> call;
  if (!call.begin(kListSig, self, args, nargs, kwnames)) return nullptr;
  core::Scheduler* scheduler = call.value().get();
  return frame::list_of_new<PyWorkflowSchedule>(scheduler->list_schedules());
}

constexpr frame::Param kSetEnabledParams[] = {{"schedule_id"}, {"enabled"}};
constexpr frame::Signature kSetEnabledSig{"Scheduler.set_enabled()", kSetEnabledParams, 2};

PyObject* scheduler_set_enabled(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyScheduler, 2> call;
  if (!call.begin(kSetEnabledSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view id;
  bool enabled = false;
  if (!frame::arg_str(call[0], call.name(0), id) || !frame::arg_bool(call[1], call.name(1), enabled)) return nullptr;
  core::Scheduler* scheduler = call.value().get();
  auto done = scheduler->set_enabled(id, enabled);
  if (!done) {
    frame::raise(PyExc_ValueError, done.error().to_string());
    return nullptr;
  }
  return frame::none();
}

constexpr frame::Signature kStopSig{"Scheduler.stop()", {}, 0};

PyObject* scheduler_stop(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyScheduler> call;
  if (!call.begin(kStopSig, self, args, nargs, kwnames)) return nullptr;
  core::Scheduler* scheduler = call.value().get();
  scheduler->stop();
  return frame::none();
}

Py_ssize_t scheduler_len(PyObject* self) {
  frame::SharedBorrow b;
  core::Scheduler* scheduler = scheduler_of(self, b);
  if (scheduler == nullptr) return -1;
  return static_cast<Py_ssize_t>(scheduler->schedule_count());
}

PyObject* scheduler_repr(PyObject* self) {
  frame::SharedBorrow b;
  core::Scheduler* scheduler = scheduler_of(self, b);
  if (scheduler == nullptr) return nullptr;
  return frame::str("Scheduler(schedules=" + std::to_string(scheduler->schedule_count()) + ")");
}

PyMethodDef kSchedulerMethods[] = {
    frame::method<&scheduler_add>("add", kAddSig, "Adds a workflow schedule."),
    frame::method<&scheduler_remove>("remove", kRemoveSig,
                                     "Removes a schedule by its ID. Returns True if found and removed."),
    frame::method<&scheduler_count>("schedule_count", kCountSig, "Returns the number of registered schedules."),
    frame::method<&scheduler_list>("list_schedules", kListSig, "Returns a list of all registered schedules."),
    frame::method<&scheduler_set_enabled>("set_enabled", kSetEnabledSig, "Enables or disables a schedule."),
    frame::method<&scheduler_stop>("stop", kStopSig, "Stops the scheduler background task."),
    frame::end_of_methods(),
};

PyType_Slot kSchedulerSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&scheduler_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&scheduler_repr>)},
    {Py_sq_length, reinterpret_cast<void*>(&frame::len_trampoline<&scheduler_len>)},
    {0, nullptr},
};

}  // namespace

frame::ClassSpec WorkflowScheduleClass::spec() {
  return {"builtins.WorkflowSchedule",
          frame::class_doc(
              "WorkflowSchedule", kScheduleSig,
              "A scheduled workflow execution definition.\n\nAssociates a cron expression with a workflow (identified "
              "by hash) and\noptional inputs.\n\nArgs:\n    schedule_id: Unique identifier for this schedule.\n    "
              "cron_expr: Cron expression (6-field: sec min hour dom month dow).\n    workflow_hash: Hash identifying "
              "which workflow to execute.\n    enabled: Whether this schedule is active (default "
              "True).\n\nExample:\n\n```python\nsched = WorkflowSchedule(\"hourly-sync\", \"0 0 * * * *\", "
              "\"hash-abc\")\nassert sched.schedule_id == \"hourly-sync\"\nassert sched.enabled == True\n```"),
          nullptr, kScheduleGetSets, kScheduleSlots};
}

frame::ClassSpec CronExpressionClass::spec() {
  return {"builtins.CronExpression",
          frame::class_doc("CronExpression", kCronSig,
                           "A parsed cron expression for matching against timestamps.\n\nSupports 6 fields: second, "
                           "minute, hour, day-of-month, month, day-of-week.\n\nArgs:\n    expr: A 6-field cron "
                           "expression string.\n\nExample:\n\n```python\ncron = CronExpression(\"0 */5 * * * *\")  # "
                           "every 5 minutes\nassert cron.matches(0, 5, 12, 15, 6, 3)  # True\n```"),
          kCronMethods, nullptr, kCronSlots};
}

frame::ClassSpec SchedulerClass::spec() {
  return {"builtins.Scheduler",
          frame::class_doc(
              "Scheduler", kSchedulerNewSig,
              "A lightweight cron-based workflow scheduler.\n\nManages a set of WorkflowSchedules and checks them "
              "against the current\ntime once per second when started.\n\nExample:\n\n```python\nscheduler = "
              "Scheduler()\nscheduler.add(WorkflowSchedule(\"daily\", \"0 0 9 * * *\", \"hash1\"))\nassert "
              "scheduler.schedule_count() == 1\n```"),
          kSchedulerMethods, nullptr, kSchedulerSlots};
}

bool add_schedule_classes(PyObject* module) {
  return frame::add_class<WorkflowScheduleClass>(module) && frame::add_class<CronExpressionClass>(module) &&
         frame::add_class<SchedulerClass>(module);
}

}  // namespace quorvel::python
