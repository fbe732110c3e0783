/*
 * Pins the text, kind, number and payload of the library's error values. Each error is built by a
 * factory, then read back through its kind, its kind name, its rendered text or a typed payload
 * lookup. Comparisons are on whole strings, so a changed prefix, quote or space in a message fails
 * here.
 */
#include "ml/core/ml_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace quorvel::ml {
namespace {

// One error with what its three accessors must return; the fields are compared independently, so a
// right text under a wrong kind still fails.
struct TextCase {
  MlError error;
  MlError::Kind kind;
  std::string_view kind_name;
  std::string text;
};

// Not-fitted errors appear twice because they have two forms: one puts a name into a fixed
// sentence, the other shows the caller's sentence unchanged. The plain message kind likewise adds
// no prefix, while the I/O text form does.
TEST(MlError, EveryKindShowsItsFixedText) {
  const TextCase cases[] = {
      {MlError::not_fitted("Ridge"), MlError::Kind::NotFitted, "NotFitted",
       "this Ridge instance is not fitted yet \u2014 call fit() first"},
      {MlError::not_fitted_text("transformer has not been fitted \u2014 call dyn_fit_transform first"),
       MlError::Kind::NotFitted, "NotFitted", "transformer has not been fitted \u2014 call dyn_fit_transform first"},
      {MlError::invalid_input("X has 0 samples"), MlError::Kind::InvalidInput, "InvalidInput",
       "invalid input: X has 0 samples"},
      {MlError::dimension_mismatch("3 features", "4 features"), MlError::Kind::DimensionMismatch, "DimensionMismatch",
       "dimension mismatch: expected 3 features, got 4 features"},
      {MlError::invalid_parameter("alpha", "must be > 0"), MlError::Kind::InvalidParameter, "InvalidParameter",
       "invalid parameter `alpha`: must be > 0"},
      {MlError::convergence_failed(100, "tolerance not reached"), MlError::Kind::ConvergenceFailed,
       "ConvergenceFailed", "convergence failed after 100 iterations: tolerance not reached"},
      {MlError::linear_algebra("singular matrix"), MlError::Kind::LinearAlgebra, "LinearAlgebra",
       "linear algebra error: singular matrix"},
      {MlError::serialization("bad byte"), MlError::Kind::Serialization, "Serialization",
       "serialization error: bad byte"},
      {MlError::numerical("overflow"), MlError::Kind::Numerical, "Numerical", "numerical error: overflow"},
      {MlError::unsupported("sparse input"), MlError::Kind::Unsupported, "Unsupported",
       "unsupported operation: sparse input"},
      {MlError::io_text("too many temporary files exist"), MlError::Kind::Io, "Io",
       "I/O error: too many temporary files exist"},
      {MlError::message("n_splits must be >= 2, got 1"), MlError::Kind::Message, "Message",
       "n_splits must be >= 2, got 1"},
  };
  for (const auto& c : cases) {
    // The text labels a failure because the kind alone would not tell the two not-fitted rows
    // apart.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.error.kind(), c.kind);
    EXPECT_EQ(c.error.kind_name(), c.kind_name);
    EXPECT_EQ(c.error.to_string(), c.text);
  }
}

// Inserting or reordering enumerators before one of these shifts its value and fails the test.
TEST(MlError, KindsKeepTheirNumbers) {
  EXPECT_EQ(static_cast<int>(MlError::Kind::NotFitted), 0);
  EXPECT_EQ(static_cast<int>(MlError::Kind::DimensionMismatch), 2);
  EXPECT_EQ(static_cast<int>(MlError::Kind::Io), 9);
  EXPECT_EQ(static_cast<int>(MlError::Kind::Message), 10);
}

TEST(MlError, DimensionMismatchInsertsItsPiecesVerbatim) {
  // Braces and percent signs in a piece are text, not format directives.
  const auto e = MlError::dimension_mismatch("{} x %s", " 5 ");
  // The double space after "got" is the separator followed by the piece's own leading space;
  // nothing is trimmed.
  EXPECT_EQ(e.to_string(), "dimension mismatch: expected {} x %s, got  5 ");
  // The lookup yields a pointer, so it is checked for null before the pieces are read.
  const auto* d = e.get<MlError::DimensionMismatch>();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->expected, "{} x %s");
  EXPECT_EQ(d->got, " 5 ");
}

TEST(MlError, IoCarriesTheSystemErrorAndItsMessage) {
  const std::error_code code(ENOENT, std::generic_category());
  const auto plain = MlError::io(code);
  // The expected text is built from the code's own message because its wording belongs to the
  // platform's C library.
  EXPECT_EQ(plain.to_string(), "I/O error: " + code.message());
  EXPECT_EQ(plain.get<MlError::Io>()->code, code);
  // The context goes between the fixed prefix and the system message with nothing added, so it
  // must bring its own colon and space.
  const auto persisted = MlError::io(code, "failed to persist temporary file: ");
  EXPECT_EQ(persisted.to_string(), "I/O error: failed to persist temporary file: " + code.message());
}

TEST(MlError, EqualityComparesKindAndPayload) {
  EXPECT_EQ(MlError::invalid_input("a"), MlError::invalid_input("a"));
  // The payload text is equal here; only the kind separates the two.
  EXPECT_FALSE(MlError::invalid_input("a") == MlError::unsupported("a"));
  // A name and a sentence differ even with the same text.
  EXPECT_FALSE(MlError::not_fitted("x") == MlError::not_fitted_text("x"));
}

}  // namespace
}  // namespace quorvel::ml
