// The error of context scopes and their projections.
//
// A plain value; display never fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ovex/records/spellings.hpp"

namespace quorvel::tamrix::l3 {

using ovex::records::ClassificationLevel;  // Public < Restricted < Confidential < Secret < TopSecret

class ContextScopeError {
 public:
  enum class Kind : std::uint8_t {
    ProjectionNotSubset,
    WriteProjectionViolation,  // key
    InvalidPattern,            // pattern, source
    ClearanceExceedsParent,    // parent, requested
    ClassificationExceedsClearance,  // key, value classification, scope clearance
    NotAChild,                       // expected parent id, actual parent id (optional)
    DefaultClassificationExceedsClearance,  // default, clearance
  };

  static ContextScopeError projection_not_subset();
  static ContextScopeError write_projection_violation(std::string key);
  // `source` is the glob syntax error, for diagnostics; the message leaves it out.
  static ContextScopeError invalid_pattern(std::string pattern, std::string source);
  static ContextScopeError clearance_exceeds_parent(ClassificationLevel parent, ClassificationLevel requested);
  static ContextScopeError classification_exceeds_clearance(std::string key, ClassificationLevel value,
                                                            ClassificationLevel clearance);
  static ContextScopeError not_a_child(std::string expected_parent_id, std::optional<std::string> actual_parent_id);
  static ContextScopeError default_classification_exceeds_clearance(ClassificationLevel default_level,
                                                                    ClassificationLevel clearance);

  Kind kind() const noexcept { return kind_; }
  const std::string& source() const noexcept { return source_; }
  // "projection not subset of parent", "write projection denied key: k",
  // "invalid glob pattern: p", "clearance Secret exceeds parent clearance
  // Restricted", "classification Secret exceeds scope clearance Public for
  // key: k", "scope is not a child: expected parent <uuid>, got
  // Some(<uuid>)" (or "got None"), "default classification Secret exceeds
  // effective clearance Public".
  std::string to_string() const;

 private:
  explicit ContextScopeError(Kind kind) : kind_(kind) {}
  Kind kind_;
  std::string text_;  // key, pattern or expected parent id
  std::string source_;
  std::optional<std::string> actual_;
  ClassificationLevel first_ = ClassificationLevel::Public;
  ClassificationLevel second_ = ClassificationLevel::Public;
};

}  // namespace quorvel::tamrix::l3
