// Record validation before a write: field rules (length, a simple text
// pattern, numeric range, allowed texts, custom checks), per-field validator
// objects (field_validators.hpp) and cross-field comparisons. Checking never
// stops at the first failure: validate() gives every FieldValidationError it
// finds.
//
//   ValidationLayer layer;
//   layer.add_rule("User", "name", ValidationRule::min_length(2));
//   auto failures = layer.validate("User", record);  // empty when valid
//
// The pattern rule is deliberately not a regular expression: "^x$" means
// equal, "^x" starts with, "x$" ends with, "a*b" the non-empty pieces in
// order, anything else a plain substring. No other character is special.
//
// Threads: a ValidationLayer is a plain value; concurrent validate() calls
// are safe, adding rules needs exclusive access.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "core/value/value.hpp"
#include "zantoria/validation/field_validators.hpp"
#include "zantoria/validation/validation_error.hpp"

namespace quorvel::zantoria {

class ValidationRule {
 public:
  struct MinLength { std::size_t min; };
  struct MaxLength { std::size_t max; };
  struct Pattern { std::string pattern; };
  struct Range { double min; double max; };  // both inclusive
  struct OneOf { std::vector<std::string> allowed; };
  struct Custom {
    std::string name;
    // The failure message, or nothing when the value passes.
    std::function<std::optional<std::string>(const core::Value&)> check;
  };
  using Detail = std::variant<MinLength, MaxLength, Pattern, Range, OneOf, Custom>;

  explicit ValidationRule(Detail detail) : detail_(std::move(detail)) {}
  static ValidationRule min_length(std::size_t n) { return ValidationRule(MinLength{n}); }
  static ValidationRule max_length(std::size_t n) { return ValidationRule(MaxLength{n}); }
  static ValidationRule pattern(std::string p) { return ValidationRule(Pattern{std::move(p)}); }
  static ValidationRule range(double min, double max) { return ValidationRule(Range{min, max}); }
  static ValidationRule one_of(std::vector<std::string> allowed) { return ValidationRule(OneOf{std::move(allowed)}); }
  static ValidationRule custom(std::string name, std::function<std::optional<std::string>(const core::Value&)> f) {
    return ValidationRule(Custom{std::move(name), std::move(f)});
  }

  const Detail& detail() const noexcept { return detail_; }
  // "min_length", "max_length", "pattern", "range", "one_of", or a custom
  // rule's own name.
  std::string_view name() const noexcept;
  // The failure message for `value` (never null), or nothing when it passes.
  std::optional<std::string> check(const core::Value& value) const;

 private:
  Detail detail_;
};

// A rule declared on a model: the field it checks and the rule.
struct DeclaredRule {
  std::string field;
  ValidationRule rule;
};

enum class CrossFieldComparison : std::uint8_t { Lt, Lte, Gt, Gte, Eq, Ne };

struct CrossFieldRule {
  std::string field_a;
  std::string field_b;
  CrossFieldComparison comparison = CrossFieldComparison::Eq;
  std::string message;  // reported when the comparison fails

  // "cross_field_lt" .. "cross_field_ne".
  std::string_view rule_name() const noexcept;
  // "<", "<=", ">", ">=", "==", "!=".
  std::string_view operator_text() const noexcept;
};

namespace validation {

// "null", "boolean", "integer", "float", "string", "bytes", "array", "object".
std::string_view type_name(const core::Value& value) noexcept;
// A failure's value text: a string's own text, else the display text; past
// 100 bytes the first 100 (cut back to a whole character) and "...".
std::string value_text(const core::Value& value);
// The text of a value in cross-field messages: strings quoted (past 30 bytes
// cut back to a whole character, with "..." before the closing quote),
// floats in their shortest form, others as displayed.
std::string display_value(const core::Value& value);
// One cross-field rule on `record` (an object): nothing when it passes or a
// side is missing or null.
std::optional<FieldValidationError> check_cross_field(const CrossFieldRule& rule, const core::ValueMap& record);

}  // namespace validation

class ValidationLayer {
 public:
  void add_rule(std::string_view model, std::string_view field, ValidationRule rule);
  void add_validator(std::string_view model, std::string_view field, std::shared_ptr<const FieldValidator> validator);
  void add_cross_field_rule(std::string_view model, CrossFieldRule rule);
  // True when the model has any rule, validator or cross-field rule.
  bool has_rules_for(std::string_view model) const;
  // The model's field rules over all its fields, custom ones included
  // (validator objects and cross-field rules are not rules); 0 for a model
  // without an entry.
  std::size_t rule_count(std::string_view model) const;

  // Every failure of `record` under the model's rules, field rules first
  // (fields in the order their first rule was added), then validator
  // objects, then cross-field rules. A field missing or null runs no rule.
  std::vector<FieldValidationError> validate(std::string_view model, const core::ValueMap& record) const;
  // The field-rule step of validate() alone.
  std::vector<FieldValidationError> check_field_rules(std::string_view model, const core::ValueMap& record) const;

 private:
  struct ModelRules {
    std::vector<std::pair<std::string, std::vector<ValidationRule>>> fields;
    std::vector<std::pair<std::string, std::vector<std::shared_ptr<const FieldValidator>>>> validators;
    std::vector<CrossFieldRule> cross;
  };
  const ModelRules* find(std::string_view model) const;
  ModelRules& entry(std::string_view model);
  void append_field_failures(const ModelRules& rules, const core::ValueMap& record,
                             std::vector<FieldValidationError>& out) const;

  std::unordered_map<std::string, ModelRules> models_;
};

}  // namespace quorvel::zantoria
