#include "zantoria/area_support.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "common/float_text.hpp"

#include "convert/convert.hpp"
#include "frame/class_helpers.hpp"

namespace quorvel::python::zantoria_area {

bool arg_params(PyObject* o, const char* param, std::vector<core::Value>& out) {
  if (!frame::arg_list(o, param)) return false;
  std::vector<core::Value> values;
  const Py_ssize_t n = PyList_GET_SIZE(o);
  values.reserve(static_cast<std::size_t>(n));
  // Index each time: a conversion may run Python code that shrinks the list.
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(o); ++i) {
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

bool arg_duration_secs(PyObject* o, const char* param, DurationUnit unit, DurationArg& out) {
  double given = 0.0;
  if (!frame::arg_f64(o, param, given)) return false;
  const double secs = unit == DurationUnit::Millis ? given / 1000.0 : given;
  // 2^64 is exact as a double, so every value below it has whole seconds
  // that fit 64 bits.
  constexpr double kLimit = 18446744073709551616.0;
  if (!(secs >= 0.0) || !(secs < kLimit)) {
    frame::raise(PyExc_ValueError, std::string(param) + " must be a finite, non-negative duration value (got " +
                                       common::plain_float(secs) + ")");
    return false;
  }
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

std::chrono::nanoseconds DurationArg::saturated() const noexcept {
  constexpr auto kMax = std::numeric_limits<std::chrono::nanoseconds::rep>::max();
  constexpr std::uint64_t kMaxSecs = static_cast<std::uint64_t>(kMax / 1'000'000'000);
  if (secs > kMaxSecs || (secs == kMaxSecs && nanos > kMax % 1'000'000'000)) return std::chrono::nanoseconds(kMax);
  return std::chrono::nanoseconds(static_cast<std::int64_t>(secs) * 1'000'000'000 + nanos);
}

bool set_column_list(PyObject* dict, std::span<const std::string> columns) {
  frame::Ref list = frame::Ref::steal(frame::list_of(columns, [](const std::string& c) { return frame::str(c); }));
  return list && PyDict_SetItemString(dict, "columns", list.get()) == 0;
}

bool duration_from_secs(double secs, const char* param, std::chrono::nanoseconds& out) {
  // 2^64: the first count of seconds a duration cannot hold.
  constexpr double kSecondsLimit = 18446744073709551616.0;
  if (!std::isfinite(secs) || secs < 0 || secs >= kSecondsLimit) {
    std::string shown;
    if (std::isnan(secs)) {
      shown = "NaN";
    } else if (std::isinf(secs)) {
      shown = secs < 0 ? "-inf" : "inf";
    } else {
      char buf[512];
      auto [end, ec] = std::to_chars(buf, buf + sizeof buf, secs, std::chars_format::fixed);
      shown = ec == std::errc() ? std::string(buf, end) : std::to_string(secs);
    }
    frame::raise(PyExc_ValueError,
                 std::string(param) + " must be a finite, non-negative duration value (got " + shown + ")");
    return false;
  }
  const double nanos = std::round(secs * 1e9);
  constexpr auto kMax = std::chrono::nanoseconds::max();
  out = nanos >= static_cast<double>(kMax.count()) ? kMax
                                                    : std::chrono::nanoseconds(static_cast<std::int64_t>(nanos));
  return true;
}

}  // namespace quorvel::python::zantoria_area
