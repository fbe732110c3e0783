#include "core/node/node_error.hpp"

#include <string_view>
#include <utility>

#include "common/duration.hpp"
#include "common/overloaded.hpp"
#include "common/quote.hpp"

namespace quorvel::core {

NodeError NodeError::missing_input(std::string name) { return NodeError(MissingInput{std::move(name)}); }

NodeError NodeError::invalid_input(std::string name, std::string expected, std::string got) {
  return NodeError(InvalidInput{std::move(name), std::move(expected), std::move(got)});
}

NodeError NodeError::execution_failed(std::string message, std::shared_ptr<const ErrorSource> source) {
  return NodeError(ExecutionFailed{std::move(message), std::move(source)});
}

NodeError NodeError::timeout(std::chrono::nanoseconds duration) { return NodeError(Timeout{duration}); }

NodeError NodeError::resource_limit(std::string resource, std::string limit) {
  return NodeError(ResourceLimit{std::move(resource), std::move(limit)});
}

NodeError NodeError::unknown_parameters(std::string node_type, std::vector<std::string> unknown,
                                        std::vector<std::string> declared) {
  return NodeError(UnknownParameters{std::move(node_type), std::move(unknown), std::move(declared)});
}

NodeError NodeError::cancelled() { return NodeError(Cancelled{}); }
NodeError NodeError::soft_time_limit_exceeded() { return NodeError(SoftTimeLimitExceeded{}); }
NodeError NodeError::internal(std::string message) { return NodeError(Internal{std::move(message)}); }

std::string NodeError::to_string() const {
  return std::visit(
      common::Overloaded{
          [](const MissingInput& e) { return "missing required input: " + e.name; },
          [](const InvalidInput& e) {
            return "invalid input '" + e.name + "': expected " + e.expected + ", got " + e.got;
          },
          [](const ExecutionFailed& e) { return "node execution failed: " + e.message; },
          [](const Timeout& e) {
            return "node execution timed out after " + common::format_duration(e.duration);
          },
          [](const ResourceLimit& e) {
            return "resource limit exceeded: " + e.resource + " (limit: " + e.limit + ")";
          },
          [](const UnknownParameters& e) {
            std::string out = "unknown parameter(s) for node '" + e.node_type + "': ";
            common::append_quoted_list(out, e.unknown);
            out += " (declared: ";
            common::append_quoted_list(out, e.declared);
            out += ')';
            return out;
          },
          [](const Cancelled&) { return std::string("node execution was cancelled"); },
          [](const SoftTimeLimitExceeded&) { return std::string("workflow soft time-limit exceeded"); },
          [](const Internal& e) { return "internal node error: " + e.message; },
      },
      detail());
}

namespace {

class SourceText final : public ErrorSource {
 public:
  explicit SourceText(std::string text) : text_(std::move(text)) {}
  std::string to_string() const override { return text_; }

 private:
  std::string text_;
};

}  // namespace

std::shared_ptr<const ErrorSource> source_text(std::string text) {
  return std::make_shared<const SourceText>(std::move(text));
}

}  // namespace quorvel::core
