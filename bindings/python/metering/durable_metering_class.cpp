// DurableMeteringEngine: the engine over the SQL count-once set.
#include <string>

#include "bridge/call.hpp"
#include "common/sql/sqlite_create_mode.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "governance/metering/sql_dedup_store.hpp"
#include "metering/metering_args.hpp"
#include "metering/metering_classes.hpp"

namespace quorvel::python::metering {

namespace {

using common::time::UtcDateTime;

// Every insert runs on the metering runtime, the interpreter lock released
// for the wait. On Ctrl-C the wait ends at once: the operation holds the
// engine and its event, and whatever it finds is counted as usual.
constexpr bridge::Policy kCalls{bridge::on(ProcessRuntime::DurableMetering), bridge::Interrupted::leave};

constexpr frame::Param kNewParams[] = {
    {"database_url"}, {"granularity", false, "\"hour\""}, {"max_connections", false, "1"}};
constexpr frame::Signature kNewSig{"DurableMeteringEngine.__new__()", kNewParams, 3};
constexpr frame::Param kRecordParams[] = {{"tenant_id"}, {"event_id"},  {"meter"},          {"quantity"},
                                          {"unit"},      {"timestamp"}, {"metadata", false}};
constexpr frame::Signature kRecordSig{"DurableMeteringEngine.record()", kRecordParams, 7};
constexpr frame::Param kRollupParams[] = {{"tenant_id"}, {"timestamp"}, {"granularity", false}};
constexpr frame::Signature kRollupSig{"DurableMeteringEngine.rollup()", kRollupParams, 3};

PyObject* durable_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<3> a;
  if (!a.parse(kNewSig, args, nargs, kwnames)) return nullptr;
  std::string_view url_arg;
  if (!frame::arg_str(a[0], a.name(0), url_arg)) return nullptr;
  std::string_view granularity_text = "hour";
  if (a[1] != nullptr && !frame::arg_str(a[1], a.name(1), granularity_text)) return nullptr;
  std::uint32_t max_connections = 1;
  if (a[2] != nullptr && !frame::arg_u32(a[2], a.name(2), max_connections)) return nullptr;
  auto granularity = gm::parse_granularity(granularity_text);
  if (!granularity) {
    frame::raise(PyExc_ValueError, granularity.error());
    return nullptr;
  }
  // A pool that never lends would hang every call.
  if (max_connections == 0) {
    frame::raise(PyExc_ValueError, "max_connections must be at least 1");
    return nullptr;
  }
  const std::string url = common::sql::sqlite_url_with_create_mode(url_arg);
  if (bridge::background_runtime(ProcessRuntime::DurableMetering) == nullptr) return nullptr;
  auto store = bridge::call_released([&] { return gm::SqlxDedupStore::connect(url, max_connections); });
  if (!store) {
    frame::raise(PyExc_RuntimeError, store.error());
    return nullptr;
  }
  return PyDurableMeteringEngine::create_in(
      type, std::make_shared<gm::DurableMeteringEngine>(*granularity, std::move(*store)));
}

PyObject* durable_record(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyDurableMeteringEngine, 7> call;
  if (!call.begin(kRecordSig, self, args, nargs, kwnames)) return nullptr;
  static const char* const kNames[] = {"tenant_id", "event_id", "meter", "quantity", "unit", "timestamp", "metadata"};
  auto event = usage_event_from_args(call.args(), kNames);
  if (!event) return nullptr;
  auto outcome = bridge::call_holding(kCalls, call.value(), [&event](gm::DurableMeteringEngine& engine) {
    return engine.record(std::move(*event));
  });
  return python::outcome_to_py(
      std::move(outcome), [](gm::RecordOutcome o) { return record_outcome_to_py(o); },
      [](const gm::MeteringError& e) { frame::raise(PyExc_ValueError, e.message()); });
}

PyObject* durable_rollup(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyDurableMeteringEngine, 3> call;
  if (!call.begin(kRollupSig, self, args, nargs, kwnames)) return nullptr;
  const gm::DurableMeteringEngine& engine = *call.value();
  std::string_view tenant;
  if (!frame::arg_str(call[0], call.name(0), tenant)) return nullptr;
  gm::Granularity g = engine.granularity();
  if (!optional_metering_granularity(call[2], call.name(2), engine.granularity(), g)) return nullptr;
  UtcDateTime at;
  if (!extract_metering_timestamp(call[1], at)) return nullptr;
  return rollup_rows_to_py(engine.rollup(tenant, gm::PeriodBucket::make(at, g)));
}

PyObject* durable_granularity(PyObject* self) {
  return frame::read_shared<PyDurableMeteringEngine>(
      self, [](const auto& e) { return frame::str(gm::granularity_name(e->granularity())); });
}

PyObject* durable_repr(PyObject* self) {
  return frame::read_shared<PyDurableMeteringEngine>(self, [](const auto& e) {
    return frame::str("DurableMeteringEngine(granularity='" + std::string(gm::granularity_name(e->granularity())) +
                      "')");
  });
}

PyMethodDef kMethods[] = {
    frame::method<&durable_record>(
        "record", kRecordSig,
        "Record one usage event; returns \"counted\" or \"duplicate\". The same contract as "
        "MeteringEngine.record, with the count-once row written to `_quorvel_metering_dedup`; the interpreter "
        "lock is released while the database works.\n\nRaises:\n    ValueError: an invalid field, timestamp or "
        "metadata, or \"metering dedup store failure: ...\" (driver text redacted)."),
    frame::method<&durable_rollup>(
        "rollup", kRollupSig,
        "The tenant's in-memory totals for the period holding `timestamp` (the database is not read), as "
        "MeteringEngine.rollup."),
    frame::end_of_methods(),
};

PyGetSetDef kGetsets[] = {
    frame::getter<&durable_granularity>("granularity", "The engine's granularity, \"hour\" or \"day\"."),
    frame::end_of_getsets(),
};

PyType_Slot kSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&durable_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&durable_repr>)},
    {0, nullptr},
};

}  // namespace

frame::ClassSpec DurableMeteringEngineClass::spec() {
  return {"builtins.DurableMeteringEngine",
          frame::class_doc(
              "DurableMeteringEngine", kNewSig,
              "Usage metering whose count-once set survives restarts, in SQLite or PostgreSQL.\n\nThe rollup "
              "totals are the engine's in-memory counters: a new engine starts them at zero, while events "
              "counted before stay \"duplicate\". A sqlite: URL gets mode=rwc, so the file is created.\n\n"
              "Example:\n    engine = DurableMeteringEngine(\"sqlite:///var/lib/app/usage.db\")\n    "
              "engine.record(\"t\", \"e1\", \"llm.tokens\", 1500, \"tokens\", \"2026-01-15T10:30:00Z\")\n\n"
              "Raises:\n    ValueError: an invalid granularity, or max_connections of 0.\n    RuntimeError: the "
              "database cannot be opened or the schema cannot be created (credentials masked)."),
          kMethods, kGetsets, kSlots};
}

}  // namespace quorvel::python::metering
