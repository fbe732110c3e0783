/*
 * Converts Python call arguments into the metering engine's C++ values and its results back into
 * Python objects. On the way in, usage_event_from_args reads the strings and the quantity, passes
 * the timestamp and metadata to their extractors, and leaves the final judgement to
 * UsageEvent::make. Each step stops at the first failure, so the order of the checks decides which
 * error the Python caller sees. On the way out, rollup_rows_to_py and record_outcome_to_py give
 * the caller a new reference.
 */
#include "metering/metering_args.hpp"

#include <string>
#include <string_view>

#include "common/quote.hpp"
#include "frame/method_call.hpp"

namespace quorvel::python::metering {

using common::time::UtcDateTime;

bool parse_metering_granularity(PyObject* o, const char* param, gm::Granularity& out) {
  std::string_view text;
  if (!frame::arg_str(o, param, text)) return false;
  auto g = gm::parse_granularity(text);
  if (!g) {
    frame::raise(PyExc_ValueError, g.error());
    return false;
  }
  out = *g;
  return true;
}

bool optional_metering_granularity(PyObject* o, const char* param, gm::Granularity fallback, gm::Granularity& out) {
  if (!frame::given(o)) {
    out = fallback;
    return true;
  }
  return parse_metering_granularity(o, param, out);
}

namespace {

// An isoformat() text: RFC 3339, else a date-time without offset taken as
// UTC (seconds required, any fraction).
std::optional<UtcDateTime> read_isoformat(std::string_view text) {
  if (auto t = UtcDateTime::parse_rfc3339(text)) return *t;
  // The length test must come first, since it keeps text[10] in range. "2026-01-15T10:00:00" has
  // exactly 19 characters; a bare date has 10 and a time without seconds 16, so both stop here.
  if (text.size() < 19 || text[10] != 'T') return std::nullopt;
  std::string with_zone(text);
  with_zone += 'Z';
  if (auto t = UtcDateTime::parse_rfc3339(with_zone)) return *t;
  return std::nullopt;
}

}  // namespace

// A str must carry its own offset, while another object's isoformat() may omit it: a naive
// datetime of 10:00 is read as 10:00 UTC, but the str "2026-01-15T10:00:00" is refused.
bool extract_metering_timestamp(PyObject* o, UtcDateTime& out) {
  if (PyUnicode_Check(o)) {
    std::string_view text;
    if (!frame::arg_str(o, "timestamp", text)) return false;
    auto t = UtcDateTime::parse_rfc3339(text);
    if (!t) {
      frame::raise(PyExc_ValueError, "timestamp is not a valid RFC 3339 datetime: " + t.error());
      return false;
    }
    out = *t;
    return true;
  }
  frame::Ref iso = frame::Ref::steal(PyObject_CallMethod(o, "isoformat", nullptr));
  if (!iso) {
    // Whatever isoformat() raised, a missing attribute included, is dropped in favour of the one
    // ValueError below.
    PyErr_Clear();
    frame::raise(PyExc_ValueError, "timestamp must be a datetime or an RFC 3339 string");
    return false;
  }
  if (!PyUnicode_Check(iso.get())) {
    frame::raise(PyExc_ValueError,
                 "timestamp.isoformat() did not return a string; pass a datetime or an RFC 3339 str");
    return false;
  }
  Py_ssize_t n = 0;
  const char* data = PyUnicode_AsUTF8AndSize(iso.get(), &n);
  if (data == nullptr) return false;
  // The view points into the UTF-8 buffer held by iso, so iso must outlive both the parse and the
  // error text that quotes it.
  const std::string_view text(data, static_cast<std::size_t>(n));
  auto t = read_isoformat(text);
  if (!t) {
    frame::raise(PyExc_ValueError, "datetime.isoformat() " + common::quoted(text) + " is not a parseable timestamp");
    return false;
  }
  out = *t;
  return true;
}

namespace {

bool extract_metadata_entries(PyObject* dict, gm::Metadata& out) {
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  Py_ssize_t pos = 0;
  // PyDict_Next lends key and value without a new reference and needs the dict unchanged during
  // the walk; the body only reads strings and copies them.
  while (PyDict_Next(dict, &pos, &key, &value)) {
    if (!PyUnicode_Check(key)) {
      frame::raise(PyExc_ValueError, "metering metadata keys must be strings");
      return false;
    }
    Py_ssize_t kn = 0;
    const char* k = PyUnicode_AsUTF8AndSize(key, &kn);
    // A str with a lone surrogate has no UTF-8 form; Python has already set that error, so nothing
    // is raised here.
    if (k == nullptr) return false;
    const std::string_view key_text(k, static_cast<std::size_t>(kn));
    if (!PyUnicode_Check(value)) {
      frame::raise(PyExc_ValueError,
                   "metering metadata value for key " + common::quoted(key_text) + " must be a string");
      return false;
    }
    Py_ssize_t vn = 0;
    const char* v = PyUnicode_AsUTF8AndSize(value, &vn);
    if (v == nullptr) return false;
    out.insert_or_assign(std::string(key_text), std::string(v, static_cast<std::size_t>(vn)));
  }
  return true;
}

}  // namespace

// Both arrays must hold seven entries in record()'s parameter order. The type of metadata is
// checked before the timestamp is read, but its entries after it: with a bad timestamp, a list as
// metadata is reported first, while a dict holding a non-str value is not.
std::optional<gm::UsageEvent> usage_event_from_args(PyObject* const* args, const char* const* names) {
  std::string_view tenant, event_id, meter, unit;
  std::int64_t quantity = 0;
  if (!frame::arg_str(args[0], names[0], tenant)) return std::nullopt;
  if (!frame::arg_str(args[1], names[1], event_id)) return std::nullopt;
  if (!frame::arg_str(args[2], names[2], meter)) return std::nullopt;
  if (!frame::arg_i64(args[3], names[3], quantity)) return std::nullopt;
  if (!frame::arg_str(args[4], names[4], unit)) return std::nullopt;
  PyObject* metadata = frame::given(args[6]) ? args[6] : nullptr;
  if (metadata != nullptr && !frame::arg_dict(metadata, names[6])) return std::nullopt;
  UtcDateTime at;
  if (!extract_metering_timestamp(args[5], at)) return std::nullopt;
  gm::Metadata entries;
  if (metadata != nullptr && !extract_metadata_entries(metadata, entries)) return std::nullopt;
  auto event = gm::UsageEvent::make(std::string(tenant), event_id, meter, quantity, unit, at, std::move(entries));
  if (!event) {
    frame::raise(PyExc_ValueError, event.error().message());
    return std::nullopt;
  }
  return std::move(*event);
}

PyObject* rollup_rows_to_py(const std::vector<gm::RollupRow>& rows) {
  frame::Ref list = frame::Ref::steal(PyList_New(static_cast<Py_ssize_t>(rows.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const gm::RollupRow& row = rows[i];
    frame::Ref dict = frame::Ref::steal(PyDict_New());
    frame::Ref meter = frame::Ref::steal(frame::str(row.meter));
    frame::Ref quantity = frame::Ref::steal(PyLong_FromLongLong(row.quantity));
    frame::Ref unit = frame::Ref::steal(row.unit ? frame::str(*row.unit) : frame::none());
    // PyDict_SetItemString takes its own references, so the Refs still release theirs. The null
    // tests come first, so no failed object reaches a dict; an early return frees the partly
    // filled list.
    if (!dict || !meter || !quantity || !unit || PyDict_SetItemString(dict.get(), "meter", meter.get()) < 0 ||
        PyDict_SetItemString(dict.get(), "quantity", quantity.get()) < 0 ||
        PyDict_SetItemString(dict.get(), "unit", unit.get()) < 0) {
      return nullptr;
    }
    // PyList_SET_ITEM takes over the reference without touching the error state, hence release().
    // It is meant for the empty slots of a new list, each filled once here.
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), dict.release());
  }
  return list.release();
}

PyObject* record_outcome_to_py(gm::RecordOutcome outcome) {
  // Interned once: record() is the hot path.
  static PyObject* counted = PyUnicode_InternFromString("counted");
  static PyObject* duplicate = PyUnicode_InternFromString("duplicate");
  PyObject* out = outcome == gm::RecordOutcome::Counted ? counted : duplicate;
  // The statics keep their own reference for the life of the process, so each call adds one for
  // the caller to own.
  Py_XINCREF(out);
  return out;
}

}  // namespace quorvel::python::metering
