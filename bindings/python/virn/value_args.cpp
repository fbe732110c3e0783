/*
 * Turns Python arguments into governance values and governance values back into Python objects.
 * The readers build their result aside and assign `out` as the last step before returning true, so
 * a false return leaves the caller's value as it was. The dict renderers share one template, which
 * returns either a complete new dict or nullptr. Time enters through a parameter of the expiry
 * calculation, so that calculation never reads the clock itself.
 */
#include "virn/value_args.hpp"

#include <chrono>
#include <limits>
#include <unordered_map>

#include "common/case_mapping.hpp"
#include "convert/sequence_args.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"

namespace quorvel::python::virn {

namespace {
using Posture = gov::TrustPostureLevel;

struct PostureSpelling {
  std::string_view text;
  Posture level;
};
// Keys here must be in lower case: only the input is folded before the exact comparison, so an
// entry with a capital would never match. Levels of two words have a joined and an underscored
// spelling.
constexpr PostureSpelling kPostureSpellings[] = {
    {"pseudo", Posture::PseudoAgent},
    {"pseudoagent", Posture::PseudoAgent},
    {"pseudo_agent", Posture::PseudoAgent},
    {"supervised", Posture::Supervised},
    {"sharedplanning", Posture::SharedPlanning},
    {"shared_planning", Posture::SharedPlanning},
    {"continuousinsight", Posture::ContinuousInsight},
    {"continuous_insight", Posture::ContinuousInsight},
    {"delegated", Posture::Delegated},
};

// A time span is held as signed 64-bit milliseconds elsewhere in the
// system; hours beyond that span are refused even where the instant would
// fit, so every component agrees on what an expiry can be.
constexpr std::int64_t kMaxSpanHours = std::numeric_limits<std::int64_t>::max() / 3'600'000;
}  // namespace

bool read_posture(std::string_view text, gov::TrustPostureLevel& out) {
  const std::string folded = common::unicode_lower(text);
  // "Shared_Planning" folds to "shared_planning" and matches; "shared planning" matches no entry
  // and falls through to the error.
  for (const PostureSpelling& p : kPostureSpellings) {
    if (p.text == folded) {
      out = p.level;
      return true;
    }
  }
  frame::raise(PyExc_ValueError, "unknown posture level: '" + std::string(text) + "'");
  return false;
}

bool read_classification(std::string_view text, gov::ClassificationLevel& out) {
  auto level = gov::parse_classification_level(text);
  if (!level) {
    frame::raise(PyExc_ValueError, "unknown classification level: '" + std::string(text) + "'");
    return false;
  }
  out = *level;
  return true;
}

bool read_gradient_zone(std::string_view text, gov::GradientZone& out) {
  using Zone = gov::GradientZone;
  const std::string folded = common::unicode_lower(text);
  // Written out by hand, so a zone missing from this list is refused even if zone_text can name
  // it.
  for (const Zone z : {Zone::AutoApproved, Zone::Flagged, Zone::Held, Zone::Blocked}) {
    if (folded == gov::zone_text(z)) {
      out = z;
      return true;
    }
  }
  // zone_text gives one spelling per zone, so the second spelling of AutoApproved needs its own
  // test.
  if (folded == "autoapproved") {
    out = Zone::AutoApproved;
    return true;
  }
  frame::raise(PyExc_ValueError,
               "unknown gradient zone: '" + std::string(text) + "' (expected: auto_approved, flagged, held, blocked)");
  return false;
}

bool parse_address_value(std::string_view text, gov::Address& out) {
  auto parsed = gov::Address::parse(text);
  if (!parsed) {
    frame::raise(PyExc_ValueError, parsed.error().message());
    return false;
  }
  out = std::move(*parsed);
  return true;
}

// Negative hours are accepted and give an instant before `now`. The nanoseconds carry over
// unchanged: 24 hours add 86400 to the seconds and nothing else.
bool expiry_after_hours(std::int64_t hours, const UtcDateTime& now, UtcDateTime& out) {
  static const UtcDateTime kFirst = *UtcDateTime::from_civil(UtcDateTime::kMinYear, 1, 1);
  // The last nanosecond of the final year, so that the whole of its last day still counts as in
  // range.
  static const UtcDateTime kLast = *UtcDateTime::from_civil(UtcDateTime::kMaxYear, 12, 31, 23, 59, 59, 999'999'999);
  // Must come before the multiplication: signed overflow is undefined, and an arbitrary 64-bit
  // `hours` times 3600 could reach it. The limit works out at 2562047788015 hours either way.
  if (hours >= -kMaxSpanHours && hours <= kMaxSpanHours) {
    // Within the span, hours * 3600 and the sum stay far inside 64 bits.
    const UtcDateTime at{now.seconds + hours * 3600, now.nanos};
    if (at >= kFirst && at <= kLast) {
      out = at;
      return true;
    }
  }
  frame::raise(PyExc_ValueError, "expiry_hours out of range: " + std::to_string(hours));
  return false;
}

bool arg_context(PyObject* o, const char* param, gov::Context& out) {
  if (!frame::arg_dict(o, param)) return false;
  // Filled locally, so an entry that fails halfway through the dict leaves `out` without a partial
  // context.
  gov::Context context;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  Py_ssize_t pos = 0;
  const Py_ssize_t size = PyDict_GET_SIZE(o);
  while (PyDict_Next(o, &pos, &key, &value)) {
    // A value's __float__ may change the dict: hold both while converting
    // and stop, as iterating a dict in Python does, once its size moved.
    const frame::Ref held_key = frame::Ref::borrow(key);
    const frame::Ref held_value = frame::Ref::borrow(value);
    std::string_view k;
    double v = 0;
    if (!frame::arg_str(key, param, k)) return false;
    std::string name(k);
    if (!frame::arg_f64(value, param, v)) return false;
    // Has to run after the conversion and before the next PyDict_Next, whose `pos` is meaningful
    // only while the dict keeps its layout.
    if (PyDict_GET_SIZE(o) != size) {
      frame::raise(PyExc_RuntimeError, "dictionary changed size during iteration");
      return false;
    }
    context.insert_or_assign(std::move(name), v);
  }
  out = std::move(context);
  return true;
}

bool arg_optional_str_list(PyObject* o, const char* param, std::optional<std::vector<std::string>>& out) {
  // Keeps absence apart from emptiness: an argument not given clears `out`, while a sequence
  // without items leaves it holding an empty vector.
  if (!frame::given(o)) {
    out.reset();
    return true;
  }
  std::vector<std::string> items;
  if (!arg_str_list(o, param, items)) return false;
  out = std::move(items);
  return true;
}

namespace {
// `value` must return a new reference or nullptr with an exception set, because the result is
// stolen into a Ref.
template <class Map, class Value>
PyObject* unordered_dict(const Map& map, Value value) {
  // The keys are views into the strings of `map`, which therefore has to outlive `pairs`; the
  // mapped values are copied.
  const std::unordered_map<std::string_view, typename Map::mapped_type> pairs(map.begin(), map.end());
  frame::Ref dict = frame::Ref::steal(PyDict_New());
  if (!dict) return nullptr;
  for (const auto& [k, v] : pairs) {
    frame::Ref key = frame::Ref::steal(frame::str(k));
    frame::Ref item = frame::Ref::steal(value(v));
    // The null tests come first so that PyDict_SetItem never receives a null pointer. It takes its
    // own references, so both Refs still release theirs, and an early return drops the partly
    // filled dict.
    if (!key || !item || PyDict_SetItem(dict.get(), key.get(), item.get()) != 0) return nullptr;
  }
  return dict.release();
}
}  // namespace

PyObject* context_dict(const gov::Context& context) {
  return unordered_dict(context, [](double v) { return PyFloat_FromDouble(v); });
}
PyObject* text_map_dict(const std::map<std::string, std::string>& map) {
  return unordered_dict(map, [](const std::string& v) { return frame::str(v); });
}

PyObject* instant(const UtcDateTime& t) { return frame::str(t.to_rfc3339_offset()); }
PyObject* optional_instant(const std::optional<UtcDateTime>& t) { return t ? instant(*t) : frame::none(); }

UtcDateTime utc_now() { return UtcDateTime::from_system(std::chrono::system_clock::now()); }

}  // namespace quorvel::python::virn
