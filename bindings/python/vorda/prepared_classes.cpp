// VordaScheduler, VordaRouter and OpenApiGenerator.
#include "vorda/prepared_classes.hpp"

#include <chrono>
#include <limits>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "convert/sequence_args.hpp"
#include "core/value/json.hpp"
#include "frame/class_helpers.hpp"
#include "frame/debug_render.hpp"
#include "frame/method_call.hpp"
#include "vorda/auth_classes.hpp"
#include "vorda/handler_meta_classes.hpp"
#include "vorda/openapi/openapi_document.hpp"
#include "vorda/registry_classes.hpp"

namespace quorvel::python::platform {

namespace {

using frame::Ref;

// A new list of the texts, in order.
PyObject* str_list(const std::vector<std::string>& items) {
  return frame::list_of(items, [](const std::string& s) { return frame::str(s); });
}

// VordaScheduler -------------------------------------------------------------

constexpr frame::Signature kSchedulerNew{"VordaScheduler.__new__()", {}, 0};

PyObject* scheduler_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<> a;
  if (!a.parse(kSchedulerNew, args, nargs, kwnames)) return nullptr;
  return PyVordaScheduler::create_in(type, std::make_unique<GuardedScheduler>());
}

// `read(scheduler)` under the scheduler's lock.
template <class Call, class F>
PyObject* with_scheduler(Call& call, F read) {
  GuardedScheduler& guarded = *call.value();
  StateLock lock = lock_or_raise(guarded.mu);
  if (!lock) return nullptr;
  return read(guarded.scheduler);
}

constexpr frame::Signature kTaskCountSig{"VordaScheduler.task_count()", {}, 0};
constexpr frame::Signature kTaskNamesSig{"VordaScheduler.task_names()", {}, 0};
constexpr frame::Signature kIsRunningSig{"VordaScheduler.is_running()", {}, 0};

PyObject* scheduler_task_count(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyVordaScheduler> call;
  if (!call.begin(kTaskCountSig, self, args, nargs, kwnames)) return nullptr;
  return with_scheduler(call, [](const vorda::VordaScheduler& s) { return PyLong_FromSize_t(s.task_count()); });
}

PyObject* scheduler_task_names(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyVordaScheduler> call;
  if (!call.begin(kTaskNamesSig, self, args, nargs, kwnames)) return nullptr;
  std::vector<std::string> names;
  if (with_scheduler(call, [&](const vorda::VordaScheduler& s) {
        names = s.task_names();
        return Py_None;
      }) == nullptr) {
    return nullptr;
  }
  return str_list(names);
}

PyObject* scheduler_is_running(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyVordaScheduler> call;
  if (!call.begin(kIsRunningSig, self, args, nargs, kwnames)) return nullptr;
  return with_scheduler(call, [](const vorda::VordaScheduler& s) { return frame::boolean(s.is_healthy()); });
}

constexpr frame::Param kIntervalParams[] = {{"name"}, {"interval_secs"}, {"max_concurrent", false, "1"}};
constexpr frame::Signature kIntervalSig{"VordaScheduler.add_interval_task()", kIntervalParams, 3};

PyObject* scheduler_add_interval_task(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyVordaScheduler, 3> call;
  if (!call.begin(kIntervalSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view name;
  std::uint64_t interval_secs = 0;
  std::uint64_t max_concurrent = 1;
  if (!frame::arg_str(call[0], call.name(0), name) || !frame::arg_u64(call[1], call.name(1), interval_secs)) {
    return nullptr;
  }
  if (call[2] != nullptr && !frame::arg_u64(call[2], call.name(2), max_concurrent)) return nullptr;
  // Seconds past what the timers count in saturate.
  constexpr auto kMaxSecs = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::nanoseconds::max()).count());
  const std::chrono::nanoseconds interval =
      interval_secs > kMaxSecs
          ? std::chrono::nanoseconds::max()
          : std::chrono::nanoseconds(std::chrono::seconds(static_cast<std::int64_t>(interval_secs)));
  vorda::ScheduledTask task{std::string(name), interval, noop_task_body(), max_concurrent};
  return with_scheduler(call, [&](vorda::VordaScheduler& s) {
    s.add_task(std::move(task));
    return frame::none();
  });
}

PyObject* scheduler_repr(PyObject* self) {
  return counted_repr<PyVordaScheduler>(
      self, "VordaScheduler(tasks=", [](GuardedScheduler& s) { return s.scheduler.task_count(); });
}

PyMethodDef kSchedulerMethods[] = {
    frame::method<&scheduler_task_count>("task_count", kTaskCountSig, "Returns the number of registered tasks."),
    frame::method<&scheduler_task_names>("task_names", kTaskNamesSig, "Returns the names of all registered tasks."),
    frame::method<&scheduler_is_running>("is_running", kIsRunningSig, "Whether the scheduler is currently running."),
    frame::method<&scheduler_add_interval_task>(
        "add_interval_task", kIntervalSig,
        "Record a task that runs every `interval_secs` seconds; names are not compared, so a repeated name "
        "adds a second task."),
    frame::end_of_methods(),
};

PyType_Slot kSchedulerSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&scheduler_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&scheduler_repr>)},
    {0, nullptr},
};

// VordaRouter ----------------------------------------------------------------

constexpr frame::Param kRouterNewParams[] = {{"prefix", false, "\"\""}, {"tags", false}};
constexpr frame::Signature kRouterNew{"VordaRouter.__new__()", kRouterNewParams, 2};

PyObject* router_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  if (!a.parse(kRouterNew, args, nargs, kwnames)) return nullptr;
  RouterRecord record;
  if (a[0] != nullptr) {
    std::string_view prefix;
    if (!frame::arg_str(a[0], a.name(0), prefix)) return nullptr;
    record.prefix = std::string(prefix);
  }
  if (frame::given(a[1]) && !arg_str_list(a[1], a.name(1), record.tags)) return nullptr;
  return PyVordaRouter::create_in(type, std::move(record));
}

template <class F>
PyObject* read_router(PyObject* self, F f) {
  frame::SharedBorrow b;
  if (!b.take(PyVordaRouter::of(self)->borrow)) return nullptr;
  return f(PyVordaRouter::of(self)->value);
}

PyObject* router_prefix(PyObject* self) {
  return read_router(self, [](const RouterRecord& r) { return frame::str(r.prefix); });
}
PyObject* router_tags(PyObject* self) {
  return read_router(self, [](const RouterRecord& r) { return str_list(r.tags); });
}

constexpr frame::Signature kHandlerCountSig{"VordaRouter.handler_count()", {}, 0};

PyObject* router_handler_count(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyVordaRouter> call;
  if (!call.begin(kHandlerCountSig, self, args, nargs, kwnames)) return nullptr;
  return PyLong_FromSize_t(call.value().entries.size());
}

constexpr frame::Signature kHandlerSig{"VordaRouter.handler()", kHandlerEntryParams, 5};

PyObject* router_handler(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MutatingCall<PyVordaRouter, 5> call;
  if (!call.begin(kHandlerSig, self, args, nargs, kwnames, frame::Order::borrow_first)) return nullptr;
  RouterEntry entry;
  if (!handler_entry_args(call.args(), entry)) return nullptr;
  call.value().entries.push_back(std::move(entry));
  return frame::none();
}

PyObject* router_repr(PyObject* self) {
  return read_router(self, [](const RouterRecord& r) {
    std::string s = "VordaRouter(prefix='" + r.prefix + "', handlers=" + std::to_string(r.entries.size()) + ", tags=[";
    for (std::size_t i = 0; i < r.tags.size(); ++i) {
      if (i > 0) s += ", ";
      frame::append_debug_quoted(s, r.tags[i]);
    }
    s += "])";
    return frame::str(s);
  });
}

PyMethodDef kRouterMethods[] = {
    frame::method<&router_handler_count>("handler_count", kHandlerCountSig,
                                         "Returns the number of handlers registered on this router."),
    frame::method<&router_handler>("handler", kHandlerSig,
                                   "Add a handler to the router; it is registered under the router's prefix when "
                                   "the router is included in a Vorda."),
    frame::end_of_methods(),
};

PyGetSetDef kRouterGetSets[] = {
    frame::getter<&router_prefix>("prefix", "Returns the URL prefix for this router."),
    frame::getter<&router_tags>("tags", "Returns the tags for this router."),
    frame::end_of_getsets(),
};

PyType_Slot kRouterSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&router_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&router_repr>)},
    {0, nullptr},
};

// OpenApiGenerator -----------------------------------------------------------

constexpr frame::Param kOpenApiParams[] = {{"title"}, {"version"}};
constexpr frame::Signature kOpenApiNew{"OpenApiGenerator.__new__()", kOpenApiParams, 2};

PyObject* openapi_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  if (!a.parse(kOpenApiNew, args, nargs, kwnames)) return nullptr;
  std::string_view title, version;
  if (!frame::arg_str(a[0], a.name(0), title) || !frame::arg_str(a[1], a.name(1), version)) return nullptr;
  return PyOpenApiGenerator::create_in(type, OpenApiRecord{std::string(title), std::string(version), std::nullopt});
}

PyObject* openapi_repr(PyObject*) { return frame::str("OpenApiGenerator(...)"); }

constexpr frame::Param kWithDescriptionParams[] = {{"description"}};
constexpr frame::Signature kWithDescriptionSig{"OpenApiGenerator.with_description()", kWithDescriptionParams, 1};

PyObject* openapi_with_description(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyOpenApiGenerator, 1> call;
  if (!call.begin(kWithDescriptionSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view description;
  if (!frame::arg_str(call[0], call.name(0), description)) return nullptr;
  OpenApiRecord copy = call.value();
  copy.description = std::string(description);
  return PyOpenApiGenerator::create(std::move(copy));
}

// `each(item)` over the items of a sequence argument (not a str); false
// with the error set, noted for `param`, at the first refusal.
template <class Each>
bool for_each_item(PyObject* arg, const char* param, Each each) {
  if (!frame::arg_sequence(arg, param)) return false;
  Ref items = Ref::steal(PySequence_Fast(arg, ""));
  if (!items) {
    frame::add_param_note(param);
    return false;
  }
  for (PyObject* item : std::span(PySequence_Fast_ITEMS(items.get()), PySequence_Fast_GET_SIZE(items.get()))) {
    if (!each(item)) return false;
  }
  return true;
}

bool handler_infos(PyObject* arg, const char* param, std::vector<vorda::OpenApiHandler>& out) {
  return for_each_item(arg, param, [&](PyObject* item) {
    frame::SharedBorrow b;
    auto* info = PyHandlerInfo::extract(item, param, b);
    if (info == nullptr) return false;
    out.push_back(info->value);
    return true;
  });
}

// (prefix, [tag, ...]) pairs.
bool custom_route_items(PyObject* arg, const char* param, std::vector<vorda::OpenApiCustomRoute>& out) {
  return for_each_item(arg, param, [&](PyObject* item) {
    if (!PyTuple_Check(item) || PyTuple_GET_SIZE(item) != 2) {
      frame::raise(PyExc_TypeError, "each custom route must be a (prefix, tags) tuple of two items");
      frame::add_param_note(param);
      return false;
    }
    std::string_view prefix;
    vorda::OpenApiCustomRoute route;
    if (!frame::arg_str(PyTuple_GET_ITEM(item, 0), param, prefix) ||
        !arg_str_list(PyTuple_GET_ITEM(item, 1), param, route.tags)) {
      return false;
    }
    route.prefix = std::string(prefix);
    out.push_back(std::move(route));
    return true;
  });
}

constexpr frame::Param kGenerateParams[] = {{"handlers"}, {"custom_routes", false, "None"}};
constexpr frame::Signature kGenerateSig{"OpenApiGenerator.generate()", kGenerateParams, 2};

PyObject* openapi_generate(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyOpenApiGenerator, 2> call;
  if (!call.begin(kGenerateSig, self, args, nargs, kwnames)) return nullptr;
  std::vector<vorda::OpenApiHandler> handlers;
  std::vector<vorda::OpenApiCustomRoute> routes;
  if (!handler_infos(call[0], call.name(0), handlers)) return nullptr;
  if (frame::given(call[1]) && !custom_route_items(call[1], call.name(1), routes)) return nullptr;
  const OpenApiRecord& g = call.value();
  core::Value doc = vorda::build_openapi_document({g.title, g.version, g.description}, handlers, routes);
  // The document holds only texts, objects and arrays: writing it cannot
  // fail, so there is no error object to give instead.
  std::string out;
  core::json::PrettyWriter(out).value(doc);
  return frame::str(out);
}

PyMethodDef kOpenApiMethods[] = {
    frame::method<&openapi_with_description>("with_description", kWithDescriptionSig,
                                             "Returns a new generator with `description` set; this one is "
                                             "unchanged."),
    frame::method<&openapi_generate>("generate", kGenerateSig,
                                     "Generate the OpenAPI 3.0.3 document, as indented JSON, from a sequence of "
                                     "HandlerInfo and optional (prefix, tags) custom routes."),
    frame::end_of_methods(),
};

PyType_Slot kOpenApiSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&openapi_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&openapi_repr>)},
    {0, nullptr},
};

}  // namespace

bool handler_entry_args(PyObject* const* args, RouterEntry& entry) {
  std::string_view name;
  if (!frame::arg_str(args[0], kHandlerEntryParams[0].name, name)) return false;
  std::optional<std::vector<vorda::HandlerParam>> params;
  if (!extract_handler_params(args[2], params)) return false;
  std::optional<std::string> description;
  if (frame::given(args[3])) {
    std::string_view text;
    if (!frame::arg_str(args[3], kHandlerEntryParams[3].name, text)) return false;
    description = std::string(text);
  }
  std::optional<vorda::AuthGuard> guard;
  if (!extract_guard(args[4], kHandlerEntryParams[4].name, guard)) return false;
  entry.name = std::string(name);
  entry.func = std::make_shared<const frame::SharedRef>(args[1]);
  entry.params = params ? std::move(*params) : std::vector<vorda::HandlerParam>{};
  entry.description = std::move(description);
  entry.guard = std::move(guard);
  return true;
}

frame::ClassSpec VordaSchedulerClass::spec() {
  return {"builtins.VordaScheduler",
          frame::class_doc("VordaScheduler", kSchedulerNew, "Scheduler for periodic and cron-based tasks."),
          kSchedulerMethods, nullptr, kSchedulerSlots};
}

frame::ClassSpec VordaRouterClass::spec() {
  return {"builtins.VordaRouter",
          frame::class_doc("VordaRouter", kRouterNew,
                           "A handler group that can be composed into a Vorda instance with a prefix."),
          kRouterMethods, kRouterGetSets, kRouterSlots};
}

frame::ClassSpec OpenApiGeneratorClass::spec() {
  return {"builtins.OpenApiGenerator",
          frame::class_doc("OpenApiGenerator", kOpenApiNew,
                           "Generates an OpenAPI 3.0 JSON specification from handler metadata."),
          kOpenApiMethods, nullptr, kOpenApiSlots};
}

}  // namespace quorvel::python::platform
