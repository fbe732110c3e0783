// MlError: the one error type of every ML component. Each kind has a fixed
// display text, which the Python bindings raise unchanged as the exception
// message. The dashes below are em dashes (U+2014).
//
//   #  kind               display text
//   0  NotFitted          "this {name} instance is not fitted yet — call fit() first"
//                         (or, from not_fitted_text, the sentence itself)
//   1  InvalidInput       "invalid input: {text}"
//   2  DimensionMismatch  "dimension mismatch: expected {expected}, got {got}"
//   3  InvalidParameter   "invalid parameter `{name}`: {reason}"
//   4  ConvergenceFailed  "convergence failed after {iterations} iterations: {message}"
//   5  LinearAlgebra      "linear algebra error: {text}"
//   6  Serialization      "serialization error: {text}"
//   7  Numerical          "numerical error: {text}"
//   8  Unsupported        "unsupported operation: {text}"
//   9  Io                 "I/O error: {message}"
//  10  Message            "{text}", for refusals that are shown unwrapped
//                         ("n_splits must be >= 2, got 1")
//
// A plain value; thread-compatible.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "common/error_skeleton.hpp"

namespace quorvel::ml {

struct MlErrorKinds {
  enum class Kind : std::uint8_t {
    NotFitted,
    InvalidInput,
    DimensionMismatch,
    InvalidParameter,
    ConvergenceFailed,
    LinearAlgebra,
    Serialization,
    Numerical,
    Unsupported,
    Io,
    Message,
  };
  // `text` is the model's name, or the whole sentence when `is_sentence`.
  struct NotFitted {
    std::string text;
    bool is_sentence = false;
    friend bool operator==(const NotFitted&, const NotFitted&) = default;
  };
  struct InvalidInput {
    std::string text;
    friend bool operator==(const InvalidInput&, const InvalidInput&) = default;
  };
  struct DimensionMismatch {
    std::string expected;
    std::string got;
    friend bool operator==(const DimensionMismatch&, const DimensionMismatch&) = default;
  };
  struct InvalidParameter {
    std::string name;
    std::string reason;
    friend bool operator==(const InvalidParameter&, const InvalidParameter&) = default;
  };
  struct ConvergenceFailed {
    std::uint64_t iterations = 0;
    std::string message;
    friend bool operator==(const ConvergenceFailed&, const ConvergenceFailed&) = default;
  };
  struct LinearAlgebra {
    std::string text;
    friend bool operator==(const LinearAlgebra&, const LinearAlgebra&) = default;
  };
  struct Serialization {
    std::string text;
    friend bool operator==(const Serialization&, const Serialization&) = default;
  };
  struct Numerical {
    std::string text;
    friend bool operator==(const Numerical&, const Numerical&) = default;
  };
  struct Unsupported {
    std::string text;
    friend bool operator==(const Unsupported&, const Unsupported&) = default;
  };
  // `message` is what is shown; `code` is the system's error when there was
  // one (empty for texts such as "too many temporary files exist").
  struct Io {
    std::string message;
    std::error_code code;
    friend bool operator==(const Io&, const Io&) = default;
  };
  struct Message {
    std::string text;
    friend bool operator==(const Message&, const Message&) = default;
  };
  using Detail = std::variant<NotFitted, InvalidInput, DimensionMismatch, InvalidParameter, ConvergenceFailed,
                              LinearAlgebra, Serialization, Numerical, Unsupported, Io, Message>;
  static constexpr std::string_view kKindNames[] = {
      "NotFitted", "InvalidInput", "DimensionMismatch", "InvalidParameter", "ConvergenceFailed", "LinearAlgebra",
      "Serialization", "Numerical", "Unsupported", "Io", "Message"};
};

class MlError : public common::ErrorBase<MlErrorKinds> {
 public:
  // "this {model_name} instance is not fitted yet — call fit() first".
  static MlError not_fitted(std::string model_name) { return MlError(NotFitted{std::move(model_name), false}); }
  // A NotFitted error shown as `sentence` itself, for not-fitted texts that
  // are whole sentences ("transformer has not been fitted — call
  // dyn_fit_transform first") and would read wrongly inside the template.
  static MlError not_fitted_text(std::string sentence) { return MlError(NotFitted{std::move(sentence), true}); }
  static MlError invalid_input(std::string text) { return MlError(InvalidInput{std::move(text)}); }
  // A shape error from two already formatted pieces ("X has 3 samples",
  // "4 features"); they are shown verbatim, nothing added around them.
  static MlError dimension_mismatch(std::string expected, std::string got) {
    return MlError(DimensionMismatch{std::move(expected), std::move(got)});
  }
  static MlError invalid_parameter(std::string name, std::string reason) {
    return MlError(InvalidParameter{std::move(name), std::move(reason)});
  }
  static MlError convergence_failed(std::uint64_t iterations, std::string message) {
    return MlError(ConvergenceFailed{iterations, std::move(message)});
  }
  static MlError linear_algebra(std::string text) { return MlError(LinearAlgebra{std::move(text)}); }
  static MlError serialization(std::string text) { return MlError(Serialization{std::move(text)}); }
  static MlError numerical(std::string text) { return MlError(Numerical{std::move(text)}); }
  static MlError unsupported(std::string text) { return MlError(Unsupported{std::move(text)}); }
  // An Io error showing the system's message for `code`, after `context`
  // when one is given ("failed to persist temporary file: " + message).
  static MlError io(std::error_code code, std::string_view context = {});
  // An Io error with a text of our own and no system error.
  static MlError io_text(std::string message) { return MlError(Io{std::move(message), {}}); }
  // Shown as `text` alone.
  static MlError message(std::string text) { return MlError(Message{std::move(text)}); }

  std::string to_string() const;

 private:
  using ErrorBase::ErrorBase;
};

}  // namespace quorvel::ml
