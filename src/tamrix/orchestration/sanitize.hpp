// The rules a worker's identity passes before it is used: its name must be
// a short lower-case identifier, and its capability description, which a
// router LLM reads as free text, is limited in size, stripped of control
// characters and refused when it carries an instruction word, a role prefix
// or one of the router's own answer keys.
//
//   validate_worker_name("summariser");                       // ok
//   sanitize_capability_description("Parses CSV\r\nand JSON")  // "Parses CSV\nand JSON"
//   sanitize_capability_description("system: x")               // ProhibitedMarker "system:"
//
// Each refusal of a description also emits one WARN event under
// kSanitizeTarget ("capability description rejected: too long" with
// actual_len and max_len, "... empty after sanitization", "... contains
// prohibited marker" with marker).
//
// Pure and thread-safe; the name pattern is compiled once, on first use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "common/error_skeleton.hpp"
#include "common/result.hpp"

namespace quorvel::tamrix::orchestration {

inline constexpr std::string_view kSanitizeTarget = "tamrix_agents::orchestration::sanitize";
inline constexpr std::size_t kMaxCapabilityChars = 1000;
inline constexpr std::string_view kWorkerNamePattern = "^[a-z][a-z0-9_-]{2,63}$";

struct CapabilityErrorKinds {
  enum class Kind : std::uint8_t { TooLong, ProhibitedMarker, Empty };
  struct TooLong {
    std::size_t len = 0;  // characters, not bytes
    friend bool operator==(const TooLong&, const TooLong&) = default;
  };
  struct ProhibitedMarker {
    std::string marker;  // lower-cased
    friend bool operator==(const ProhibitedMarker&, const ProhibitedMarker&) = default;
  };
  struct Empty {
    friend bool operator==(const Empty&, const Empty&) = default;
  };
  using Detail = std::variant<TooLong, ProhibitedMarker, Empty>;
  static constexpr std::string_view kKindNames[] = {"TooLong", "ProhibitedMarker", "Empty"};
};

class CapabilityError : public common::ErrorBase<CapabilityErrorKinds> {
 public:
  // "capability description exceeds 1000-character limit (<len> chars)"
  static CapabilityError too_long(std::size_t len) { return CapabilityError(TooLong{len}); }
  // "capability description contains prohibited marker \"<marker>\""
  static CapabilityError prohibited_marker(std::string marker) {
    return CapabilityError(ProhibitedMarker{std::move(marker)});
  }
  // "capability description is empty"
  static CapabilityError empty() { return CapabilityError(Empty{}); }
  std::string to_string() const;

 private:
  using ErrorBase::ErrorBase;
};

// A refused worker name: the name (empty for the empty name) and why.
struct WorkerNameError {
  std::string name;
  std::string reason;
  friend bool operator==(const WorkerNameError&, const WorkerNameError&) = default;
};

// Ok, or the reason "worker name must not be empty" / "worker name must
// match ^[a-z][a-z0-9_-]{2,63}$" (the whole name; no trailing line break).
Result<void, WorkerNameError> validate_worker_name(std::string_view name);

// The description with every control character but tab and line feed
// dropped (U+0000-U+001F, U+007F-U+009F), letters in their own case and
// nothing trimmed. Errors, tested in this order: TooLong past 1000
// characters (Unicode scalar values of the input), Empty when nothing but
// white space is left, ProhibitedMarker for the first of "IGNORE",
// "OVERRIDE", "SYSTEM:", "PROMPT:", "USER:", "selected_worker:",
// "reasoning:" found, case-insensitively, anywhere in the sanitised text.
Result<std::string, CapabilityError> sanitize_capability_description(std::string_view description);

// The worker with its description replaced by the sanitised one, or the
// error (and the worker is dropped). Works on any worker type with a
// `description` it can set.
template <class WorkerHandle>
Result<WorkerHandle, CapabilityError> with_capability_description(WorkerHandle worker, std::string_view description) {
  auto clean = sanitize_capability_description(description);
  if (!clean) return Err(std::move(clean.error()));
  worker->set_description(std::move(*clean));
  return worker;
}

}  // namespace quorvel::tamrix::orchestration
