/*
 * Lets Python search tools, switch them on and off, and describe the settings for doing so, by
 * turning arguments into C++ values and calling a shared backend. A search moves each hit the
 * backend returns into its own result object, whose name can then be passed to hydrate();
 * dehydrate() undoes that step. The settings object stands apart: it is filled once from its
 * constructor arguments and then read through getters, and the hydrator methods here do not
 * consult it. The method, getter and slot tables bind these functions to their Python names, and
 * the spec() functions at the end hand the tables over to build the classes.
 */
#include "tamrix/tools/tool_hydrator_classes.hpp"

#include <cstdio>
#include <string_view>
#include <utility>
#include <vector>

#include "common/quote.hpp"
#include "convert/sequence_args.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"

namespace quorvel::python::tamrix_area {
namespace {

using Hit = tamrix::agent::ToolHydrator::Hit;
using Backend = std::shared_ptr<tamrix::agent::ToolHydrator>;

// ---------------------------------------------------------------------------
// ToolSearchResult

PyObject* hit_name(PyObject* self) {
  return frame::read_shared<PyToolSearchResult>(self, [](const Hit& h) { return frame::str(h.name); });
}
PyObject* hit_description(PyObject* self) {
  return frame::read_shared<PyToolSearchResult>(self, [](const Hit& h) { return frame::str(h.description); });
}
PyObject* hit_relevance(PyObject* self) {
  return frame::read_shared<PyToolSearchResult>(self, [](const Hit& h) { return PyFloat_FromDouble(h.relevance); });
}
// Shows the name and score but leaves the description out. The score is rounded to three decimals,
// so a relevance of 0.12345 appears as relevance=0.123.
PyObject* hit_repr(PyObject* self) {
  return frame::read_shared<PyToolSearchResult>(self, [](const Hit& h) {
    char relevance[64];
    // snprintf writes at most 63 characters and a terminator, so the buffer cannot overflow
    // however large the double is.
    std::snprintf(relevance, sizeof relevance, "%.3f", h.relevance);
    std::string out = "ToolSearchResult(name=";
    common::append_quoted(out, h.name);
    out += ", relevance=";
    out += relevance;
    out += ')';
    return frame::str(out);
  });
}

// CPython keeps pointers into this array for the life of the type, so it must have static storage.
// The closing entry marks its end; without it the scan would run past the array.
PyGetSetDef kHitGetSets[] = {
    frame::getter<&hit_name>("name", "The tool name."),
    frame::getter<&hit_description>("description", "The tool description."),
    frame::getter<&hit_relevance>("relevance", "TF-IDF relevance score."),
    frame::end_of_getsets(),
};

// Unlike kConfigSlots, this table has no Py_tp_new entry: hydrator_search makes the instances
// through PyToolSearchResult::create.
PyType_Slot kHitSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&hit_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// ToolHydratorConfig

constexpr frame::Param kConfigParams[] = {
    {"always_active", false, "None"}, {"max_hydrated", false, "50"}, {"auto_include_search_tool", false, "True"}};
// The order of the parameters fixes the indexes a[0] to a[2] in config_new, and the count must
// match its Args<3>. The default values here are text; the working ones are the member
// initialisers of HydratorSettings, so a changed default has to be changed in both places.
constexpr frame::Signature kConfigSig{"ToolHydratorConfig.__new__()", kConfigParams, 3};

// A set of str: a set (subclasses too) and nothing else; each element
// converts as a plain str, its error without the argument's note.
bool arg_name_set(PyObject* o, const char* param, std::unordered_set<std::string>& out) {
  // PySet_Check is false for a frozenset, which therefore fails here although it could be iterated
  // just as well.
  if (!PySet_Check(o)) {
    frame::raise_not_instance(o, "set", param);
    return false;
  }
  // Going through the iterator protocol means a set subclass with its own __iter__ decides what is
  // read, and that code may raise.
  frame::Ref it = frame::Ref::steal(PyObject_GetIter(o));
  if (!it) return false;
  // PyIter_Next returns null both at the end and on an error, so leaving the loop does not yet
  // mean success. Each item's reference is dropped at the end of its pass.
  while (frame::Ref item = frame::Ref::steal(PyIter_Next(it.get()))) {
    if (!PyUnicode_Check(item.get())) {
      frame::raise(PyExc_TypeError, "'" + frame::type_name(item.get()) + "' object is not an instance of 'str'");
      return false;
    }
    Py_ssize_t n = 0;
    const char* u = PyUnicode_AsUTF8AndSize(item.get(), &n);
    if (u == nullptr) return false;
    // Passing the length keeps any embedded NUL characters in the name. Names that repeat collapse
    // into one entry.
    out.emplace(u, static_cast<std::size_t>(n));
  }
  // Tells a finished iteration from a failed one: a pending exception means the loop stopped early
  // and out is incomplete.
  return !PyErr_Occurred();
}

// Starts from default settings and overwrites what the caller passed. The conversions run left to
// right and stop at the first failure, so the exception describes the first bad argument.
// always_active is tested with frame::given, the other two just for null, so an explicit None for
// max_hydrated still goes to arg_u64 for conversion.
PyObject* config_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<3> a;
  if (!a.parse(kConfigSig, args, nargs, kwnames)) return nullptr;
  HydratorSettings s;
  // arg_u64 writes a 64-bit integer, so the value passes through this local. Seeding it from the
  // settings keeps 50 when the argument is omitted.
  std::uint64_t max = s.max_hydrated;
  if ((frame::given(a[0]) && !arg_name_set(a[0], a.name(0), s.always_active)) ||
      (a[1] != nullptr && !frame::arg_u64(a[1], a.name(1), max)) ||
      (a[2] != nullptr && !frame::arg_bool(a[2], a.name(2), s.auto_include_search_tool))) {
    return nullptr;
  }
  s.max_hydrated = static_cast<std::size_t>(max);
  return PyToolHydratorConfig::create_in(type, std::move(s));
}

// Builds a new set on each read, so adding to or clearing the returned set does not change the
// settings.
PyObject* config_always_active(PyObject* self) {
  return frame::read_shared<PyToolHydratorConfig>(self, [](const HydratorSettings& s) -> PyObject* {
    frame::Ref set = frame::Ref::steal(PySet_New(nullptr));
    if (!set) return nullptr;
    for (const std::string& name : s.always_active) {
      frame::Ref item = frame::Ref::steal(frame::str(name));
      // PySet_Add takes its own reference instead of stealing one, so item still releases its own.
      // On failure the partly filled set is freed by its Ref.
      if (!item || PySet_Add(set.get(), item.get()) < 0) return nullptr;
    }
    return set.release();
  });
}
PyObject* config_max_hydrated(PyObject* self) {
  return frame::read_shared<PyToolHydratorConfig>(
      self, [](const HydratorSettings& s) { return PyLong_FromSize_t(s.max_hydrated); });
}
PyObject* config_auto_search(PyObject* self) {
  return frame::read_shared<PyToolHydratorConfig>(
      self, [](const HydratorSettings& s) { return frame::boolean(s.auto_include_search_tool); });
}
// Prints how many names are always active, not the names themselves. Default settings give
// ToolHydratorConfig(always_active=0, max_hydrated=50, auto_search=true); the last label is
// shorter than the attribute name and its value is lowercase, so the text is not a valid
// constructor call.
PyObject* config_repr(PyObject* self) {
  return frame::read_shared<PyToolHydratorConfig>(self, [](const HydratorSettings& s) {
    return frame::str("ToolHydratorConfig(always_active=" + std::to_string(s.always_active.size()) +
                      ", max_hydrated=" + std::to_string(s.max_hydrated) +
                      ", auto_search=" + (s.auto_include_search_tool ? "true" : "false") + ")");
  });
}

PyGetSetDef kConfigGetSets[] = {
    frame::getter<&config_always_active>("always_active", "Tool names always included in LLM requests."),
    frame::getter<&config_max_hydrated>("max_hydrated", "Maximum number of searched tools to keep active."),
    frame::getter<&config_auto_search>("auto_include_search_tool",
                                       "Whether the search_tools meta-tool is auto-registered."),
    frame::end_of_getsets(),
};

PyType_Slot kConfigSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&config_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&config_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// ToolHydrator

constexpr frame::Param kSearchParams[] = {{"query"}, {"limit", false, "10"}};
constexpr frame::Signature kSearchSig{"ToolHydrator.search()", kSearchParams, 2};

// Converts both arguments before the backend is asked, then copies nothing: each hit is moved into
// its Python object. The list keeps the backend's order, and no hits give an empty list rather
// than None.
PyObject* hydrator_search(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyToolHydrator, 2> call;
  std::string_view query;
  // Used when limit is omitted; the "10" in kSearchParams is the matching signature text.
  std::uint64_t limit = 10;
  if (!call.begin(kSearchSig, self, args, nargs, kwnames) || !frame::arg_str(call[0], call.name(0), query) ||
      (call[1] != nullptr && !frame::arg_u64(call[1], call.name(1), limit))) {
    return nullptr;
  }
  std::vector<Hit> hits = call.value()->search(query, static_cast<std::size_t>(limit));
  // The list starts with null slots, which must all be filled before Python code can see it. For
  // three hits, slots 0 to 2 are set by the loop below.
  frame::Ref list = frame::Ref::steal(PyList_New(static_cast<Py_ssize_t>(hits.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < hits.size(); ++i) {
    PyObject* item = PyToolSearchResult::create(std::move(hits[i]));
    // Returning early is fine with slots still null, because list deallocation skips them and
    // releases the items already stored.
    if (item == nullptr) return nullptr;
    // PyList_SET_ITEM steals the reference to item, so it must not be released here as well.
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
  }
  return list.release();
}

constexpr frame::Param kHydrateParams[] = {{"tool_names"}};
constexpr frame::Signature kHydrateSig{"ToolHydrator.hydrate()", kHydrateParams, 1};

// The whole list of names is converted before hydrate() runs, so one bad element leaves the active
// set as it was instead of adding the names ahead of it.
PyObject* hydrator_hydrate(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyToolHydrator, 1> call;
  std::vector<std::string> names;
  if (!call.begin(kHydrateSig, self, args, nargs, kwnames) || !arg_str_list(call[0], call.name(0), names)) {
    return nullptr;
  }
  call.value()->hydrate(names);
  return frame::none();
}

constexpr frame::Signature kDehydrateSig{"ToolHydrator.dehydrate()", {}, 0};

// Takes no arguments but still goes through begin(), which must succeed before call.value() is
// used.
PyObject* hydrator_dehydrate(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyToolHydrator> call;
  if (!call.begin(kDehydrateSig, self, args, nargs, kwnames)) return nullptr;
  call.value()->dehydrate();
  return frame::none();
}

// Asks the backend on each read; no count is stored in the Python object, so later changes show up
// at once.
PyObject* hydrator_total(PyObject* self) {
  return frame::read_shared<PyToolHydrator>(self, [](const Backend& b) { return PyLong_FromSize_t(b->total_tool_count()); });
}
PyObject* hydrator_active(PyObject* self) {
  return frame::read_shared<PyToolHydrator>(self,
                                            [](const Backend& b) { return PyLong_FromSize_t(b->active_tool_count()); });
}
// With 3 active tools out of 12 this gives ToolHydrator(active=3, total=12). Each number comes
// from its own backend call.
PyObject* hydrator_repr(PyObject* self) {
  return frame::read_shared<PyToolHydrator>(self, [](const Backend& b) {
    return frame::str("ToolHydrator(active=" + std::to_string(b->active_tool_count()) +
                      ", total=" + std::to_string(b->total_tool_count()) + ")");
  });
}

// Each entry carries the same Signature its function parses with. Keep the two paired, or the
// published signature and the accepted arguments drift apart.
PyMethodDef kHydratorMethods[] = {
    frame::method<&hydrator_search>("search", kSearchSig,
                                    "Search all registered tools by keyword query.\n\nReturns up to limit "
                                    "ToolSearchResult objects ranked by TF-IDF relevance, best first."),
    frame::method<&hydrator_hydrate>("hydrate", kHydrateSig,
                                     "Add named tools to the active set for subsequent LLM requests.\n\nUnknown "
                                     "names are silently ignored."),
    frame::method<&hydrator_dehydrate>("dehydrate", kDehydrateSig,
                                       "Remove all hydrated tools, resetting to only always-active tools."),
    frame::end_of_methods(),
};

PyGetSetDef kHydratorGetSets[] = {
    frame::getter<&hydrator_total>("total_tool_count", "Total number of registered tools (active + deferred)."),
    frame::getter<&hydrator_active>("active_tool_count",
                                    "Number of currently active tools (always-active + hydrated)."),
    frame::end_of_getsets(),
};

PyType_Slot kHydratorSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&hydrator_repr>)},
    {0, nullptr},
};

}  // namespace

// The null pointer stands where the method table goes: this class offers attributes and a repr but
// no methods.
frame::ClassSpec ToolSearchResultClass::spec() {
  return {"builtins.ToolSearchResult", "A search result from ToolHydrator.search() with TF-IDF relevance score.",
          nullptr, kHitGetSets, kHitSlots};
}

// class_doc receives kConfigSig, the signature config_new parses with, so parameter names are kept
// in one place. The defaults in the prose below are separate text to update by hand.
frame::ClassSpec ToolHydratorConfigClass::spec() {
  return {"builtins.ToolHydratorConfig",
          frame::class_doc("ToolHydratorConfig", kConfigSig,
                           "Configuration for creating a ToolHydrator.\n\nArgs:\n    always_active: Tool names "
                           "always included in LLM requests (a set of str).\n    max_hydrated: Maximum number of "
                           "searched tools to keep active (default: 50).\n    auto_include_search_tool: Whether the "
                           "search_tools meta-tool is auto-registered (default: True)."),
          nullptr, kConfigGetSets, kConfigSlots};
}

frame::ClassSpec ToolHydratorClass::spec() {
  return {"builtins.ToolHydrator",
          "Controls which tool schemas are sent to the LLM on each request.\n\nProvides search, hydrate and "
          "dehydrate operations for progressive tool disclosure: always-active tools are always included, "
          "searched tools are added through hydrate(), and the oldest are evicted when max_hydrated is "
          "exceeded.\n\nExample:\n    hydrator = ToolHydrator(registry, ToolHydratorConfig())\n    results = "
          "hydrator.search(\"read a file\")\n    hydrator.hydrate([r.name for r in results])",
          kHydratorMethods, kHydratorGetSets, kHydratorSlots};
}

}  // namespace quorvel::python::tamrix_area
