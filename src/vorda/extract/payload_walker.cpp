/*
 * Checks a Value tree against the depth limit and a width ceiling, then hands it back as it is or
 * converted to a JSON shape. Each entry point makes one PayloadCheck for the call, runs its
 * recursion and reads what it left behind: a stored refusal when the walk returned false, else a
 * flag for values JSON cannot hold. Conversion runs only after the whole tree has passed, so it
 * never meets one nested past the limit.
 */
#include "vorda/extract/payload_walker.hpp"

#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include "common/log.hpp"
#include "core/value/json_writer.hpp"

namespace quorvel::vorda::extract {

namespace {

using core::Value;
using core::ValueKind;

// One pre-order pass that allocates nothing unless it refuses. Recursion is
// bounded by the depth limit.
class PayloadCheck {
 public:
  PayloadCheck(const WalkerNames& names, std::size_t ceiling) : names_(names), ceiling_(ceiling) {}

  // False when `value` is refused; the refusal is then in error().
  bool visit(const Value& value, std::size_t depth) {
    // Depth is judged before the kind, so a scalar counts like a container: from a top level at 0,
    // a number inside 255 nested arrays sits at 255 and passes, inside 256 it is refused. The same
    // test bounds the recursion.
    if (depth >= kWalkDepthLimit) return refuse_depth();
    switch (value.kind()) {
      case ValueKind::Float:
        // Only noted here: the walk has to go on, because a later node may still be refused and a
        // refusal outranks conversion.
        if (!std::isfinite(*value.as_float())) needs_conversion_ = true;
        return true;
      case ValueKind::Bytes:
        needs_conversion_ = true;
        return true;
      case ValueKind::Array: {
        const core::Array& array = *value.as_array();
        if (array.size() > ceiling_) return refuse_width(true, array.size(), depth);
        for (const Value& element : array) {
          if (!visit(element, depth + 1)) return false;
        }
        return true;
      }
      case ValueKind::Object:
        return visit_members(*value.as_object(), depth, true);
      default:
        return true;
    }
  }

  // The members of `object` (kept in ascending key order) at depth + 1,
  // after its own width when `counted`.
  bool visit_members(const core::ValueMap& object, std::size_t depth, bool counted) {
    // `counted` is false only from walk_inbound_object, for the body's own member count; nested
    // objects arrive through visit and are counted. Under a ceiling of 1024, 1024 members pass and
    // 1025 are refused.
    if (counted && object.size() > ceiling_) return refuse_width(false, object.size(), depth);
    for (const auto& [key, member] : object) {
      if (!visit(member, depth + 1)) return false;
    }
    return true;
  }

  bool needs_conversion() const { return needs_conversion_; }
  // Call only after a visit returned false: error_ is empty until then, and the error is moved
  // out.
  VordaError take_error() { return std::move(*error_); }

 private:
  bool refuse_depth() {
    common::log::warn(names_.target, "depth-exceeded rejection",
                      {{"walker", std::string(names_.walker)},
                       {"max_depth", std::to_string(kWalkDepthLimit)},
                       {"context", std::string(names_.context)}});
    error_ = VordaError::depth_exceeded(std::string(names_.context), kWalkDepthLimit);
    return false;
  }

  bool refuse_width(bool array, std::size_t observed, std::size_t depth) {
    common::log::warn(names_.target,
                      array ? "quorvel-vorda walker rejected fanout-exceeded array payload"
                            : "quorvel-vorda walker rejected fanout-exceeded object payload",
                      {{"walker", std::string(names_.walker)},
                       {array ? "max_array_len" : "max_object_keys", std::to_string(ceiling_)},
                       {"observed", std::to_string(observed)},
                       {"depth", std::to_string(depth)},
                       {"context", std::string(names_.context)}});
    error_ = VordaError::fanout_exceeded(std::string(names_.context), ceiling_, array);
    return false;
  }

  const WalkerNames& names_;
  std::size_t ceiling_;
  bool needs_conversion_ = false;
  std::optional<VordaError> error_;
};

}  // namespace

Result<Value, VordaError> walk_payload(const WalkerNames& names, const Value& value, std::size_t depth,
                                       std::size_t ceiling) {
  PayloadCheck check(names, ceiling);
  if (!check.visit(value, depth)) return Err(check.take_error());
  if (check.needs_conversion()) return core::json::to_document(value);
  return value;
}

Result<core::ValueMap, VordaError> walk_inbound_object(const WalkerNames& names, std::string_view non_object_message,
                                                       const Value& json) {
  if (json.is_null()) return core::ValueMap{};
  const core::ValueMap* object = json.as_object();
  if (object == nullptr) return Err(VordaError::invalid_input(std::string(non_object_message)));
  PayloadCheck check(names, kInboundFanoutLimit);
  if (!check.visit_members(*object, 0, false)) return Err(check.take_error());
  // The map lives inside a temporary, so it is copied into the result before that temporary goes
  // at the end of the statement.
  if (check.needs_conversion()) return *core::json::to_document(json).as_object();
  return *object;
}

}  // namespace quorvel::vorda::extract
