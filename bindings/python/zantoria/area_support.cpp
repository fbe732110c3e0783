#include "zantoria/area_support.hpp"

#include <charconv>
#include <cmath>
#include <string>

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
