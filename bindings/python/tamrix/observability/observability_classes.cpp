// SpanContext, MetricsCollector, TracingManager, LogAggregator and
// ObservabilityManager.
#include "tamrix/observability/observability_classes.hpp"

#include <chrono>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/quote.hpp"
#include "core/value/json_pretty.hpp"
#include "frame/binding_helpers.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"

namespace quorvel::python::tamrix_area {
namespace {

using tamrix::SpanContext;
using Metrics = std::shared_ptr<tamrix::MetricsCollector>;
using Tracing = std::shared_ptr<tamrix::TracingManager>;
using Logging = std::shared_ptr<tamrix::LogAggregator>;

// Only an absent value becomes None; a string that is present but empty stays an empty str.
PyObject* optional_str(const std::optional<std::string>& s) { return s ? frame::str(*s) : frame::none(); }

// The engine ignores a tool call's duration, so any count fits; the cap
// only keeps the conversion defined.
std::chrono::nanoseconds saturating_ms(std::uint64_t ms) {
  // The largest count whose nanoseconds still fit a signed 64-bit number: 9223372036854775807 /
  // 1000000 = 9223372036854. That many milliseconds still convert exactly, one more gives
  // nanoseconds::max(), and an ordinary 250 gives 250000000.
  constexpr std::uint64_t kMaxMs = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) / 1'000'000u;
  return ms > kMaxMs ? std::chrono::nanoseconds::max() : std::chrono::nanoseconds(static_cast<std::int64_t>(ms) * 1'000'000);
}

// `level` lower-cased as Python does it (full Unicode), then parsed.
bool arg_level(PyObject* o, const char* param, tamrix::LogLevel& out) {
  // The first check makes sure `o` is a str before its lower() is called, so another kind of
  // object is refused with the parameter's name and not with a missing-attribute error.
  std::string_view raw;
  if (!frame::arg_str(o, param, raw)) return false;
  // `lower` below is a view into this object, so `lowered` has to live until the parse and the
  // error message are done.
  frame::Ref lowered = frame::Ref::steal(PyObject_CallMethod(o, "lower", nullptr));
  if (!lowered) return false;
  std::string_view lower;
  // Checked again because a str subclass may override lower() and return something else.
  if (!frame::arg_str(lowered.get(), param, lower)) return false;
  auto parsed = tamrix::parse_log_level(lower);
  if (!parsed) {
    // The message quotes the lower-cased text, so "Loud" is reported as "loud". `out` is written
    // only on success, and the caller's value stays as it was otherwise.
    frame::raise(PyExc_ValueError,
                 "unknown log level: " + common::quoted(lower) + "; valid levels: debug, info, warn, error");
    return false;
  }
  out = parsed.value();
  return true;
}

// Returns a pointer into the Python object, not a copy. It may be used only while the caller's
// `held` is alive, so callers either keep the borrow until they are done or copy the context
// before it ends. Null means that the exception is set.
const SpanContext* arg_context(PyObject* o, const char* param, frame::SharedBorrow& held) {
  auto* ctx = PySpanContext::extract(o, param, held);
  return ctx == nullptr ? nullptr : &ctx->value;
}

// The average is computed from the snapshot on each call, while the other six values are stored
// counts. manager_export_metrics writes the same seven names in the same order, so a field added
// here belongs there too. Single values are not checked in the chain; collector_get tests the
// finished dict for null.
PyObject* metrics_dict(const tamrix::AgentMetricsSnapshot& m) {
  return DictWriter()
      .set("total_calls", PyLong_FromUnsignedLongLong(m.total_calls))
      .set("total_latency_ms", PyLong_FromUnsignedLongLong(m.total_latency_ms))
      .set("avg_latency_ms", PyFloat_FromDouble(m.avg_latency_ms()))
      .set("total_input_tokens", PyLong_FromUnsignedLongLong(m.total_input_tokens))
      .set("total_output_tokens", PyLong_FromUnsignedLongLong(m.total_output_tokens))
      .set("error_count", PyLong_FromUnsignedLongLong(m.error_count))
      .set("tool_calls", PyLong_FromUnsignedLongLong(m.tool_calls))
      .done();
}

// std::map iterates by key, and a Python dict keeps insertion order, so the result lists its keys
// sorted whatever order they were added in. On a failure the Ref frees the partly filled dict.
PyObject* string_map_dict(const std::map<std::string, std::string>& map) {
  frame::Ref d = frame::Ref::steal(PyDict_New());
  if (!d) return nullptr;
  for (const auto& [k, v] : map) {
    // PyDict_SetItemString adds its own reference, so the Ref must keep and drop the first one, or
    // each value would leak.
    frame::Ref value = frame::Ref::steal(frame::str(v));
    if (!value || PyDict_SetItemString(d.get(), k.c_str(), value.get()) != 0) return nullptr;
  }
  return d.release();
}

// Turns a trace into {"trace_id", "spans"}, with the spans in stored order. A span that has not
// ended has no end time and shows None there, so readers can tell an open span from one that
// ended. manager_export_trace writes the same keys as JSON.
PyObject* trace_dict(const tamrix::Trace& trace) {
  frame::Ref spans = frame::Ref::steal(PyList_New(0));
  if (!spans) return nullptr;
  for (const tamrix::Span& s : trace.spans) {
    frame::Ref span = frame::Ref::steal(
        DictWriter()
            .set("span_id", frame::str(s.span_id))
            .set("parent_span_id", optional_str(s.parent_span_id))
            .set("name", frame::str(s.name))
            .set("start_time", PyLong_FromUnsignedLongLong(s.start_time))
            .set("end_time", s.end_time ? PyLong_FromUnsignedLongLong(*s.end_time) : frame::none())
            .set("attributes", string_map_dict(s.attributes))
            .done());
    // PyList_Append adds a reference of its own, unlike PyList_SET_ITEM, so `span` stays a Ref
    // that releases itself at the end of each round.
    if (!span || PyList_Append(spans.get(), span.get()) != 0) return nullptr;
  }
  // The list is handed over to the writer with release(), so it must not be touched afterwards.
  return DictWriter().set("trace_id", frame::str(trace.trace_id)).set("spans", spans.release()).done();
}

// Used for the span context nested in a log entry. It has the identifying fields and the name but
// no times or attributes, since those belong to the Span in a trace.
PyObject* context_dict(const SpanContext& c) {
  return DictWriter()
      .set("trace_id", frame::str(c.trace_id))
      .set("span_id", frame::str(c.span_id))
      .set("parent_span_id", optional_str(c.parent_span_id))
      .set("name", frame::str(c.name))
      .done();
}

// Absent metadata and an absent span context both become None, so every entry has the same six
// keys. Metadata that is present but empty gives an empty dict, which keeps the two cases apart.
PyObject* log_entry_dict(const tamrix::LogEntry& e) {
  return DictWriter()
      .set("timestamp", PyLong_FromUnsignedLongLong(e.timestamp))
      .set("level", frame::str(tamrix::log_level_name(e.level)))
      .set("agent_name", frame::str(e.agent_name))
      .set("message", frame::str(e.message))
      .set("metadata", e.metadata ? string_map_dict(*e.metadata) : frame::none())
      .set("span_context", e.span_context ? context_dict(*e.span_context) : frame::none())
      .done();
}

// ---- SpanContext ----

constexpr frame::Param kNameParams[] = {{"name"}};
// Both signatures share the single `name` parameter and differ in the method name they carry.
constexpr frame::Signature kRootSig{"SpanContext.root()", kNameParams, 1};
constexpr frame::Signature kChildSig{"SpanContext.child()", kNameParams, 1};

// A static method, so the first parameter carries no instance and is ignored. The name is copied
// into a string of its own, because the new context keeps it after the argument is gone.
PyObject* context_root(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  std::string name;
  if (!a.parse(kRootSig, args, nargs, kwnames) || !frame::arg_text(a[0], a.name(0), name)) return nullptr;
  return PySpanContext::create(SpanContext::root(std::move(name)));
}

// Derives the child from this context and returns it as a new object; the parent is only read. No
// TracingManager is involved, so making a child this way does not go through start_span.
PyObject* context_child(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PySpanContext, 1> call;
  std::string name;
  if (!call.begin(kChildSig, self, args, nargs, kwnames) || !frame::arg_text(call[0], call.name(0), name)) {
    return nullptr;
  }
  return PySpanContext::create(SpanContext::child(call.value(), std::move(name)));
}

// One getter body for the plain string fields, chosen at compile time by the member pointer.
// kContextGetSets instantiates it for trace_id, span_id and name. parent_span_id is an optional
// and does not fit the pointer type, hence context_parent.
template <std::string SpanContext::*Field>
PyObject* context_text(PyObject* self) {
  return frame::read_shared<PySpanContext>(self, [](const SpanContext& c) { return frame::str(c.*Field); });
}

PyObject* context_parent(PyObject* self) {
  return frame::read_shared<PySpanContext>(self, [](const SpanContext& c) { return optional_str(c.parent_span_id); });
}

// The end of the text depends on the parent: with one it reads "SpanContext(trace_id=T, span_id=S,
// parent=P)", without one "SpanContext(trace_id=T, span_id=S, root)". The span's name is left out,
// so it has to be read from its own getter.
PyObject* context_repr(PyObject* self) {
  return frame::read_shared<PySpanContext>(self, [](const SpanContext& c) {
    std::string out = "SpanContext(trace_id=" + c.trace_id + ", span_id=" + c.span_id;
    out += c.parent_span_id ? ", parent=" + *c.parent_span_id + ")" : std::string(", root)");
    return frame::str(out);
  });
}

// ---- MetricsCollector ----

constexpr frame::Signature kCollectorNewSig{"MetricsCollector.__new__()", {}, 0};
// In these tables the position is the index the method reads through call[i], so moving an entry
// means changing the method as well. The count in each signature must agree with its table and
// with the number given to MethodCall.
constexpr frame::Param kLatencyParams[] = {{"agent_name"}, {"duration_ms"}};
constexpr frame::Signature kLatencySig{"MetricsCollector.record_latency()", kLatencyParams, 2};
constexpr frame::Param kTokenParams[] = {{"agent_name"}, {"input_tokens"}, {"output_tokens"}};
constexpr frame::Signature kTokensSig{"MetricsCollector.record_tokens()", kTokenParams, 3};
constexpr frame::Param kErrorParams[] = {{"agent_name"}, {"error_type"}};
constexpr frame::Signature kErrorSig{"MetricsCollector.record_error()", kErrorParams, 2};
constexpr frame::Param kToolParams[] = {{"agent_name"}, {"tool_name"}, {"duration_ms"}};
constexpr frame::Signature kToolSig{"MetricsCollector.record_tool_call()", kToolParams, 3};
constexpr frame::Signature kGetMetricsSig{"MetricsCollector.get_metrics()", {}, 0};
constexpr frame::Signature kResetSig{"MetricsCollector.reset()", {}, 0};

// The collector sits behind a shared pointer, the same form in which ObservabilityManager passes
// its own out, so a standalone collector and a manager's run through identical methods.
PyObject* collector_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<0> a;
  if (!a.parse(kCollectorNewSig, args, nargs, kwnames)) return nullptr;
  return PyMetricsCollector::create_in(type, std::make_shared<tamrix::MetricsCollector>());
}

// All arguments are converted before anything is recorded, so a call that fails on `duration_ms`
// leaves the metrics unchanged. `agent` is a view into the argument, which is enough for the
// length of this call.
PyObject* collector_latency(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyMetricsCollector, 2> call;
  std::string_view agent;
  std::uint64_t ms = 0;
  if (!call.begin(kLatencySig, self, args, nargs, kwnames) || !frame::arg_str(call[0], call.name(0), agent) ||
      !frame::arg_u64(call[1], call.name(1), ms)) {
    return nullptr;
  }
  call.value()->record_latency_ms(agent, ms);
  return frame::none();
}

// Both counts are converted first and recorded in a single call, so input tokens are never added
// without their output tokens because of a bad argument.
PyObject* collector_tokens(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyMetricsCollector, 3> call;
  std::string_view agent;
  std::uint64_t in = 0, out = 0;
  if (!call.begin(kTokensSig, self, args, nargs, kwnames) || !frame::arg_str(call[0], call.name(0), agent) ||
      !frame::arg_u64(call[1], call.name(1), in) || !frame::arg_u64(call[2], call.name(2), out)) {
    return nullptr;
  }
  call.value()->record_tokens(agent, in, out);
  return frame::none();
}

// The error type must be a str and is passed on to the collector, but the metrics dict has only
// one error_count per agent, so get_metrics does not break errors down by type.
PyObject* collector_error(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyMetricsCollector, 2> call;
  std::string_view agent, error_type;
  if (!call.begin(kErrorSig, self, args, nargs, kwnames) || !frame::arg_str(call[0], call.name(0), agent) ||
      !frame::arg_str(call[1], call.name(1), error_type)) {
    return nullptr;
  }
  call.value()->record_error(agent, error_type);
  return frame::none();
}

// The metrics dict shows the number of tool calls per agent and neither the tool's name nor its
// duration.
PyObject* collector_tool(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyMetricsCollector, 3> call;
  std::string_view agent, tool;
  std::uint64_t ms = 0;
  if (!call.begin(kToolSig, self, args, nargs, kwnames) || !frame::arg_str(call[0], call.name(0), agent) ||
      !frame::arg_str(call[1], call.name(1), tool) || !frame::arg_u64(call[2], call.name(2), ms)) {
    return nullptr;
  }
  // The collector takes nanoseconds, so the millisecond count is converted here. A very large
  // count is capped by saturating_ms and not refused.
  call.value()->record_tool_call(agent, tool, saturating_ms(ms));
  return frame::none();
}

// `all` is fetched once and the dict is built from it, so the agents in one result come from a
// single call to the collector. With nothing recorded the result is an empty dict.
PyObject* collector_get(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyMetricsCollector, 0> call;
  if (!call.begin(kGetMetricsSig, self, args, nargs, kwnames)) return nullptr;
  const auto all = call.value()->all();
  frame::Ref d = frame::Ref::steal(PyDict_New());
  if (!d) return nullptr;
  for (const auto& [name, m] : all) {
    frame::Ref value = frame::Ref::steal(metrics_dict(m));
    // Covers both failures at once: a metrics dict that could not be built and one that could not
    // be stored. In either case the Refs free what exists so far.
    if (!value || PyDict_SetItemString(d.get(), name.c_str(), value.get()) != 0) return nullptr;
  }
  return d.release();
}

// Clears the collector itself, not just this Python object's view of it. If the collector came
// from manager.metrics, the manager's JSON export is cleared too.
PyObject* collector_reset(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyMetricsCollector, 0> call;
  if (!call.begin(kResetSig, self, args, nargs, kwnames)) return nullptr;
  call.value()->reset();
  return frame::none();
}

// Counts by fetching the metrics of all agents and taking the size, so a repr costs about as much
// as reading them. It shows agents, not recorded calls.
PyObject* collector_repr(PyObject* self) {
  return frame::read_shared<PyMetricsCollector>(self, [](const Metrics& m) {
    return frame::str("MetricsCollector(agents=" + std::to_string(m->all().size()) + ")");
  });
}

// ---- TracingManager ----

constexpr frame::Signature kTracingNewSig{"TracingManager.__new__()", {}, 0};
constexpr frame::Param kStartParams[] = {{"name"}, {"parent", false}};
// `parent` is the only optional parameter in the tracing tables, so tracing_start is the only
// method here that has to test with given().
constexpr frame::Signature kStartSig{"TracingManager.start_span()", kStartParams, 2};
constexpr frame::Param kCtxParams[] = {{"ctx"}};
constexpr frame::Signature kEndSig{"TracingManager.end_span()", kCtxParams, 1};
constexpr frame::Param kAttrParams[] = {{"ctx"}, {"key"}, {"value"}};
constexpr frame::Signature kAttrSig{"TracingManager.add_span_attribute()", kAttrParams, 3};
constexpr frame::Param kTraceIdParams[] = {{"trace_id"}};
constexpr frame::Signature kGetTraceSig{"TracingManager.get_trace()", kTraceIdParams, 1};

// Every call makes a separate manager with traces of its own; a context started on one is not
// known to another through this constructor.
PyObject* tracing_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<0> a;
  if (!a.parse(kTracingNewSig, args, nargs, kwnames)) return nullptr;
  return PyTracingManager::create_in(type, std::make_shared<tamrix::TracingManager>());
}

// Starts the span on the manager and returns its context, which the caller needs later for
// end_span and add_span_attribute. Without a parent, or with None, the optional stays empty and
// the span starts without one.
PyObject* tracing_start(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyTracingManager, 2> call;
  std::string name;
  if (!call.begin(kStartSig, self, args, nargs, kwnames) || !frame::arg_text(call[0], call.name(0), name)) {
    return nullptr;
  }
  std::optional<SpanContext> parent;
  if (frame::given(call[1])) {
    // The borrow lasts only for this block. The parent is copied out before it ends, so start_span
    // works on the copy and not on the caller's object.
    frame::SharedBorrow held;
    const SpanContext* p = arg_context(call[1], call.name(1), held);
    if (p == nullptr) return nullptr;
    parent = *p;
  }
  return PySpanContext::create(call.value()->start_span(std::move(name), parent));
}

// The context is used in place and not copied, so `held` is declared at function level and lasts
// until end_span has returned. The result is None whether or not the manager knew the span.
PyObject* tracing_end(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyTracingManager, 1> call;
  frame::SharedBorrow held;
  if (!call.begin(kEndSig, self, args, nargs, kwnames)) return nullptr;
  const SpanContext* ctx = arg_context(call[0], call.name(0), held);
  if (ctx == nullptr) return nullptr;
  call.value()->end_span(*ctx);
  return frame::none();
}

// The span is touched only after key and value have both been converted, so a value that is not a
// str adds nothing. Both are owned strings and are moved into the manager, which keeps them beyond
// the call.
PyObject* tracing_attribute(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyTracingManager, 3> call;
  frame::SharedBorrow held;
  std::string key, value;
  if (!call.begin(kAttrSig, self, args, nargs, kwnames)) return nullptr;
  const SpanContext* ctx = arg_context(call[0], call.name(0), held);
  if (ctx == nullptr || !frame::arg_text(call[1], call.name(1), key) ||
      !frame::arg_text(call[2], call.name(2), value)) {
    return nullptr;
  }
  call.value()->add_span_attribute(*ctx, std::move(key), std::move(value));
  return frame::none();
}

// An unknown ID is an ordinary answer here and gives None. manager_export_trace treats the same
// case as a ValueError, so callers have to handle the two differently.
PyObject* tracing_get(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyTracingManager, 1> call;
  std::string_view id;
  if (!call.begin(kGetTraceSig, self, args, nargs, kwnames) || !frame::arg_str(call[0], call.name(0), id)) {
    return nullptr;
  }
  auto trace = call.value()->get_trace(id);
  return trace ? trace_dict(*trace) : frame::none();
}

// A fixed text that reads no state, so it needs no borrow of the object.
PyObject* tracing_repr(PyObject*) { return frame::str("TracingManager()"); }

// ---- LogAggregator ----

constexpr frame::Param kMaxParams[] = {{"max_entries"}};
constexpr frame::Signature kLogNewSig{"LogAggregator.__new__()", kMaxParams, 1};
constexpr frame::Param kLogParams[] = {
    {"level"}, {"agent_name"}, {"message"}, {"metadata", false}, {"span_context", false}};
constexpr frame::Signature kLogSig{"LogAggregator.log()", kLogParams, 5};
constexpr frame::Param kGetLogsParams[] = {{"level", false}, {"agent_name", false}};
constexpr frame::Signature kGetLogsSig{"LogAggregator.get_logs()", kGetLogsParams, 2};

// max_entries is required, unlike in ObservabilityManager, which sets the capacity of its own
// aggregator from a constant.
PyObject* logs_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  std::uint64_t max = 0;
  if (!a.parse(kLogNewSig, args, nargs, kwnames) || !frame::arg_u64(a[0], a.name(0), max)) return nullptr;
  return PyLogAggregator::create_in(type, std::make_shared<tamrix::LogAggregator>(static_cast<std::size_t>(max)));
}

// Collects owned copies of every argument and logs once at the end, so a failing argument leaves
// no partial entry. Because the level is read last, log("loud", 5, "m") fails on agent_name and
// says nothing of the unknown level.
PyObject* logs_log(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyLogAggregator, 5> call;
  std::string agent, message;
  std::optional<StringMap> metadata;
  std::optional<SpanContext> span;
  if (!call.begin(kLogSig, self, args, nargs, kwnames) || !frame::arg_text(call[1], call.name(1), agent) ||
      !frame::arg_text(call[2], call.name(2), message) ||
      !py_dict_to_string_map(call[3], call.name(3), std::nullopt, metadata)) {
    return nullptr;
  }
  if (frame::given(call[4])) {
    // As in tracing_start, the context is copied inside the block, so the stored entry does not
    // depend on the caller's object.
    frame::SharedBorrow held;
    const SpanContext* ctx = arg_context(call[4], call.name(4), held);
    if (ctx == nullptr) return nullptr;
    span = *ctx;
  }
  // Every argument is converted before the level is judged.
  tamrix::LogLevel level{};
  if (!arg_level(call[0], call.name(0), level)) return nullptr;
  // The aggregator takes an ordered std::map, so the converted pairs are moved into one. Its key
  // order is also the order in which get_logs later returns the metadata. Metadata that was left
  // out stays an empty optional and reads back as None.
  std::optional<std::map<std::string, std::string>> kept;
  if (metadata) kept.emplace(std::make_move_iterator(metadata->begin()), std::make_move_iterator(metadata->end()));
  call.value()->log(level, std::move(agent), std::move(message), std::move(kept), std::move(span));
  return frame::none();
}

// Both filters are optional, and an absent one is passed on as an empty optional. Here the level
// is judged first, so with a bad level and a bad agent_name the level is reported, the reverse of
// logs_log.
PyObject* logs_get(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyLogAggregator, 2> call;
  std::optional<tamrix::LogLevel> level;
  std::optional<std::string_view> agent;
  if (!call.begin(kGetLogsSig, self, args, nargs, kwnames)) return nullptr;
  if (frame::given(call[0])) {
    tamrix::LogLevel l{};
    if (!arg_level(call[0], call.name(0), l)) return nullptr;
    // Set only after a successful parse, so an unknown level raises ValueError and is not taken as
    // "no filter".
    level = l;
  }
  if (frame::given(call[1])) {
    std::string_view name;
    if (!frame::arg_str(call[1], call.name(1), name)) return nullptr;
    // A view into the argument, which the caller keeps alive during the call; get_logs has
    // returned before it could go stale.
    agent = name;
  }
  const auto entries = call.value()->get_logs(level, agent);
  frame::Ref list = frame::Ref::steal(PyList_New(0));
  if (!list) return nullptr;
  for (const auto& e : entries) {
    // Each entry becomes a new dict, so changes a caller makes to the result do not reach the
    // stored log.
    frame::Ref item = frame::Ref::steal(log_entry_dict(e));
    if (!item || PyList_Append(list.get(), item.get()) != 0) return nullptr;
  }
  return list.release();
}

// Shows the number of entries held now, which is not the number ever logged once the ring buffer
// has dropped old ones.
PyObject* logs_repr(PyObject* self) {
  return frame::read_shared<PyLogAggregator>(
      self, [](const Logging& l) { return frame::str("LogAggregator(entries=" + std::to_string(l->size()) + ")"); });
}

// ---- ObservabilityManager ----

constexpr frame::Signature kManagerNewSig{"ObservabilityManager.__new__()", {}, 0};
constexpr frame::Signature kExportMetricsSig{"ObservabilityManager.export_metrics_json()", {}, 0};
// Reuses the one-entry table of get_trace, so both methods call their argument trace_id.
constexpr frame::Signature kExportTraceSig{"ObservabilityManager.export_trace_json()", kTraceIdParams, 1};

// Makes the three parts together and keeps them as shared handles, so all of them exist from the
// start and the getters need no null case. Each manager has its own set; the log capacity is fixed
// by kLogCapacity and cannot be chosen from Python.
PyObject* manager_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<0> a;
  if (!a.parse(kManagerNewSig, args, nargs, kwnames)) return nullptr;
  return PyObservabilityManager::create_in(
      type, ObservabilityHandles{std::make_shared<tamrix::MetricsCollector>(),
                                 std::make_shared<tamrix::TracingManager>(),
                                 std::make_shared<tamrix::LogAggregator>(tamrix::ObservabilityManager::kLogCapacity)});
}

// Wraps the manager's own collector, not a copy: obs.metrics.record_latency("a", 120) shows up in
// the next export_metrics_json. The wrapper shares ownership, so it stays usable after the manager
// is gone.
PyObject* manager_metrics(PyObject* self) {
  return frame::read_shared<PyObservabilityManager>(
      self, [](const ObservabilityHandles& h) { return PyMetricsCollector::create(h.metrics); });
}
// Shares the tracing handle the same way, which is what lets export_trace_json find spans started
// through obs.tracing.
PyObject* manager_tracing(PyObject* self) {
  return frame::read_shared<PyObservabilityManager>(
      self, [](const ObservabilityHandles& h) { return PyTracingManager::create(h.tracing); });
}
// The log entries have no JSON export on the manager, so this getter is the way to read them,
// through get_logs.
PyObject* manager_logging(PyObject* self) {
  return frame::read_shared<PyObservabilityManager>(
      self, [](const ObservabilityHandles& h) { return PyLogAggregator::create(h.logging); });
}

// Writes one object per agent from a single snapshot. The writer appends to `out`, so the text is
// complete only after the last end_object. With no agents the result is an empty object.
PyObject* manager_export_metrics(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyObservabilityManager, 0> call;
  if (!call.begin(kExportMetricsSig, self, args, nargs, kwnames)) return nullptr;
  const auto all = call.value().metrics->all();
  std::string out;
  core::json::PrettyWriter w(out);
  w.begin_object();
  for (const auto& [name, m] : all) {
    w.key(name);
    w.begin_object();
    // The comma operator keeps each key and its value in one statement: the writer expects a value
    // directly after a key, and these pairs must not be separated.
    w.key("total_calls"), w.unsigned_integer(m.total_calls);
    w.key("total_latency_ms"), w.unsigned_integer(m.total_latency_ms);
    // Written as a real number, unlike the counts around it, to match the float that metrics_dict
    // returns.
    w.key("avg_latency_ms"), w.real(m.avg_latency_ms());
    w.key("total_input_tokens"), w.unsigned_integer(m.total_input_tokens);
    w.key("total_output_tokens"), w.unsigned_integer(m.total_output_tokens);
    w.key("error_count"), w.unsigned_integer(m.error_count);
    w.key("tool_calls"), w.unsigned_integer(m.tool_calls);
    w.end_object();
  }
  w.end_object();
  return frame::str(out);
}

// Looks the trace up before any JSON is written, so an unknown ID raises ValueError with the ID
// and yields no text. The fields follow trace_dict in name and order; a change to one has to be
// made in the other.
PyObject* manager_export_trace(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyObservabilityManager, 1> call;
  std::string_view id;
  if (!call.begin(kExportTraceSig, self, args, nargs, kwnames) || !frame::arg_str(call[0], call.name(0), id)) {
    return nullptr;
  }
  auto trace = call.value().tracing->get_trace(id);
  if (!trace) {
    frame::raise(PyExc_ValueError, "trace not found: " + std::string(id));
    return nullptr;
  }
  std::string out;
  core::json::PrettyWriter w(out);
  w.begin_object();
  w.key("trace_id"), w.string(trace->trace_id);
  w.key("spans");
  w.begin_array();
  for (const tamrix::Span& s : trace->spans) {
    w.begin_object();
    w.key("span_id"), w.string(s.span_id);
    w.key("parent_span_id");
    // A key has already been written, so one of the two branches must supply its value. A root
    // span gets an explicit null and does not lose the key.
    s.parent_span_id ? w.string(*s.parent_span_id) : w.null();
    w.key("name"), w.string(s.name);
    w.key("start_time"), w.unsigned_integer(s.start_time);
    w.key("end_time");
    // A span still running is exported with a null end time, so exporting does not require the
    // trace to be finished.
    s.end_time ? w.unsigned_integer(*s.end_time) : w.null();
    w.key("attributes");
    w.begin_object();
    // Each round writes one key and its value; a span without attributes leaves an empty object.
    for (const auto& [k, v] : s.attributes) w.key(k), w.string(v);
    w.end_object();
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return frame::str(out);
}

// Like the repr of TracingManager a fixed text, so it shows nothing of what the three parts hold.
PyObject* manager_repr(PyObject*) { return frame::str("ObservabilityManager()"); }

// ---- tables ----

PyMethodDef kContextMethods[] = {
    frame::static_method<&context_root>("root", kRootSig, "Creates a root span context with a new trace."),
    frame::method<&context_child>("child", kChildSig,
                                  "Creates a child span under this span.\n\nThe child inherits the trace_id and "
                                  "records this span's span_id\nas its parent_span_id."),
    frame::end_of_methods(),
};

// The template argument picks the field each entry reads, so the name in quotes and the member
// pointer have to be kept in agreement by hand; the compiler does not compare them.
PyGetSetDef kContextGetSets[] = {
    frame::getter<&context_text<&SpanContext::trace_id>>("trace_id", "The trace-wide unique identifier."),
    frame::getter<&context_text<&SpanContext::span_id>>("span_id", "The unique identifier for this span."),
    frame::getter<&context_parent>("parent_span_id", "The parent span's ID, or None for root spans."),
    frame::getter<&context_text<&SpanContext::name>>("name", "The human-readable name of this span."),
    frame::end_of_getsets(),
};

// There is no Py_tp_new entry, unlike in the other classes' tables: contexts are made by root(),
// child() and TracingManager.start_span().
PyType_Slot kContextSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&context_repr>)},
    {0, nullptr},
};

// The names in quotes are the Python API, while the signature constants carry the full name with
// the class. A renamed method needs both changed.
PyMethodDef kCollectorMethods[] = {
    frame::method<&collector_latency>("record_latency", kLatencySig,
                                      "Records a latency measurement for the given agent."),
    frame::method<&collector_tokens>("record_tokens", kTokensSig, "Records token usage for the given agent."),
    frame::method<&collector_error>("record_error", kErrorSig, "Records an error for the given agent."),
    frame::method<&collector_tool>("record_tool_call", kToolSig, "Records a tool call for the given agent."),
    frame::method<&collector_get>("get_metrics", kGetMetricsSig,
                                  "Returns a point-in-time snapshot of all agent metrics.\n\nReturns:\n    A dict "
                                  "mapping agent names to metrics dicts containing total_calls, total_latency_ms,\n"
                                  "        avg_latency_ms, total_input_tokens, total_output_tokens,\n        "
                                  "error_count, tool_calls."),
    frame::method<&collector_reset>("reset", kResetSig, "Clears all recorded metrics."),
    frame::end_of_methods(),
};

PyType_Slot kCollectorSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&collector_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&collector_repr>)},
    {0, nullptr},
};

// end_span and add_span_attribute take the context object, whereas get_trace takes only the trace
// ID string; a context's trace_id getter supplies it.
PyMethodDef kTracingMethods[] = {
    frame::method<&tracing_start>("start_span", kStartSig,
                                  "Starts a new span, optionally as a child of an existing span."),
    frame::method<&tracing_end>("end_span", kEndSig, "Ends a span by recording its completion time."),
    frame::method<&tracing_attribute>("add_span_attribute", kAttrSig, "Adds a key-value attribute to a span."),
    frame::method<&tracing_get>("get_trace", kGetTraceSig, "Retrieves a complete trace by its trace ID."),
    frame::end_of_methods(),
};

PyType_Slot kTracingSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&tracing_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&tracing_repr>)},
    {0, nullptr},
};

PyMethodDef kLogMethods[] = {
    frame::method<&logs_log>("log", kLogSig,
                             "Records a log entry.\n\nArgs:\n    level: One of (\"debug\", \"info\", \"warn\", "
                             "\"error\").\n    agent_name: The agent that logged.\n    message: The message.\n    "
                             "metadata: Optional dict of str to str.\n    span_context: Optional SpanContext.\n\n"
                             "Raises:\n    ValueError: If the level is not recognised."),
    frame::method<&logs_get>("get_logs", kGetLogsSig,
                             "Retrieves log entries matching optional filter criteria.\n\nReturns:\n    List of log "
                             "entry dicts with keys: timestamp, level,\n        agent_name, message, metadata, "
                             "span_context.\n\nRaises:\n    ValueError: If the given level is not valid."),
    frame::end_of_methods(),
};

PyType_Slot kLogSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&logs_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&logs_repr>)},
    {0, nullptr},
};

PyMethodDef kManagerMethods[] = {
    frame::method<&manager_export_metrics>("export_metrics_json", kExportMetricsSig,
                                           "Exports all current metrics as a JSON string."),
    frame::method<&manager_export_trace>("export_trace_json", kExportTraceSig,
                                         "Exports a specific trace as a JSON string.\n\nRaises:\n    ValueError: If "
                                         "the trace ID is not found."),
    frame::end_of_methods(),
};

// Each entry hands out one shared part. There are no setters, so a manager keeps the three parts
// it was built with for its whole life.
PyGetSetDef kManagerGetSets[] = {
    frame::getter<&manager_metrics>("metrics", "The metrics collector subsystem."),
    frame::getter<&manager_tracing>("tracing", "The tracing manager subsystem."),
    frame::getter<&manager_logging>("logging", "The log aggregator subsystem."),
    frame::end_of_getsets(),
};

PyType_Slot kManagerSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&manager_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&manager_repr>)},
    {0, nullptr},
};

}  // namespace

// The documentation is passed as plain text, without class_doc, because this class has no
// constructor signature to show.
frame::ClassSpec SpanContextClass::spec() {
  return {"builtins.SpanContext",
          "Trace span context that propagates through agent calls.\n\nCarries trace_id, span_id, and parent_span_id "
          "for distributed tracing.\n\nExample:\n    root = SpanContext.root(\"request\")\n    child = "
          "root.child(\"llm_call\")\n    assert child.trace_id == root.trace_id",
          kContextMethods, kContextGetSets, kContextSlots};
}

// The null stands for the attribute table: a collector has methods only, and its values are read
// through get_metrics.
frame::ClassSpec MetricsCollectorClass::spec() {
  return {"builtins.MetricsCollector",
          frame::class_doc("MetricsCollector", kCollectorNewSig,
                           "Thread-safe metrics collector for agent execution.\n\nRecords latency, token counts, "
                           "errors, and tool calls per agent.\nAll operations are atomic and safe for concurrent use."
                           "\n\nExample:\n    metrics = MetricsCollector()\n    metrics.record_latency(\"agent-1\", "
                           "250)\n    metrics.record_tokens(\"agent-1\", 500, 200)\n    "
                           "assert metrics.get_metrics()[\"agent-1\"][\"total_calls\"] == 1"),
          kCollectorMethods, nullptr, kCollectorSlots};
}

frame::ClassSpec TracingManagerClass::spec() {
  return {"builtins.TracingManager",
          frame::class_doc("TracingManager", kTracingNewSig,
                           "Distributed tracing manager for agent execution.\n\nCreates hierarchical spans with "
                           "parent-child relationships,\nsupports attribute attachment, and retrieves complete "
                           "traces.\n\nExample:\n    tracing = TracingManager()\n    root = "
                           "tracing.start_span(\"request\")\n    child = tracing.start_span(\"llm\", parent=root)\n"
                           "    tracing.end_span(child)\n    trace = tracing.get_trace(root.trace_id)"),
          kTracingMethods, nullptr, kTracingSlots};
}

frame::ClassSpec LogAggregatorClass::spec() {
  return {"builtins.LogAggregator",
          frame::class_doc("LogAggregator", kLogNewSig,
                           "Structured log aggregator with ring buffer storage.\n\nCollects log entries with severity "
                           "levels, agent names, optional metadata,\nand optional span context for log-trace "
                           "correlation.\n\nArgs:\n    max_entries: Maximum number of log entries to retain.\n\n"
                           "Example:\n    logs = LogAggregator(1000)\n    logs.log(\"info\", \"agent-1\", "
                           "\"started\")\n    errors = logs.get_logs(level=\"error\")"),
          kLogMethods, nullptr, kLogSlots};
}

// The example in the text relies on the getters sharing their parts: what is recorded through
// obs.metrics is what the final export prints.
frame::ClassSpec ObservabilityManagerClass::spec() {
  return {"builtins.ObservabilityManager",
          frame::class_doc("ObservabilityManager", kManagerNewSig,
                           "Central observability manager coordinating metrics, tracing, and logging.\n\nOwns a "
                           "MetricsCollector, TracingManager, and LogAggregator and provides\nJSON export helpers.\n\n"
                           "Example:\n    obs = ObservabilityManager()\n    obs.metrics.record_latency(\"agent-1\", "
                           "120)\n    span = obs.tracing.start_span(\"run\")\n    obs.tracing.end_span(span)\n    "
                           "obs.logging.log(\"info\", \"agent-1\", \"done\")\n    print(obs.export_metrics_json())"),
          kManagerMethods, kManagerGetSets, kManagerSlots};
}

}  // namespace quorvel::python::tamrix_area
