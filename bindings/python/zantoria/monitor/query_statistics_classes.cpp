// QueryEngine and QueryStats: the Python face of the framework's query
// statistics tracker. Durations arrive and leave in milliseconds as floats;
// the tracker keeps whole nanoseconds.
#include "zantoria/monitor/query_statistics_classes.hpp"

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/time/utc_date_time.hpp"
#include "frame/class_helpers.hpp"
#include "frame/debug_render.hpp"
#include "frame/method_call.hpp"
#include "zantoria/area_support.hpp"

namespace quorvel::python::zantoria_area {
namespace {

using zantoria::observability::QueryEngine;
using zantoria::observability::QueryStats;

// Whole milliseconds and the fraction apart, so that durations of whole
// microseconds come out exact (110 ms is 110.0, not 110.00000000000001).
double millis_of(std::chrono::nanoseconds d) {
  // 1,234,567 ns splits into 1 whole millisecond and a remainder of 234,567 ns, giving 1 +
  // 0.234567 = 1.234567. Division and remainder both truncate toward zero, so the two parts carry
  // the same sign and always add up to the input.
  const auto ns = d.count();
  return static_cast<double>(ns / 1'000'000) + static_cast<double>(ns % 1'000'000) / 1e6;
}

// The repr's milliseconds with exactly `decimals` fraction digits.
std::string fixed(double value, int decimals) { return frame::debug_string(value, false, decimals); }

// --- QueryStats

PyObject* stats_execution_count(PyObject* self) {
  return frame::read_shared<PyQueryStats>(self,
                                          [](const QueryStats& s) { return PyLong_FromUnsignedLongLong(s.execution_count); });
}

PyObject* stats_total_duration_ms(PyObject* self) {
  return frame::read_shared<PyQueryStats>(self,
                                          [](const QueryStats& s) { return PyFloat_FromDouble(millis_of(s.total_duration)); });
}

PyObject* stats_avg_duration_ms(PyObject* self) {
  // Reads the average the tracker stored; it is not recomputed here from the total and the count.
  return frame::read_shared<PyQueryStats>(self,
                                          [](const QueryStats& s) { return PyFloat_FromDouble(millis_of(s.avg_duration)); });
}

PyObject* stats_last_executed(PyObject* self) {
  return frame::read_shared<PyQueryStats>(self, [](const QueryStats& s) {
    // Python receives text and not a datetime object, rendered anew on each read.
    return frame::str(common::time::UtcDateTime::from_system(s.last_executed).to_rfc3339_offset());
  });
}

PyObject* stats_repr(PyObject* self) {
  return frame::read_shared<PyQueryStats>(self, [](const QueryStats& s) {
    // Three executions averaging 1,234,567 ns print as "QueryStats(count=3, avg=1.23ms)". The
    // rounding affects the text alone; avg_duration_ms still returns 1.234567.
    return frame::str("QueryStats(count=" + std::to_string(s.execution_count) +
                      ", avg=" + fixed(millis_of(s.avg_duration), 2) + "ms)");
  });
}

PyGetSetDef kStatsGetSets[] = {
    frame::getter<&stats_execution_count>("execution_count", "Number of recorded executions."),
    frame::getter<&stats_total_duration_ms>("total_duration_ms", "Sum of the recorded durations in milliseconds."),
    frame::getter<&stats_avg_duration_ms>("avg_duration_ms", "Average recorded duration in milliseconds."),
    frame::getter<&stats_last_executed>("last_executed",
                                        "Time of the most recent recording, RFC 3339 in UTC (\"+00:00\")."),
    frame::end_of_getsets(),
};

// No Py_tp_new entry, unlike QueryEngine: the instances made here come from entries_to_list().
PyType_Slot kStatsSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&stats_repr>)},
    {0, nullptr},
};

// --- QueryEngine

constexpr frame::Param kNewParams[] = {{"slow_threshold_ms"}};
constexpr frame::Signature kNewSig{"QueryEngine.__new__()", kNewParams, 1};

PyObject* engine_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kNewSig, args, nargs, kwnames)) return nullptr;
  DurationArg threshold;
  // Despite the helper's name the number is read as milliseconds, as the unit argument says: 2.5
  // means 2,500,000 ns.
  if (!arg_duration_secs(a[0], "slow_threshold_ms", DurationUnit::Millis, threshold)) return nullptr;
  // Created in `type` and not in a fixed class, so that calling a Python subclass yields an
  // instance of that subclass.
  return PyQueryEngine::create_in(type, QueryEngine(threshold.saturated()));
}

constexpr frame::Param kRecordParams[] = {{"query"}, {"duration_ms"}};
constexpr frame::Signature kRecordSig{"QueryEngine.record_query()", kRecordParams, 2};

PyObject* engine_record_query(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // The 2 is the number of argument slots and has to match the parameter count in kRecordSig;
  // methods without arguments leave it out.
  frame::MethodCall<PyQueryEngine, 2> call;
  if (!call.begin(kRecordSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view query;
  DurationArg duration;
  // Both arguments are converted before the tracker is touched, so a bad duration records nothing.
  // If both are bad, the error for `query` is the one reported.
  if (!frame::arg_str(call[0], "query", query) ||
      !arg_duration_secs(call[1], "duration_ms", DurationUnit::Millis, duration)) {
    return nullptr;
  }
  call.value().record_query(query, duration.saturated());
  return frame::none();
}

// A list of (text, QueryStats) tuples.
PyObject* entries_to_list(std::vector<QueryEngine::Entry>&& entries) {
  // A null result from the callback means an exception is set, as when a text or a stats object
  // cannot be made.
  return frame::list_of(entries, [](QueryEngine::Entry& e) -> PyObject* {
    // frame::str() returns a new reference. Ref takes it over, so an early return further down
    // releases it.
    frame::Ref text = frame::Ref::steal(frame::str(e.first));
    if (!text) return nullptr;
    frame::Ref stats = frame::Ref::steal(PyQueryStats::create(e.second));
    if (!stats) return nullptr;
    // PyTuple_Pack takes references of its own, unlike PyTuple_SetItem, so both Refs keep theirs
    // and drop them on return. Giving up ownership here would leak the two objects.
    return PyTuple_Pack(2, text.get(), stats.get());
  });
}

constexpr frame::Signature kStatsSig{"QueryEngine.stats()", {}, 0};

PyObject* engine_stats(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyQueryEngine> call;
  if (!call.begin(kStatsSig, self, args, nargs, kwnames)) return nullptr;
  // The ordering comes from the tracker; the conversion keeps the sequence it is given.
  return entries_to_list(call.value().by_execution_count());
}

constexpr frame::Signature kSlowSig{"QueryEngine.slow_queries()", {}, 0};

PyObject* engine_slow_queries(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyQueryEngine> call;
  if (!call.begin(kSlowSig, self, args, nargs, kwnames)) return nullptr;
  // Which queries count as slow, and their order, is settled in the tracker against the threshold
  // given to the constructor. The tuples have the same shape as those of stats().
  return entries_to_list(call.value().slow_queries());
}

constexpr frame::Signature kClearSig{"QueryEngine.clear_stats()", {}, 0};

// A shared borrow is enough: the tracker locks its own shards.
PyObject* engine_clear_stats(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyQueryEngine> call;
  if (!call.begin(kClearSig, self, args, nargs, kwnames)) return nullptr;
  // Lists returned earlier are unaffected, since their QueryStats objects hold copies.
  call.value().clear();
  return frame::none();
}

constexpr frame::Signature kCountSig{"QueryEngine.query_count()", {}, 0};

PyObject* engine_query_count(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyQueryEngine> call;
  if (!call.begin(kCountSig, self, args, nargs, kwnames)) return nullptr;
  // Counts texts, not executions: ten recordings of one text give 1.
  return PyLong_FromSize_t(call.value().size());
}

PyObject* engine_repr(PyObject* self) {
  // A threshold of 100 ms with two tracked texts prints as "QueryEngine(threshold=100.0ms,
  // queries=2)". One decimal is shown, so a finer threshold looks rounded here while the tracker
  // keeps it in full.
  return frame::read_shared<PyQueryEngine>(self, [](const QueryEngine& e) {
    return frame::str("QueryEngine(threshold=" + fixed(millis_of(e.slow_query_threshold()), 1) +
                      "ms, queries=" + std::to_string(e.size()) + ")");
  });
}

// `$self` in the signature heads is CPython's mark for the bound argument; inspect.signature()
// leaves it out for a method looked up on an instance.
PyMethodDef kEngineMethods[] = {
    frame::method<&engine_record_query>("record_query",
                                        "record_query($self, query, duration_ms)\n--\n\n"
                                        "Record one execution of `query` (its exact text) that took `duration_ms`\n"
                                        "milliseconds. Once 4096 texts are tracked a new text is ignored."),
    frame::method<&engine_stats>("stats",
                                 "stats($self)\n--\n\n"
                                 "Every tracked query as (text, QueryStats), most executed first."),
    frame::method<&engine_slow_queries>("slow_queries",
                                        "slow_queries($self)\n--\n\n"
                                        "The queries whose average duration is above the slow threshold, as\n"
                                        "(text, QueryStats), slowest first."),
    frame::method<&engine_clear_stats>("clear_stats", "clear_stats($self)\n--\n\nRemove every tracked query."),
    frame::method<&engine_query_count>("query_count",
                                       "query_count($self)\n--\n\nThe number of distinct tracked queries."),
    frame::end_of_methods(),
};

// CPython calls tp_new with a tuple and a dict, while engine_new() takes an argument array with
// keyword names; the trampoline bridges the two forms.
PyType_Slot kEngineSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&engine_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&engine_repr>)},
    {0, nullptr},
};

}  // namespace

// The method field is null: a QueryStats is read through its getters and repr alone.
frame::ClassSpec QueryStatsClass::spec() {
  return {"builtins.QueryStats",
          "Execution statistics of one query text, copied when its list was built.",
          nullptr, kStatsGetSets, kStatsSlots};
}

// The constructor's signature stands at the head of the class docstring, which is where CPython
// looks for a type's __text_signature__. The limit of 4096 is also quoted in record_query's
// docstring, so both texts have to follow the tracker.
frame::ClassSpec QueryEngineClass::spec() {
  return {"builtins.QueryEngine",
          "QueryEngine(slow_threshold_ms)\n--\n\n"
          "Execution statistics per SQL text, with slow-query reporting.\n\n"
          "Texts are kept exactly as given (case and spacing distinguish them), at most 4096.\n\n"
          "Args:\n"
          "    slow_threshold_ms: Average duration in milliseconds above which a query is slow.\n\n"
          "Raises:\n"
          "    ValueError: slow_threshold_ms is negative, NaN or infinite.",
          kEngineMethods, nullptr, kEngineSlots};
}

}  // namespace quorvel::python::zantoria_area
