// Objects that check one field's value: e-mail address, URL, UUID,
// international phone number, regular expression, length in characters and
// numeric range. Each has a fixed name ("email", "url", ...) that its
// failures carry as their validator, and a check of the value's own type
// (`check`); through the FieldValidator interface a value of another kind
// passes.
//
//   auto email = EmailValidator();
//   if (auto failure = email.check("contact", "a@b")) ...  // domain message
//
// Threads: every validator is immutable after construction, so any number of
// threads may check with one instance.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/value/value.hpp"
#include "zantoria/validation/validation_error.hpp"

namespace re2 {
class RE2;
}

namespace quorvel::zantoria {

// An object that checks one field's value.
class FieldValidator {
 public:
  virtual ~FieldValidator() = default;
  virtual std::optional<FieldValidationError> validate(std::string_view field, const core::Value& value) const = 0;
};

// A validator of text values; values of other kinds pass.
class TextValidator : public FieldValidator {
 public:
  // Nothing when `text` passes, else the failure for `field`.
  virtual std::optional<FieldValidationError> check(std::string_view field, std::string_view text) const = 0;
  std::optional<FieldValidationError> validate(std::string_view field, const core::Value& value) const final;
};

// Exactly one "@" with text on both sides, and a domain that holds "." but
// neither starts nor ends with it.
class EmailValidator final : public TextValidator {
 public:
  static constexpr std::string_view kName = "email";
  std::optional<FieldValidationError> check(std::string_view field, std::string_view text) const override;
};

// "http://" or "https://" (byte for byte) followed by at least one byte.
class UrlValidator final : public TextValidator {
 public:
  static constexpr std::string_view kName = "url";
  std::optional<FieldValidationError> check(std::string_view field, std::string_view text) const override;
};

// Five "-"-separated groups of 8, 4, 4, 4 and 12 ASCII hex digits, either case.
class UuidValidator final : public TextValidator {
 public:
  static constexpr std::string_view kName = "uuid";
  std::optional<FieldValidationError> check(std::string_view field, std::string_view text) const override;
};

// After leading Unicode white space a "+", and 7 to 15 ASCII digits anywhere
// in the text; every other character is ignored by the count.
class PhoneValidator final : public TextValidator {
 public:
  static constexpr std::string_view kName = "phone";
  std::optional<FieldValidationError> check(std::string_view field, std::string_view text) const override;
};

// A regular expression (RE2: linear time, no look-around, no
// backreferences) that must match somewhere in the text; anchors make a full
// match. \d, \D, \w and \W are the Unicode classes (\p{Nd} and letters,
// marks, digits and connector punctuation), not RE2's ASCII ones, except \W
// inside a negated class beside other items, which RE2 cannot express.
class PatternValidator final : public TextValidator {
 public:
  static constexpr std::string_view kName = "pattern";
  // The compiled validator, or nothing when `pattern` does not compile.
  static std::optional<PatternValidator> compile(std::string pattern);

  const std::string& pattern() const noexcept { return pattern_; }
  std::optional<FieldValidationError> check(std::string_view field, std::string_view text) const override;

 private:
  PatternValidator(std::string pattern, std::shared_ptr<const re2::RE2> re);
  std::string pattern_;
  std::shared_ptr<const re2::RE2> re_;
};

// The number of Unicode code points (not bytes) between the set bounds.
class LengthValidator final : public TextValidator {
 public:
  static constexpr std::string_view kName = "length";
  LengthValidator(std::optional<std::uint64_t> min, std::optional<std::uint64_t> max) : min_(min), max_(max) {}

  const std::optional<std::uint64_t>& min() const noexcept { return min_; }
  const std::optional<std::uint64_t>& max() const noexcept { return max_; }
  // The minimum is checked first, so with min above max a short text gets
  // the minimum message.
  std::optional<FieldValidationError> check(std::string_view field, std::string_view text) const override;

 private:
  std::optional<std::uint64_t> min_;
  std::optional<std::uint64_t> max_;
};

// A finite number between the set bounds (inclusive). Integers are taken as
// doubles; values that are not numbers pass.
class RangeValidator final : public FieldValidator {
 public:
  static constexpr std::string_view kName = "range";
  RangeValidator(std::optional<double> min, std::optional<double> max) : min_(min), max_(max) {}

  const std::optional<double>& min() const noexcept { return min_; }
  const std::optional<double>& max() const noexcept { return max_; }
  // NaN and the infinities fail before any bound is looked at; a NaN bound
  // refuses nothing.
  std::optional<FieldValidationError> check(std::string_view field, double value) const;
  std::optional<FieldValidationError> validate(std::string_view field, const core::Value& value) const override;

 private:
  std::optional<double> min_;
  std::optional<double> max_;
};

}  // namespace quorvel::zantoria
