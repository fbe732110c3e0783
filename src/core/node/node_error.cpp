/*
 * Builds node errors and renders them in two forms, a message and a debug rendering. Each named
 * constructor wraps one payload in the variant, and to_string and debug_fmt visit it with a lambda
 * per alternative, so a new alternative does not compile until both handle it. An ExecutionFailed
 * may carry a source: the message leaves it out, debug_fmt nests it, and cause hands it to whoever
 * walks the chain.
 */
#include "core/node/node_error.hpp"

#include <string_view>
#include <utility>

#include "common/debug_render.hpp"
#include "common/duration.hpp"
#include "common/overloaded.hpp"
#include "common/quote.hpp"

namespace quorvel::core {

NodeError NodeError::missing_input(std::string name) { return NodeError(MissingInput{std::move(name)}); }

NodeError NodeError::invalid_input(std::string name, std::string expected, std::string got) {
  return NodeError(InvalidInput{std::move(name), std::move(expected), std::move(got)});
}

// A null source is allowed; it renders as None and makes cause() return null. Copies of the error
// share one const source.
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
  // std::visit needs the same return type from every lambda, so the fixed texts are wrapped in
  // std::string instead of being returned as literals.
  return std::visit(
      common::Overloaded{
          [](const MissingInput& e) { return "missing required input: " + e.name; },
          [](const InvalidInput& e) {
            // The parts go in as given, with no escaping: name "count", expected "integer" and got
            // "text" give: invalid input 'count': expected integer, got text.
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

// A nested source as one value of the writer's field lists.
struct SourceRef {
  // Borrowed and never null here: debug_fmt dereferences it unchecked, and render_source has
  // handled null before it builds a SourceRef.
  const ErrorSource* source;
  void debug_fmt(common::DebugWriter& w) const { source->debug_fmt(w); }
};

// The nested rendering goes through the virtual debug_fmt, so a held NodeError that has a source
// of its own comes back here, one level of Some(...) for each link of the chain.
void render_source(common::DebugWriter& w, const ErrorSource* source) {
  if (source == nullptr) {
    w.write("None");
    return;
  }
  w.tuple("Some").field(SourceRef{source}).finish();
}

// The payload of an ExecutionFailed's source field, rendered as optional.
struct OptionalSource {
  // May be null, unlike the pointer in SourceRef. The wrapper gives a raw pointer the debug_fmt
  // member through which it is rendered as Some or None.
  const ErrorSource* source;
  void debug_fmt(common::DebugWriter& w) const { render_source(w, source); }
};

}  // namespace

// Field names and their order are written out by hand and must follow the payload structs; a field
// added to a struct does not appear until it is added here. Kinds without fields write the bare
// name, with no braces.
void NodeError::debug_fmt(common::DebugWriter& w) const {
  const std::string_view name = kind_name();
  std::visit(common::Overloaded{
                 [&](const MissingInput& e) { w.record(name).field("name", e.name).finish(); },
                 [&](const InvalidInput& e) {
                   w.record(name).field("name", e.name).field("expected", e.expected).field("got", e.got).finish();
                 },
                 [&](const ExecutionFailed& e) {
                   w.record(name).field("message", e.message).field("source", OptionalSource{e.source.get()}).finish();
                 },
                 [&](const Timeout& e) { w.record(name).field("duration", e.duration).finish(); },
                 [&](const ResourceLimit& e) {
                   w.record(name).field("resource", e.resource).field("limit", e.limit).finish();
                 },
                 [&](const UnknownParameters& e) {
                   w.record(name)
                       .field("node_type", e.node_type)
                       .field("unknown", e.unknown)
                       .field("declared", e.declared)
                       .finish();
                 },
                 [&](const Cancelled&) { w.write(name); },
                 [&](const SoftTimeLimitExceeded&) { w.write(name); },
                 [&](const Internal& e) { w.record(name).field("message", e.message).finish(); },
             },
             detail());
}

// Null means either another kind or an ExecutionFailed without a source. The pointer is borrowed
// from the shared source, so it must not be kept beyond the errors that hold it.
const ErrorSource* NodeError::cause() const noexcept {
  const auto* failed = get<ExecutionFailed>();
  return failed != nullptr ? failed->source.get() : nullptr;
}

// The fallback for sources without a rendering of their own: SourceText inherits it, and HeldError
// calls it when its error type has no debug_fmt.
void ErrorSource::debug_fmt(common::DebugWriter& w) const { w.value(to_string()); }

namespace {

// Keeps the base source(), which returns null, so a chain ends at this link. It is not a
// HeldError, so get<E>() finds nothing in it for any E.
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
