/*
 * Builds the parts of MlError that need more than a one-line factory: the error made from a system
 * code, and the text shown for each kind.
 */
#include "ml/core/ml_error.hpp"

#include <string>

#include "common/overloaded.hpp"

namespace quorvel::ml {

MlError MlError::io(std::error_code code, std::string_view context) {
  // The context goes in front exactly as given, so it must bring its own colon and space; an empty
  // one leaves the system's message alone.
  std::string message(context);
  message += code.message();
  return MlError(Io{std::move(message), code});
}

std::string MlError::to_string() const {
  // The visit needs a lambda for each alternative, so a new kind without one does not compile.
  return std::visit(
      common::Overloaded{
          [](const NotFitted& e) {
            // Without this branch a whole sentence would end up inside the template for model
            // names.
            if (e.is_sentence) return e.text;
            return "this " + e.text + " instance is not fitted yet \u2014 call fit() first";
          },
          [](const InvalidInput& e) { return "invalid input: " + e.text; },
          [](const DimensionMismatch& e) { return "dimension mismatch: expected " + e.expected + ", got " + e.got; },
          [](const InvalidParameter& e) { return "invalid parameter `" + e.name + "`: " + e.reason; },
          [](const ConvergenceFailed& e) {
            return "convergence failed after " + std::to_string(e.iterations) + " iterations: " + e.message;
          },
          [](const LinearAlgebra& e) { return "linear algebra error: " + e.text; },
          [](const Serialization& e) { return "serialization error: " + e.text; },
          [](const Numerical& e) { return "numerical error: " + e.text; },
          [](const Unsupported& e) { return "unsupported operation: " + e.text; },
          [](const Io& e) { return "I/O error: " + e.message; },
          [](const Message& e) { return e.text; },
      },
      detail());
}

}  // namespace quorvel::ml
