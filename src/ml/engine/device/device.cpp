/*
 * Converts between device texts and Device values and reports where the work will run. Parsing
 * trims, splits off the index, validates it and then matches the backend name, returning a typed
 * error at the first failure. The resolver takes an already parsed request and uses the canonical
 * text both in its warning and in the report's source. Nothing is kept between calls.
 */
#include "ml/engine/device/device.hpp"

#include <limits>

#include "common/log.hpp"
#include "common/white_space.hpp"

namespace quorvel::ml::engine {

namespace {

constexpr std::string_view kTarget = "quorvel_ml::device";

// Decimal digits with an optional leading '+', no sign otherwise, no
// overflow of 32 bits.
std::optional<std::uint32_t> parse_index(std::string_view s) {
  // Removes one plus at most: "+7" gives 7, while "++7" fails on the second sign.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  // Also refuses a lone "+", and makes "cuda:" a bad index rather than device 0.
  if (s.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Testing after every digit keeps the 64-bit value from wrapping, since it is at most
    // 4294967295 before each multiplication. "4294967296" is refused at its last digit; "007"
    // gives 7.
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace

std::string_view backend_name(ComputeBackend backend) noexcept {
  switch (backend) {
    case ComputeBackend::Cpu: return "cpu";
    case ComputeBackend::Cuda: return "cuda";
    case ComputeBackend::Mps: return "mps";
    case ComputeBackend::Rocm: return "rocm";
  }
  // Reached only if the enum holds a value outside its enumerators.
  return "cpu";
}

std::string DeviceParseError::to_string() const {
  switch (kind) {
    case Kind::Empty: return "device string is empty";
    case Kind::UnknownBackend: return "unknown backend: " + text;
    case Kind::BadIndex: return "bad device index: " + text;
  }
  return "device string is empty";
}

Result<Device, DeviceParseError> parse_device_string(std::string_view text) {
  const std::string_view trimmed = common::trim_white_space(text);
  if (trimmed.empty()) return Err(DeviceParseError{DeviceParseError::Kind::Empty, {}});
  std::string_view backend_part = trimmed;
  std::optional<std::uint32_t> index;
  if (const auto colon = trimmed.find(':'); colon != std::string_view::npos) {
    backend_part = trimmed.substr(0, colon);
    const std::string_view index_part = trimmed.substr(colon + 1);
    // A bad index wins over a bad backend: "foo:x" reports BadIndex, and so does "cpu:x", although
    // cpu would drop a valid index. "cuda:1:2" fails too, because the part after the first colon
    // is "1:2".
    index = parse_index(index_part);
    if (!index) return Err(DeviceParseError{DeviceParseError::Kind::BadIndex, std::string(index_part)});
  }
  std::string folded(backend_part);
  for (char& c : folded)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (folded == "cpu") return Device{ComputeBackend::Cpu, std::nullopt};
  if (folded == "mps") return Device{ComputeBackend::Mps, std::nullopt};
  if (folded == "cuda") return Device{ComputeBackend::Cuda, index.value_or(0)};
  if (folded == "rocm") return Device{ComputeBackend::Rocm, index.value_or(0)};
  // The error carries the lower-cased name, so "Foo:1" reports "foo". Inner spaces are kept, which
  // makes "cuda :0" unknown.
  return Err(DeviceParseError{DeviceParseError::Kind::UnknownBackend, std::move(folded)});
}

// Parsing this text may not restore an equal Device: cuda without an index prints "cuda:0", which
// parses to index 0.
std::string device_text(const Device& device) {
  switch (device.backend) {
    case ComputeBackend::Cpu:
    case ComputeBackend::Mps: return std::string(backend_name(device.backend));
    case ComputeBackend::Cuda:
    case ComputeBackend::Rocm:
      return std::string(backend_name(device.backend)) + ":" + std::to_string(device.index.value_or(0));
  }
  return "cpu";
}

DeviceReport DeviceReport::cpu(std::string source) {
  return DeviceReport{"cpu", "cpu", std::move(source), 1, true, ComputeBackend::Cpu};
}

DeviceReport resolve_device(const DeviceRequest& request) {
  if (request.backend == ComputeBackend::Cpu) return DeviceReport::cpu("explicit cpu");
  const std::string requested = device_text(request);
  common::log::warn(kTarget, "device fallback to CPU: the requested backend was not enabled when this build was made",
                    {{"event_name", "device.fallback"},
                     {"requested_device", requested},
                     {"fallback_backend", "cpu"},
                     {"fallback_reason", "feature_disabled"}});
  // The requested text can hold a colon itself, so splitting the source on colons gives three
  // fields for mps but four for "cuda:1".
  return DeviceReport::cpu("fallback:" + requested + ":feature_disabled");
}

}  // namespace quorvel::ml::engine
