/*
 * Converts Python arguments into C++ values and builds entries for result dicts. The converters
 * work on locals and write their output only on success, so a false return leaves the caller's
 * value untouched and a Python exception set. Both duration entry points pass through
 * duration_parts for the range check and the split into seconds and nanoseconds;
 * DurationArg::saturated then clamps the pair where a single nanosecond count is wanted.
 */
#include "zantoria/area_support.hpp"

#include <cmath>
#include <limits>
#include <string>

#include "common/float_text.hpp"
#include "convert/convert.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"

namespace quorvel::python::zantoria_area {

// No part may carry its own end row, or CPython would stop reading there. The returned vector must
// outlive the class built from it, because method descriptors keep pointers to the rows.
std::vector<PyMethodDef> method_table(std::initializer_list<std::span<const PyMethodDef>> parts) {
  std::vector<PyMethodDef> table;
  for (std::span<const PyMethodDef> part : parts) table.insert(table.end(), part.begin(), part.end());
  table.push_back(frame::end_of_methods());
  return table;
}

std::optional<zantoria::ModelDefinition> arg_model_copy(PyObject* o) {
  frame::SharedBorrow hold;
  const zantoria::ModelDefinition* given = arg_model(o, hold);
  if (given == nullptr) return std::nullopt;
  // The copy is made before `hold` is released on return.
  return *given;
}

bool arg_params(PyObject* o, const char* param, std::vector<core::Value>& out) {
  if (!frame::arg_list(o, param)) return false;
  std::vector<core::Value> values;
  const Py_ssize_t n = PyList_GET_SIZE(o);
  values.reserve(static_cast<std::size_t>(n));
  // Index each time: a conversion may run Python code that shrinks the list.
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(o); ++i) {
    // Owns a reference, because the conversion may run code that removes the item from the list.
    frame::Ref item = frame::Ref::borrow(PyList_GET_ITEM(o, i));
    core::Value v;
    if (!py_to_value(item.get(), v)) {
      frame::add_param_note(param);
      return false;
    }
    values.push_back(std::move(v));
  }
  out = std::move(values);
  return true;
}

namespace {

bool duration_parts(double secs, const char* param, DurationArg& out) {
  // 2^64 is exact as a double, so every value below it has whole seconds
  // that fit 64 bits.
  constexpr double kLimit = 18446744073709551616.0;
  // Written as negated comparisons so that NaN, which compares false, is refused too. Negative
  // zero passes.
  if (!(secs >= 0.0) || !(secs < kLimit)) {
    frame::raise(PyExc_ValueError, std::string(param) + " must be a finite, non-negative duration value (got " +
                                       common::shortest_float(secs) + ")");
    return false;
  }
  // 1.25 gives 1 and 250,000,000. 0.9999999999 scales to 999,999,999.9, rounds to 1,000,000,000
  // and is carried below to 1 second and 0 nanoseconds.
  const double whole = std::floor(secs);
  std::uint64_t s = static_cast<std::uint64_t>(whole);
  // The fraction is exact (floor of a double is); only its scaling rounds.
  auto nanos = static_cast<std::uint64_t>(std::llround((secs - whole) * 1e9));
  if (nanos >= 1'000'000'000) {
    // Rounding carried into the next second; below 2^53 seconds there is
    // room for it, and above that no double has a fraction.
    ++s;
    nanos -= 1'000'000'000;
  }
  out = DurationArg{s, static_cast<std::uint32_t>(nanos)};
  return true;
}

}  // namespace

bool arg_duration_secs(PyObject* o, const char* param, DurationUnit unit, DurationArg& out) {
  double given = 0.0;
  if (!frame::arg_f64(o, param, given)) return false;
  // The limits apply after the division: 1500 ms is checked as 1.5 seconds.
  return duration_parts(unit == DurationUnit::Millis ? given / 1000.0 : given, param, out);
}

bool duration_from_secs(double secs, const char* param, std::chrono::nanoseconds& out) {
  DurationArg parts;
  if (!duration_parts(secs, param, parts)) return false;
  out = parts.saturated();
  return true;
}

std::chrono::nanoseconds DurationArg::saturated() const noexcept {
  constexpr auto kMax = std::numeric_limits<std::chrono::nanoseconds::rep>::max();
  constexpr std::uint64_t kMaxSecs = static_cast<std::uint64_t>(kMax / 1'000'000'000);
  // The largest count is 9,223,372,036 seconds and 854,775,807 nanoseconds; one nanosecond more
  // clamps. Checking first keeps the multiplication below from overflowing.
  if (secs > kMaxSecs || (secs == kMaxSecs && nanos > kMax % 1'000'000'000)) return std::chrono::nanoseconds(kMax);
  return std::chrono::nanoseconds(static_cast<std::int64_t>(secs) * 1'000'000'000 + nanos);
}

bool opt_str(PyObject* o, const char* param, std::optional<std::string>& out) {
  if (!frame::given(o)) return true;
  std::string_view text;
  if (!frame::arg_str(o, param, text)) return false;
  out.emplace(text);
  return true;
}

// `item` is consumed even on failure, so a freshly made object can be passed without a check.
bool set_item(PyObject* dict, const char* key, PyObject* item) {
  frame::Ref held = frame::Ref::steal(item);
  return held && PyDict_SetItemString(dict, key, held.get()) == 0;
}

bool opt_i64(PyObject* o, const char* param, std::optional<std::int64_t>& out) {
  if (!frame::given(o)) return true;
  std::int64_t v = 0;
  if (!frame::arg_i64(o, param, v)) return false;
  out = v;
  return true;
}

bool set_column_list(PyObject* dict, std::span<const std::string> columns) {
  frame::Ref list = frame::Ref::steal(frame::list_of(columns, [](const std::string& c) { return frame::str(c); }));
  return list && PyDict_SetItemString(dict, "columns", list.get()) == 0;
}

}  // namespace quorvel::python::zantoria_area
