// The conversions the serving classes share: 32-bit floats, the sampling
// argument, the engine's three settings, adapter ids and timing spans.
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include "align_serving/serving_classes.hpp"
#include "convert/sequence_args.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"

namespace quorvel::python::align_serving {

// Turns a double into the float that the serving records keep, without raising: a value too large
// in size becomes infinity with its sign kept. arg_f32 relies on this, since it has no error path
// after the conversion.
float narrow_to_f32(double value) noexcept {
  // Halfway between FLT_MAX and 2^128 rounds to even, which is infinity; a
  // plain cast of anything beyond FLT_MAX is undefined.
  constexpr double kOverflow = 0x1.ffffffp127;
  // NaN must be caught first: it compares false with both limits below and would fall through to
  // the cast.
  if (std::isnan(value)) return std::numeric_limits<float>::quiet_NaN();
  // The limit is 2^128 - 2^103, and >= sends a value exactly on it to infinity. For example 3.5e38
  // becomes infinity, while 1e38 goes on to the cast.
  if (value >= kOverflow) return std::numeric_limits<float>::infinity();
  if (value <= -kOverflow) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(value);
}

bool arg_f32(PyObject* o, const char* param, float& out) {
  double wide = 0;
  if (!frame::arg_f64(o, param, wide)) return false;
  // out is written only once the argument has converted, so a failed call leaves the caller's
  // value as it was.
  out = narrow_to_f32(wide);
  return true;
}

bool arg_sampling(PyObject* o, const char* param, serving::SamplingParams& out) {
  if (!frame::given(o)) {
    // Assigning a fresh record drops whatever out held before, so no earlier setting mixes with
    // the defaults.
    out = serving::SamplingParams{};
    return true;
  }
  return frame::copy_instance<PySamplingParams>(o, param, out);
}

bool policy_from_roots(const std::vector<std::string>& roots, serving::PathPolicy& out) {
  auto policy = serving::PathPolicy::with_roots(roots);
  if (!policy) {
    frame::raise(PyExc_ValueError, "invalid allowed_model_roots: " + policy.error().to_string());
    return false;
  }
  out = std::move(*policy);
  return true;
}

namespace {

// Converts seconds to nanoseconds, with the longest representable span standing in for anything
// larger.
std::chrono::nanoseconds seconds_saturating(std::uint64_t secs) noexcept {
  constexpr auto kMax = std::chrono::nanoseconds::max();
  constexpr std::uint64_t kMaxSecs = static_cast<std::uint64_t>(kMax.count() / 1'000'000'000);
  // kMaxSecs is 9223372036, about 292 years. The test runs on the unsigned value before the cast,
  // so 2^64 - 1 gives the maximum rather than turning negative, and the multiplication by 10^9 in
  // the return cannot overflow.
  if (secs > kMaxSecs) return kMax;
  return std::chrono::seconds(static_cast<std::int64_t>(secs));
}

}  // namespace

bool engine_config_from_args(PyObject* const* args, const char* const* names, bool check_roots,
                             serving::EngineConfig& out) {
  // These defaults match those in EngineConfigValue; change both together.
  std::uint64_t max_concurrent = 8;
  std::uint64_t drain_secs = 30;
  if (args[0] != nullptr && !frame::arg_u64(args[0], names[0], max_concurrent)) return false;
  if (args[1] != nullptr && !frame::arg_u64(args[1], names[1], drain_secs)) return false;
  std::optional<std::vector<std::string>> roots;
  // Only this argument treats None like an omitted one. The two numbers are skipped just for
  // nullptr, so a None there goes to arg_u64.
  if (frame::given(args[2])) {
    roots.emplace();
    if (!arg_str_list(args[2], names[2], *roots)) return false;
  }
  out.max_concurrent_requests = max_concurrent;
  out.drain_timeout = seconds_saturating(drain_secs);
  out.path_policy = serving::PathPolicy::unrestricted();
  // An empty sequence still sets roots and so goes through policy_from_roots, whereas None keeps
  // the unrestricted policy. out already holds the new limits here, so a caller must discard it
  // when this returns false.
  if (check_roots && roots && !policy_from_roots(*roots, out.path_policy)) return false;
  return true;
}

bool parse_adapter_id(std::string_view text, const char* prefix, serving::AdapterId& out) {
  auto parsed = serving::AdapterId::parse(text);
  if (!parsed) {
    frame::raise(PyExc_ValueError, std::string(prefix) + parsed.error());
    return false;
  }
  out = *parsed;
  return true;
}

PyObject* id_to_py(const serving::AdapterId& id) {
  // A maximum character of 127 gives a compact ASCII str with one byte per character, which is
  // what lets the 36 bytes be copied straight in. Writing into a str is allowed only while it is
  // new and nobody else has seen it.
  PyObject* out = PyUnicode_New(36, 127);
  if (out == nullptr) return nullptr;
  const std::array<char, 36> text = id.text();
  std::memcpy(PyUnicode_1BYTE_DATA(out), text.data(), text.size());
  return out;
}

double span_ms(const TimingSpan& span) noexcept {
  // One second and 500000000 nanoseconds give (1 + 0.5) * 1000 = 1500.0.
  return (static_cast<double>(span.secs) + static_cast<double>(span.nanos) / 1e9) * 1000.0;
}

TimingSpan span_of(std::chrono::nanoseconds ns) noexcept {
  // A zero or negative span becomes zero; without this test a negative count would wrap to a huge
  // unsigned number. 2500000000 ns gives 2 seconds and 500000000 nanoseconds, and the remainder
  // stays below 10^9, so it fits 32 bits.
  if (ns.count() <= 0) return {};
  const auto count = static_cast<std::uint64_t>(ns.count());
  return {count / 1'000'000'000U, static_cast<std::uint32_t>(count % 1'000'000'000U)};
}

}  // namespace quorvel::python::align_serving
