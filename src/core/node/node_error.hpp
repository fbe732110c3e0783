// NodeError: the error of node creation and node execution.
//
// Each kind has fixed fields and a fixed message, given by to_string().
// A NodeError is a plain value type (common/error_skeleton.hpp).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/error_skeleton.hpp"

namespace quorvel::core {

class NodeError;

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
  static constexpr std::string_view kKindNames[] = {
      "MissingInput",      "InvalidInput", "ExecutionFailed",       "Timeout",  "ResourceLimit",
      "UnknownParameters", "Cancelled",    "SoftTimeLimitExceeded", "Internal",
  };
};

class NodeError : public common::ErrorBase<NodeErrorKinds> {
 public:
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

  // The message, e.g. "missing required input: text".
  std::string to_string() const;

 private:
  using ErrorBase::ErrorBase;
};

}  // namespace quorvel::core
