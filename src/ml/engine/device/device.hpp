// Compute devices: the parser of device texts ("cuda:0", "mps", "cpu",
// "rocm:1"), their canonical text, and the resolver that says on which device
// the ML code really runs.
//
//   parse_device_string(text)   Device or DeviceParseError. White space
//                               (Unicode) is trimmed at both ends only; the
//                               index after the first ':' is an unsigned
//                               32-bit decimal with an optional '+', parsed
//                               before the backend is looked at; the backend
//                               is ASCII-case-folded. cuda and rocm get index
//                               0 when none is written; cpu and mps drop one.
//   device_text(device)         "cpu", "mps", "cuda:{i}", "rocm:{i}" (i 0 when absent)
//   resolve_device(request)     never fails. This build enables no
//                               accelerator: cpu gives DeviceReport::cpu
//                               ("explicit cpu"); any other backend gives
//                               the CPU report with "fallback:{text}:feature_disabled"
//                               and one WARN "device.fallback" (target
//                               "quorvel_ml::device") per call.
//
// Pure functions, safe from any number of threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/result.hpp"

namespace quorvel::ml::engine {

enum class ComputeBackend : std::uint8_t { Cpu, Cuda, Mps, Rocm };

// "cpu", "cuda", "mps", "rocm".
std::string_view backend_name(ComputeBackend backend) noexcept;

struct Device {
  ComputeBackend backend = ComputeBackend::Cpu;
  std::optional<std::uint32_t> index;
  friend bool operator==(const Device&, const Device&) = default;
};
// What the resolver is asked for: a device as parsed.
using DeviceRequest = Device;

// Why a text names no device; `text` is what the message carries, unquoted.
struct DeviceParseError {
  enum class Kind : std::uint8_t { Empty, UnknownBackend, BadIndex };
  Kind kind = Kind::Empty;
  std::string text;
  // "device string is empty", "unknown backend: {text}", "bad device index: {text}".
  std::string to_string() const;
  friend bool operator==(const DeviceParseError&, const DeviceParseError&) = default;
};

Result<Device, DeviceParseError> parse_device_string(std::string_view text);
std::string device_text(const Device& device);

// The device the code runs on.
struct DeviceReport {
  std::string accelerator;
  std::string device_string;
  std::string diagnostic_source;
  std::uint32_t device_count = 0;
  bool available = false;
  ComputeBackend backend = ComputeBackend::Cpu;

  // The CPU: "cpu", "cpu", `source`, 1, available.
  static DeviceReport cpu(std::string source);
  friend bool operator==(const DeviceReport&, const DeviceReport&) = default;
};

DeviceReport resolve_device(const DeviceRequest& request);

}  // namespace quorvel::ml::engine
