// The failures of record validation: one FieldValidationError per broken
// rule, and ValidationErrors, the list a write reports.
//
// Plain value types; safe to move between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::zantoria {

struct FieldValidationError {
  std::string field;
  std::string validator;  // the rule's name, e.g. "pattern"
  std::string message;
  std::optional<std::string> value;  // the offending value's text, when kept

  // "field 'email': too short (min_length)", then " [value: x]" when a value
  // is kept.
  std::string to_string() const;
  // FieldValidationError { field: "email", validator: ..., value: None }
  std::string debug_string() const;

  friend bool operator==(const FieldValidationError&, const FieldValidationError&) = default;
};

struct ValidationErrors {
  std::vector<FieldValidationError> errors;  // in the order found
  std::uint64_t classified_field_count = 0;

  // "validation failed: " and the errors' texts joined by "; ".
  std::string to_string() const;
  std::string debug_string() const;

  friend bool operator==(const ValidationErrors&, const ValidationErrors&) = default;
};

}  // namespace quorvel::zantoria
