// NodeError: the error of node creation and node execution.
//
// Each kind has fixed fields and a fixed message, given by to_string().
// A NodeError is a plain value type (common/error_skeleton.hpp).
//
// ErrorSource: what an ExecutionFailed wraps, kept as that error itself: a
// foreign error (an HTTP client's, a driver's, a workbook reader's, or one
// known only by its text) or another NodeError. A run error's chain prints
// each source once by its own text, then the source's own source:
//
//   NodeError::execution_failed("HTTP GET x failed: " + e.to_string(), error_source(e))
//   // chain: "node execution failed: HTTP GET x failed: <e> -> <e>"
//   NodeError::execution_failed("parse failed: bad", source_text("bad"))
//   // chain: "node execution failed: parse failed: bad -> bad"
//
// The debug rendering (common/debug_render.hpp) names the variant and its
// fields in declaration order; an ExecutionFailed's source renders as
// Some(<the nested error's own rendering>) or None:
//
//   ExecutionFailed { message: "m", source: None }
#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/error_skeleton.hpp"

namespace quorvel::common {
class DebugWriter;
}

namespace quorvel::core {

class NodeError;
class ErrorSource;

struct NodeErrorKinds {
  enum class Kind : std::uint8_t {
    MissingInput,
    InvalidInput,
    ExecutionFailed,
    Timeout,
    ResourceLimit,
    UnknownParameters,
    Cancelled,
    SoftTimeLimitExceeded,
    Internal,
  };

  struct MissingInput {
    std::string name;
  };
  struct InvalidInput {
    std::string name;
    std::string expected;
    std::string got;
  };
  struct ExecutionFailed {
    std::string message;
    // The underlying error, if any; not part of to_string(), printed by
    // the run error's chain.
    std::shared_ptr<const ErrorSource> source;
  };
  struct Timeout {
    std::chrono::nanoseconds duration;
  };
  struct ResourceLimit {
    std::string resource;
    std::string limit;
  };
  struct UnknownParameters {
    std::string node_type;
    std::vector<std::string> unknown;
    std::vector<std::string> declared;
  };
  struct Cancelled {};
  struct SoftTimeLimitExceeded {};
  struct Internal {
    std::string message;
  };

  // Alternatives in Kind order.
  using Detail = std::variant<MissingInput, InvalidInput, ExecutionFailed, Timeout, ResourceLimit,
                              UnknownParameters, Cancelled, SoftTimeLimitExceeded, Internal>;
  static constexpr std::string_view kKindNames[] = {
      "MissingInput",      "InvalidInput", "ExecutionFailed",       "Timeout",  "ResourceLimit",
      "UnknownParameters", "Cancelled",    "SoftTimeLimitExceeded", "Internal",
  };
};

class NodeError : public common::ErrorBase<NodeErrorKinds> {
 public:
  static NodeError missing_input(std::string name);
  static NodeError invalid_input(std::string name, std::string expected, std::string got);
  static NodeError execution_failed(std::string message, std::shared_ptr<const ErrorSource> source = nullptr);
  static NodeError timeout(std::chrono::nanoseconds duration);
  static NodeError resource_limit(std::string resource, std::string limit);
  static NodeError unknown_parameters(std::string node_type, std::vector<std::string> unknown,
                                      std::vector<std::string> declared);
  static NodeError cancelled();
  static NodeError soft_time_limit_exceeded();
  static NodeError internal(std::string message);

  // The message, e.g. "missing required input: text".
  std::string to_string() const;
  // The debug rendering, e.g. `MissingInput { name: "text" }`.
  void debug_fmt(common::DebugWriter& w) const;
  // The underlying error that chain walkers follow: an ExecutionFailed's
  // source when it has one, else nullptr. Owned by this error.
  const ErrorSource* cause() const noexcept;

 private:
  using ErrorBase::ErrorBase;
};

class ErrorSource {
 public:
  virtual ~ErrorSource() = default;
  // The error's own text, as the chain shows it.
  virtual std::string to_string() const = 0;
  // The error this one wraps in turn, or nullptr.
  virtual const ErrorSource* source() const noexcept { return nullptr; }
  // The error's debug rendering: its own when its type has one, else its
  // text as a quoted text.
  virtual void debug_fmt(common::DebugWriter& w) const;
  // The error, when it is of type E (held by error_source), else nullptr.
  template <class E>
  const E* get() const noexcept;
};

namespace node_error_detail {

template <class E>
class HeldError final : public ErrorSource {
 public:
  explicit HeldError(E error) : error_(std::move(error)) {}
  std::string to_string() const override { return error_.to_string(); }
  const ErrorSource* source() const noexcept override {
    if constexpr (std::same_as<E, NodeError>) {
      return error_.cause();
    } else {
      return nullptr;
    }
  }
  void debug_fmt(common::DebugWriter& w) const override {
    if constexpr (requires { error_.debug_fmt(w); }) {
      error_.debug_fmt(w);
    } else {
      ErrorSource::debug_fmt(w);
    }
  }
  const E& error() const noexcept { return error_; }

 private:
  E error_;
};

}  // namespace node_error_detail

template <class E>
const E* ErrorSource::get() const noexcept {
  const auto* held = dynamic_cast<const node_error_detail::HeldError<E>*>(this);
  return held != nullptr ? &held->error() : nullptr;
}

// `error` kept whole as a source: any error type with to_string().
template <class E>
  requires requires(const E& e) {
    { e.to_string() } -> std::convertible_to<std::string>;
  }
std::shared_ptr<const ErrorSource> error_source(E error) {
  return std::make_shared<const node_error_detail::HeldError<E>>(std::move(error));
}

// A foreign error known only by its text (a system error's message, a
// decoder's explanation, a text already redacted of secrets).
std::shared_ptr<const ErrorSource> source_text(std::string text);

}  // namespace quorvel::core
