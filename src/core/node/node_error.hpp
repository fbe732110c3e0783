// NodeError: the error of node creation and node execution.
//
// Each kind has fixed fields and a fixed message, given by to_string().
// A NodeError is a plain value type.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace quorvel::core {

class NodeError {
 public:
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
    // The underlying error, if any; kept for callers, never printed.
    std::shared_ptr<const NodeError> source;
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

  static NodeError missing_input(std::string name);
  static NodeError invalid_input(std::string name, std::string expected, std::string got);
  static NodeError execution_failed(std::string message, std::shared_ptr<const NodeError> source = nullptr);
  static NodeError timeout(std::chrono::nanoseconds duration);
  static NodeError resource_limit(std::string resource, std::string limit);
  static NodeError unknown_parameters(std::string node_type, std::vector<std::string> unknown,
                                      std::vector<std::string> declared);
  static NodeError cancelled();
  static NodeError soft_time_limit_exceeded();
  static NodeError internal(std::string message);

  Kind kind() const noexcept { return static_cast<Kind>(detail_.index()); }
  const Detail& detail() const noexcept { return detail_; }
  // The fields of kind T, or nullptr for another kind.
  template <class T>
  const T* get() const noexcept {
    return std::get_if<T>(&detail_);
  }

  // The message, e.g. "missing required input: text".
  std::string to_string() const;

 private:
  explicit NodeError(Detail detail) : detail_(std::move(detail)) {}
  Detail detail_;
};

}  // namespace quorvel::core
